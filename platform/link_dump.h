#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wirepeek {

// A link's hardware address. Up to 14 bytes (Ethernet's 6, EUI-64's 8) are kept inside the record, so that
// a dump of thousands of links makes no allocation per address; longer ones, such as InfiniBand's 20,
// go to the heap.
class LinkAddress {
 public:
  LinkAddress() noexcept = default;
  explicit LinkAddress(std::span<const std::uint8_t> bytes);  // throws std::bad_alloc, for a long one only
  LinkAddress(LinkAddress&& other) noexcept
      : size_(std::exchange(other.size_, 0)), inline_(other.inline_), long_(std::move(other.long_)) {}
  LinkAddress& operator=(LinkAddress&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    inline_ = other.inline_;
    long_ = std::move(other.long_);
    return *this;
  }

  std::span<const std::uint8_t> bytes() const noexcept { return {long_ ? long_.get() : inline_.data(), size_}; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  static constexpr std::size_t kInlineSize = 14;
  std::uint16_t size_ = 0;  // an attribute's value is shorter than 64 KiB
  std::array<std::uint8_t, kInlineSize> inline_{};
  std::unique_ptr<std::uint8_t[]> long_;  // NOLINT(modernize-avoid-c-arrays): a block of run-time size
};

struct Link {
  std::string name;
  LinkAddress address;  // empty when the link has no address worth showing
};

bool isAllZero(std::span<const std::uint8_t> bytes) noexcept;

// Whether the IFLA_ADDRESS that the kernel reports for a link of ARPHRD type `type` is a hardware address
// to show. IPv4 tunnels report their 4-byte local endpoint there and IPv6 tunnels their 16-byte one;
// an all-zero address (loopback's, for one) stands for none.
bool isShownAddress(std::uint16_t type, std::span<const std::uint8_t> address) noexcept;

// The interface indexes met so far in one dump: an open-addressing table that doubles as it fills, so
// that thousands of links cost a handful of allocations and a lookup stays constant for any index.
class IndexSet {
 public:
  // Returns false when index was already in the set. Throws std::bad_alloc when the table cannot grow.
  bool insert(std::uint32_t index);

 private:
  static constexpr std::size_t kFirstSlots = 1024;  // a power of two, as every size after it
  void grow();
  bool place(std::uint32_t index) noexcept;  // into a table with a free slot

  std::vector<std::uint32_t> slots_;  // 0 marks a free slot; index 0 itself is kept in hasZero_
  std::size_t size_ = 0;
  bool hasZero_ = false;
};

// Reads the kernel's answer to one RTM_GETLINK dump request, a datagram at a time. Only messages with
// the request's sequence number and port id count; of those, RTM_NEWLINK gives a link, NLMSG_DONE ends
// the dump, NLMSG_ERROR fails it, and anything else is passed over. Every length is checked against the
// bytes received before it is followed. A link whose interface index was already listed in this dump is
// dropped: a snapshot of the table holds each index once, but a hash walk that resumes after a change can
// send one again.
class LinkDumpParser {
 public:
  LinkDumpParser(std::uint32_t seq, std::uint32_t portId) noexcept : seq_(seq), portId_(portId) {}

  // Takes the next datagram; returns false once no more are wanted, because the dump is complete or
  // has failed.
  bool feed(std::span<const std::uint8_t> datagram) noexcept;

  bool complete() const noexcept { return state_ == State::complete; }
  int err() const noexcept { return err_; }  // set once the dump has failed
  // Some message carried NLM_F_DUMP_INTR: the link table changed during the dump, so a link may be
  // missing, or sent twice and listed once.
  bool interrupted() const noexcept { return interrupted_; }
  std::vector<Link>& links() noexcept { return links_; }

 private:
  enum class State { receiving, complete, failed };
  bool fail(int err) noexcept;
  bool addLink(std::span<const std::uint8_t> payload) noexcept;

  std::uint32_t seq_;
  std::uint32_t portId_;
  State state_ = State::receiving;
  int err_ = 0;
  bool interrupted_ = false;
  std::vector<Link> links_;
  IndexSet indexes_;
};

struct LinkList {
  std::vector<Link> links;  // in the kernel's order
  int err = 0;
};

// The system calls that the dump makes on its socket, and the clock that bounds its retries, so that tests
// can stand in for the kernel.
struct NetlinkCalls {
  int (*connect)(int fd, const sockaddr* addr, socklen_t len);
  ssize_t (*sendTo)(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen);
  int (*getSockName)(int fd, sockaddr* addr, socklen_t* len);
  ssize_t (*recvMsg)(int fd, msghdr* msg, int flags);
  int (*clockGetTime)(clockid_t clock, timespec* now);  // read with CLOCK_MONOTONIC
};
inline constexpr NetlinkCalls kKernelCalls{::connect, ::sendto, ::getsockname, ::recvmsg, ::clock_gettime};

// A dump flagged as interrupted is requested again, up to kMaxDumpRequests requests in all, and no new one
// goes out once kDumpRetryBudgetNs have passed since the first; the last answer stands. On a table that
// never holds still that answer lists no link twice, but may still miss one that existed throughout.
// Both are set by the build (CMakeLists.txt), which gives the same values to the tests and the documents.
inline constexpr std::uint32_t kMaxDumpRequests = WIREPEEK_MAX_DUMP_REQUESTS;
inline constexpr std::int64_t kDumpRetryBudgetNs = std::int64_t{WIREPEEK_DUMP_RETRY_BUDGET_MS} * 1'000'000;
static_assert(kMaxDumpRequests >= 1 && kDumpRetryBudgetNs > 0);

// Datagrams are read into 32 KiB; one that was longer is lost, and its answer never stands: the buffer
// grows to hold it and the dump is requested again, whatever the bounds above, and without counting
// against them. Each such request at least doubles the buffer, which never grows past
// kMaxDatagramSize; a longer datagram fails the dump.
inline constexpr std::size_t kReceiveBufferSize = std::size_t{32} * 1024;
inline constexpr std::size_t kMaxDatagramSize = std::size_t{256} * 1024;

// Every link of this network namespace, from one rtnetlink dump, asked for again while it comes back
// flagged, within the bounds above.
LinkList dumpLinks() noexcept;

// The same over an open NETLINK_ROUTE socket.
LinkList dumpLinksOver(int fd, const NetlinkCalls& calls = kKernelCalls) noexcept;

}  // namespace wirepeek
