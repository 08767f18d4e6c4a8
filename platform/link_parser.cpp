// Reads the kernel's link dump from its bytes; the socket conversation that receives them is link_dump.cpp.
#include "link_parser.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <new>

namespace wirepeek {
namespace {

// Reads a field of the kernel's answer without assuming its alignment.
template <typename T>
T load(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

constexpr std::size_t kHeaderLen = NLMSG_HDRLEN;
constexpr std::size_t kLinkHeaderLen = NLMSG_ALIGN(sizeof(ifinfomsg));

// The error number carried by NLMSG_ERROR or NLMSG_DONE: the kernel sends it negated.
int carriedError(std::span<const std::uint8_t> payload) noexcept {
  const int code = load<int>(payload, 0);
  return code < 0 && code != INT_MIN ? -code : EPROTO;
}

}  // namespace

bool isAllZero(std::span<const std::uint8_t> bytes) noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool isShownAddress(std::uint16_t type, std::span<const std::uint8_t> address) noexcept {
  switch (type) {
    case ARPHRD_TUNNEL:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
      if (address.size() == 4) return false;
      break;
    case ARPHRD_TUNNEL6:
    case ARPHRD_IP6GRE:
      if (address.size() == 16) return false;
      break;
    default:
      break;
  }
  return !isAllZero(address);
}

LinkAddress::LinkAddress(std::span<const std::uint8_t> bytes) : size_(static_cast<std::uint16_t>(bytes.size())) {
  std::uint8_t* to = inline_.data();
  if (bytes.size() > inline_.size()) {
    long_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());  // NOLINT(modernize-avoid-c-arrays)
    to = long_.get();
  }
  std::copy(bytes.begin(), bytes.end(), to);
}

std::uint64_t keepFirstOfEachIndex(std::vector<Link>& links) {
  std::uint64_t comparisons = 0;
  const std::size_t n = links.size();
  const auto ascending = [&comparisons](const Link& a, const Link& b) {
    ++comparisons;
    return a.index < b.index;
  };
  if (std::adjacent_find(links.begin(), links.end(), std::not_fn(ascending)) == links.end()) return comparisons;

  // Sorted, the pairs of one index stand together, its first position first. A position fits in the
  // lower half: a list of 2^32 links would not fit in memory.
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = std::uint64_t{links[i].index} << 32 | i;
  std::sort(keys.begin(), keys.end(), [&comparisons](std::uint64_t a, std::uint64_t b) {
    ++comparisons;
    return a < b;
  });
  std::vector<bool> repeated(n);
  for (std::size_t i = 1; i < n; ++i) {
    if (keys[i] >> 32 == keys[i - 1] >> 32) repeated[keys[i] & 0xffff'ffffU] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (repeated[i]) continue;
    if (kept != i) links[kept] = std::move(links[i]);
    ++kept;
  }
  links.erase(links.begin() + static_cast<std::ptrdiff_t>(kept), links.end());
  return comparisons;
}

bool LinkDumpParser::fail(int err) noexcept {
  state_ = State::failed;
  err_ = err;
  return false;
}

bool LinkDumpParser::finish(std::span<const std::uint8_t> donePayload) noexcept {
  // The dump's own outcome follows the header; older kernels may leave it out.
  if (donePayload.size() >= sizeof(int) && load<int>(donePayload, 0) < 0) return fail(carriedError(donePayload));
  try {
    (void)keepFirstOfEachIndex(links_);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  state_ = State::complete;
  return false;
}

bool LinkDumpParser::feed(std::span<const std::uint8_t> datagram) noexcept {
  if (state_ != State::receiving) return false;
  // A dump never sends an empty datagram; waiting for more after one could wait forever.
  if (datagram.empty()) return fail(EBADMSG);

  while (!datagram.empty()) {
    if (datagram.size() < kHeaderLen) return fail(EBADMSG);
    const auto h = load<nlmsghdr>(datagram, 0);
    if (h.nlmsg_len < kHeaderLen || h.nlmsg_len > datagram.size()) return fail(EBADMSG);
    const auto message = datagram.first(h.nlmsg_len);
    const auto payload = message.subspan(kHeaderLen);
    datagram = datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(h.nlmsg_len), datagram.size()));

    if (h.nlmsg_seq != seq_ || h.nlmsg_pid != portId_) continue;  // not an answer to this request
    if ((h.nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted_ = true;

    switch (h.nlmsg_type) {
      case NLMSG_DONE:
        return finish(payload);  // DONE may share a datagram with the last links; nothing after it counts
      case NLMSG_ERROR:
        if (payload.size() < sizeof(int)) return fail(EBADMSG);
        return fail(carriedError(payload));
      case RTM_NEWLINK:
        if (!addLink(payload)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

namespace {

// Reads a link's record, an RTM_NEWLINK payload, into link. Returns 0, EBADMSG or ENOMEM.
int readRecord(std::span<const std::uint8_t> payload, Link& link) noexcept {
  if (payload.size() < sizeof(ifinfomsg)) return EBADMSG;
  const auto info = load<ifinfomsg>(payload, 0);

  // A record holds some forty attributes, of which two count: the walk is most of a dump's parsing.
  std::span<const std::uint8_t> name;
  std::span<const std::uint8_t> address;
  const std::size_t start = std::min(kLinkHeaderLen, payload.size());
  const std::uint8_t* at = payload.data() + start;
  std::size_t left = payload.size() - start;
  while (left != 0) {
    if (left < sizeof(rtattr)) return EBADMSG;
    rtattr a;
    std::memcpy(&a, at, sizeof a);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > left) return EBADMSG;
    const int type = a.rta_type & NLA_TYPE_MASK;
    if (type == IFLA_IFNAME) name = {at + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0)};
    if (type == IFLA_ADDRESS) address = {at + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0)};
    const std::size_t step = std::min<std::size_t>(RTA_ALIGN(a.rta_len), left);
    at += step;
    left -= step;
  }
  // The name ends at its NUL, as a C string would.
  const auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
  name = name.first(static_cast<std::size_t>(nul - name.begin()));
  if (!isShownAddress(info.ifi_type, address)) address = {};

  try {
    link.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    link.address = LinkAddress(address);
    link.index = static_cast<std::uint32_t>(info.ifi_index);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

}  // namespace

bool LinkDumpParser::addLink(std::span<const std::uint8_t> payload) noexcept {
  try {
    links_.emplace_back();
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  if (const int bad = readRecord(payload, links_.back()); bad != 0) {
    links_.pop_back();
    return fail(bad);
  }
  return true;
}

int readLinkReplies(std::span<const std::uint8_t> datagram, std::uint32_t portId, std::uint32_t firstSeq,
                    std::uint32_t endSeq, std::vector<LinkReply>& replies) noexcept {
  const std::size_t before = replies.size();
  const auto failWith = [&replies, before](int err) {
    replies.erase(replies.begin() + static_cast<std::ptrdiff_t>(before), replies.end());
    return err;
  };
  if (datagram.empty()) return EBADMSG;
  while (!datagram.empty()) {
    if (datagram.size() < kHeaderLen) return failWith(EBADMSG);
    const auto h = load<nlmsghdr>(datagram, 0);
    if (h.nlmsg_len < kHeaderLen || h.nlmsg_len > datagram.size()) return failWith(EBADMSG);
    const auto payload = datagram.first(h.nlmsg_len).subspan(kHeaderLen);
    datagram = datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(h.nlmsg_len), datagram.size()));

    // Unsigned, the difference puts a number below firstSeq past the range too.
    if (h.nlmsg_pid != portId || h.nlmsg_seq - firstSeq >= endSeq - firstSeq) continue;
    LinkReply reply;
    reply.seq = h.nlmsg_seq;
    if (h.nlmsg_type == NLMSG_ERROR) {
      if (payload.size() < sizeof(int)) return failWith(EBADMSG);
      if (load<int>(payload, 0) == 0) continue;  // an acknowledgement, which these requests do not ask for
      reply.err = carriedError(payload);
    } else if (h.nlmsg_type == RTM_NEWLINK) {
      if (const int bad = readRecord(payload, reply.link); bad != 0) return failWith(bad);
    } else {
      continue;
    }
    try {
      replies.push_back(std::move(reply));
    } catch (const std::bad_alloc&) {
      return failWith(ENOMEM);
    }
  }
  return 0;
}

}  // namespace wirepeek
