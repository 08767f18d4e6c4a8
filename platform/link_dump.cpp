// Asks the kernel for its link table and receives the answer, asking again within the bounds; the bytes
// are read by link_parser.cpp.
#include "link_dump.h"

#include "fd.h"
#include "link_join.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace wirepeek {
namespace {

// The kernel builds each datagram of a dump in a buffer as large as the reader's last read (counted up to
// 32 KiB) or as its estimate of the largest link record (if_nlmsg_size()), whichever is larger, and fills
// it with as many records as fit. Most of what an owner of the namespace can make a record hold is
// alternative names, and rtnetlink (rtnl_alt_ifname(), in 6.1, 6.12 and 6.18) refuses another once their estimated
// IFLA_PROP_LIST would reach 64 KiB: at most 496 of 127 bytes, some 65 KiB. The record's other attributes
// come to a few KiB (its alias is at most 256 bytes; the statistics are not asked for), so no datagram
// comes near kMaxDatagramSize, while nearly every one fits in kReceiveBufferSize.
static_assert(kMaxDatagramSize >= std::size_t{2} * 65536 && kMaxDatagramSize <= std::size_t{1} << 20);

// Where datagrams are read: a heap block of 32 KiB, larger once one datagram was longer. Not an array on
// the stack: the stack-clash probes would write each of its pages before the kernel writes the one or two
// that a small host's dump fills, a page fault each.
class ReceiveBuffer {
 public:
  ReceiveBuffer() noexcept
      : heap_(new (std::nothrow) std::uint8_t[kReceiveBufferSize]),  // NOLINT(modernize-avoid-c-arrays)
        size_(heap_ ? kReceiveBufferSize : 0) {}
  bool allocated() const noexcept { return size_ != 0; }
  std::span<std::uint8_t> bytes() noexcept { return {heap_.get(), size_}; }
  // Room for a datagram of length n that did not fit: at least twice the room there was.
  int growFor(std::size_t n) noexcept {
    if (n > kMaxDatagramSize) return EMSGSIZE;
    const std::size_t size = std::min(kMaxDatagramSize, std::bit_ceil(std::max(n, 2 * size_)));
    heap_.reset(new (std::nothrow) std::uint8_t[size]);  // NOLINT(modernize-avoid-c-arrays)
    size_ = heap_ ? size : 0;
    return heap_ ? 0 : ENOMEM;
  }

 private:
  std::unique_ptr<std::uint8_t[]> heap_;  // NOLINT(modernize-avoid-c-arrays): a block of run-time size
  std::size_t size_;
};

// The per-link statistics are most of what the kernel would otherwise send and cost it the most to gather;
// the report uses none of them. Only that filter: RTEXT_FILTER_NAME_ONLY would drop the address too.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
  rtattr extMaskHeader;
  std::uint32_t extMask;
};
static_assert(sizeof(LinkRequest) == NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_LENGTH(sizeof(std::uint32_t)));

sockaddr_nl kernelAddress() noexcept {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return kernel;
}

