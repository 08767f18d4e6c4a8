#include "link_dump.h"

#include "fd.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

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

bool IndexSet::insert(std::uint32_t index) {
  if (index == 0) return !std::exchange(hasZero_, true);
  if (2 * (size_ + 1) > slots_.size()) grow();
  return place(index);
}

bool IndexSet::place(std::uint32_t index) noexcept {
  // Fibonacci hashing spreads the kernel's consecutive indexes over the whole table.
  const std::size_t mask = slots_.size() - 1;
  const int shift = std::countl_zero(std::uint64_t{mask});
  for (auto i = static_cast<std::size_t>((index * 0x9e3779b97f4a7c15ULL) >> shift);; i = (i + 1) & mask) {
    if (slots_[i] == index) return false;
    if (slots_[i] == 0) {
      slots_[i] = index;
      ++size_;
      return true;
    }
  }
}

void IndexSet::grow() {
  std::vector<std::uint32_t> old(slots_.empty() ? kFirstSlots : 2 * slots_.size(), 0);
  old.swap(slots_);
  size_ = 0;
  for (const std::uint32_t index : old) {
    if (index != 0) place(index);
  }
}

bool LinkDumpParser::fail(int err) noexcept {
  state_ = State::failed;
  err_ = err;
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
        // The dump's own outcome follows the header; older kernels may leave it out.
        if (payload.size() >= sizeof(int) && load<int>(payload, 0) < 0) return fail(carriedError(payload));
        state_ = State::complete;
        return false;  // DONE may share a datagram with the last links; nothing after it counts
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

bool LinkDumpParser::addLink(std::span<const std::uint8_t> payload) noexcept {
  if (payload.size() < sizeof(ifinfomsg)) return fail(EBADMSG);
  const auto info = load<ifinfomsg>(payload, 0);

  std::span<const std::uint8_t> name;
  std::span<const std::uint8_t> address;
  auto attrs = payload.subspan(std::min(kLinkHeaderLen, payload.size()));
  while (!attrs.empty()) {
    if (attrs.size() < sizeof(rtattr)) return fail(EBADMSG);
    const auto a = load<rtattr>(attrs, 0);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > attrs.size()) return fail(EBADMSG);
    const auto value = attrs.subspan(RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
    attrs = attrs.subspan(std::min<std::size_t>(RTA_ALIGN(a.rta_len), attrs.size()));

    switch (a.rta_type & NLA_TYPE_MASK) {
      case IFLA_IFNAME:
        name = value;
        break;
      case IFLA_ADDRESS:
        address = value;
        break;
      default:
        break;
    }
  }
  // The name ends at its NUL, as a C string would.
  const auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
  name = name.first(static_cast<std::size_t>(nul - name.begin()));
  if (!isShownAddress(info.ifi_type, address)) address = {};

  try {
    if (!indexes_.insert(static_cast<std::uint32_t>(info.ifi_index))) return true;  // listed already
    Link& link = links_.emplace_back();
    link.name.assign(name.begin(), name.end());
    link.address = LinkAddress(address);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  return true;
}

namespace {

// Room for the largest datagrams the kernel builds for a dump: it sizes them to the reader's buffer,
// up to 32 KiB.
constexpr std::size_t kReceiveBufferSize = std::size_t{32} * 1024;

// The per-link statistics are most of what the kernel would otherwise send and cost it the most to gather;
// the report uses none of them. Only that filter: RTEXT_FILTER_NAME_ONLY would drop the address too.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
  rtattr extMaskHeader;
  std::uint32_t extMask;
};
static_assert(sizeof(LinkRequest) == NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_LENGTH(sizeof(std::uint32_t)));

int sendRequest(int fd, std::uint32_t seq, const NetlinkCalls& calls) noexcept {
  LinkRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.info.ifi_family = AF_UNSPEC;
  request.extMaskHeader.rta_len = RTA_LENGTH(sizeof request.extMask);
  request.extMaskHeader.rta_type = IFLA_EXT_MASK;
  request.extMask = RTEXT_FILTER_SKIP_STATS;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t n =
        calls.sendTo(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (n == static_cast<ssize_t>(sizeof request)) return 0;
    if (n >= 0) return EPROTO;  // a datagram goes whole or not at all
    if (errno != EINTR) return errno;
  }
}

// Receives datagrams into parser until it wants no more. Returns an error number, or 0.
int receiveDump(int fd, LinkDumpParser& parser, const NetlinkCalls& calls) noexcept {
  alignas(nlmsghdr) std::array<std::uint8_t, kReceiveBufferSize> buffer;
  for (;;) {
    sockaddr_nl sender{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    const ssize_t n = calls.recvMsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Only the kernel speaks with port id 0; anything else on this socket is not its answer.
    if (msg.msg_namelen != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) continue;
    if ((msg.msg_flags & MSG_TRUNC) != 0) return EMSGSIZE;

    const auto received = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(n));
    if (!parser.feed(received)) return parser.err();
  }
}

// CLOCK_MONOTONIC in nanoseconds, or -1 when it cannot be read.
std::int64_t monotonicNs(const NetlinkCalls& calls) noexcept {
  timespec now{};
  if (calls.clockGetTime(CLOCK_MONOTONIC, &now) != 0) return -1;
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Whether another request may go out, dumping having started at start. Without a clock, none does.
bool withinRetryBudget(std::int64_t start, const NetlinkCalls& calls) noexcept {
  const std::int64_t now = monotonicNs(calls);
  return start >= 0 && now >= start && now - start < kDumpRetryBudgetNs;
}

}  // namespace

LinkList dumpLinksOver(int fd, const NetlinkCalls& calls) noexcept {
  const std::int64_t start = monotonicNs(calls);
  std::uint32_t portId = 0;
  for (std::uint32_t seq = 1;; ++seq) {
    if (const int err = sendRequest(fd, seq, calls); err != 0) return {{}, err};
    if (seq == 1) {
      // The kernel gave this socket its port id when the request went out.
      sockaddr_nl self{};
      socklen_t len = sizeof self;
      if (calls.getSockName(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return {{}, errno};
      if (len != sizeof self || self.nl_family != AF_NETLINK) return {{}, EPROTO};
      portId = self.nl_pid;
    }

    LinkDumpParser parser(seq, portId);
    if (const int err = receiveDump(fd, parser, calls); err != 0) return {{}, err};
    if (!parser.interrupted() || seq == kMaxDumpRequests || !withinRetryBudget(start, calls)) {
      return {std::move(parser.links()), 0};
    }
  }
}

LinkList dumpLinks() noexcept {
  const auto [fd, err] = openSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (err != 0) return {{}, err};
  const UniqueFd socket(fd);
  return dumpLinksOver(socket.get(), kKernelCalls);
}

}  // namespace wirepeek