// A dump of every link, or with index set, a request for that link alone.
int sendRequest(int fd, std::uint32_t seq, const NetlinkCalls& calls, std::uint32_t index = 0) noexcept {
  LinkRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = index == 0 ? NLM_F_REQUEST | NLM_F_DUMP : NLM_F_REQUEST;
  request.header.nlmsg_seq = seq;
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = static_cast<int>(index);
  request.extMaskHeader.rta_len = RTA_LENGTH(sizeof request.extMask);
  request.extMaskHeader.rta_type = IFLA_EXT_MASK;
  request.extMask = RTEXT_FILTER_SKIP_STATS;

  const sockaddr_nl kernel = kernelAddress();
  for (;;) {
    const ssize_t n =
        calls.sendTo(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (n == static_cast<ssize_t>(sizeof request)) return 0;
    if (n >= 0) return EPROTO;  // a datagram goes whole or not at all
    if (errno != EINTR) return errno;
  }
}

// One datagram read into room: its whole length (MSG_TRUNC makes a longer one give it), or the read's
// error number.
struct Received {
  int err = 0;
  std::size_t length = 0;
  bool truncated = false;  // longer than room, and lost
  // The socket is connected to the kernel, which alone speaks with port id 0; this keeps out whatever
  // another socket got in before the connect.
  bool fromKernel = false;
};
Received receive(int fd, std::span<std::uint8_t> room, int flags, const NetlinkCalls& calls) noexcept {
  sockaddr_nl sender{};
  iovec iov{room.data(), room.size()};
  msghdr msg{};
  msg.msg_name = &sender;
  msg.msg_namelen = sizeof sender;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t n = calls.recvMsg(fd, &msg, MSG_TRUNC | flags);
  if (n < 0) return {errno, 0, false, false};
  const auto length = static_cast<std::size_t>(n);
  return {0, length, (msg.msg_flags & MSG_TRUNC) != 0 || length > room.size(),
          msg.msg_namelen == sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0};
}

// Receives datagrams into parser until it wants no more. Returns an error number, or 0; sets lost when a
// datagram was longer than the buffer, which has grown to hold it.
//
// A lost datagram may have held the end of the dump, so from then on reads do not wait: the kernel queues
// a dump's next datagram before the read that took the one before returns (the first, before the request's
// send returns), so a read that finds nothing means the dump is over. Were it not, the next request would
// be refused (EBUSY), and nothing listed.
int receiveDump(int fd, LinkDumpParser& parser, ReceiveBuffer& buffer, bool& lost, const NetlinkCalls& calls) noexcept {
  lost = false;
  for (;;) {
    const Received got = receive(fd, buffer.bytes(), lost ? MSG_DONTWAIT : 0, calls);
    if (got.err == EINTR) continue;
    if (lost && (got.err == EAGAIN || got.err == EWOULDBLOCK)) return 0;
    if (got.err != 0) return got.err;
    if (!got.fromKernel) continue;
    if (got.truncated) {
      if (const int err = buffer.growFor(got.length); err != 0) return err;
      lost = true;
      continue;
    }
    if (!parser.feed(buffer.bytes().first(got.length))) return parser.err();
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

// Connects fd to the kernel, so that no other socket can send to it, and returns its port id, which the
// connect gave it.
int connectToKernel(int fd, std::uint32_t& portId, const NetlinkCalls& calls) noexcept {
  const sockaddr_nl kernel = kernelAddress();
  if (calls.connect(fd, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0) return errno;
  sockaddr_nl self{};
  socklen_t len = sizeof self;
  if (calls.getSockName(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return errno;
  if (len != sizeof self || self.nl_family != AF_NETLINK) return EPROTO;
  portId = self.nl_pid;
  return 0;
}

// Where a request for one link stands.
enum class Asked : std::uint8_t { notYet, waiting, settled };

// The kernel asked for each of indexes alone, at most kMaxLinkGetsInFlight at a time, the first with
// sequence number firstSeq and each next one the number after. The kernel queues its reply before the
// request's send returns, so a read that finds nothing means the replies still waited for were lost (a
// full socket drops them and says ENOBUFS): those requests have failed, as has any the socket could not
// send. Throws std::bad_alloc.
class SingleGets {
 public:
  SingleGets(std::span<const std::uint32_t> indexes, std::uint32_t firstSeq, std::uint32_t portId)
      : indexes_(indexes), firstSeq_(firstSeq), portId_(portId), asked_(indexes.size()), gets_(indexes.size()) {}

  void run(int fd, ReceiveBuffer& buffer, const NetlinkCalls& calls) {
    for (;;) {
      sendMore(fd, calls);
      if (waiting_ == 0) break;
      const Received got = receive(fd, buffer.bytes(), MSG_DONTWAIT, calls);
      if (got.err == EINTR) continue;
      if (got.err != 0) {
        if (got.err != EAGAIN && got.err != EWOULDBLOCK && got.err != ENOBUFS) canSend_ = false;
        giveUpWaiting();
      } else if (got.fromKernel && !got.truncated) {  // a longer reply is lost: its request fails
        take(buffer.bytes().first(got.length));
      }
    }
  }

  // One per index, in their order; a request not sent, or not answered, failed.
  std::vector<LinkGet>& outcomes() noexcept { return gets_; }

 private:
  void sendMore(int fd, const NetlinkCalls& calls) noexcept {
    for (; canSend_ && sent_ < indexes_.size() && waiting_ < kMaxLinkGetsInFlight; ++sent_, ++waiting_) {
      if (sendRequest(fd, seqOf(sent_), calls, indexes_[sent_]) != 0) {
        canSend_ = false;
        return;
      }
      asked_[sent_] = Asked::waiting;
    }
  }

  void giveUpWaiting() noexcept {
    for (; oldest_ < sent_; ++oldest_) {
      asked_[oldest_] = Asked::settled;
    }
    waiting_ = 0;
  }

  // One reply counts for each request, and only one for a request still waited for.
  void take(std::span<const std::uint8_t> datagram) {
    replies_.clear();
    if (readLinkReplies(datagram, portId_, seqOf(oldest_), seqOf(sent_), replies_) != 0) return;
    for (LinkReply& reply : replies_) {
      const std::size_t k = reply.seq - firstSeq_;
      if (asked_[k] != Asked::waiting) continue;
      asked_[k] = Asked::settled;
      --waiting_;
      if (reply.err == ENODEV) {
        gets_[k].outcome = LinkGet::Outcome::gone;
      } else if (reply.err == 0 && reply.link.index == indexes_[k]) {
        gets_[k].outcome = LinkGet::Outcome::record;
        gets_[k].record = std::move(reply.link);
      }
    }
    while (oldest_ < sent_ && asked_[oldest_] != Asked::waiting) ++oldest_;
  }

  std::uint32_t seqOf(std::size_t k) const noexcept { return firstSeq_ + static_cast<std::uint32_t>(k); }

  std::span<const std::uint32_t> indexes_;
  std::uint32_t firstSeq_;
  std::uint32_t portId_;
  std::vector<Asked> asked_;
  std::vector<LinkGet> gets_;
  std::vector<LinkReply> replies_;
  std::size_t sent_ = 0;
  std::size_t oldest_ = 0;  // no request before it still waits
  std::size_t waiting_ = 0;
  bool canSend_ = true;
};

// Only a table that changed under the dump comes here: kept apart from the code every run goes through,
// so that the run of a table that holds still touches no more of the binary for it.
// cppcheck-suppress constParameter ; the join takes the records out of the answers, through a span
[[gnu::cold, gnu::noinline]] std::vector<Link> askAndJoin(std::vector<std::vector<Link>>& answers, int fd,
                                                          std::uint32_t firstSeq, std::uint32_t portId,
                                                          ReceiveBuffer& buffer, const NetlinkCalls& calls) {
  const std::vector<std::uint32_t> indexes = indexesToAsk(answers);
  if (indexes.empty()) return joinAnswers(answers, {});
  SingleGets gets(indexes, firstSeq, portId);
  gets.run(fd, buffer, calls);
  return joinAnswers(answers, gets.outcomes());
}

}  // namespace

LinkList dumpLinksOver(int fd, const NetlinkCalls& calls) noexcept {
  std::uint32_t portId = 0;
  if (const int err = connectToKernel(fd, portId, calls); err != 0) return {{}, err};
  const std::int64_t start = monotonicNs(calls);
  ReceiveBuffer buffer;
  if (!buffer.allocated()) return {{}, ENOMEM};
  try {
    std::vector<std::vector<Link>> answers;  // whole ones
    for (std::uint32_t seq = 1;; ++seq) {
      if (const int err = sendRequest(fd, seq, calls); err != 0) return {{}, err};
      LinkDumpParser parser(seq, portId);
      bool lost = false;
      if (const int err = receiveDump(fd, parser, buffer, lost, calls); err != 0) return {{}, err};
      if (lost) continue;
      const bool last =
          !parser.interrupted() || answers.size() + 1 == kMaxDumpRequests || !withinRetryBudget(start, calls);
      // A lone answer that no change interrupted, as a table that holds still gives, is the list as it
      // stands.
      if (last && answers.empty() && !parser.interrupted()) return {std::move(parser.links()), 0};
      answers.push_back(std::move(parser.links()));
      if (last) return {askAndJoin(answers, fd, seq + 1, portId, buffer, calls), 0};
    }
  } catch (const std::bad_alloc&) {
    return {{}, ENOMEM};
  }
}

LinkList dumpLinks() noexcept {
  const auto [fd, err] = openSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (err != 0) return {{}, err};
  const UniqueFd socket(fd);
  return dumpLinksOver(socket.get(), kKernelCalls);
}

}  // namespace wirepeek
