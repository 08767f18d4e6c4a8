// The kernel's answer to a link dump, read from its bytes: netlink messages into links, checked against
// the bytes received at every step, with each interface index listed once. No system call.
#pragma once

#include <array>
#include <cstdint>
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
  LinkAddress address;      // empty when the link has no address worth showing
  std::uint32_t index = 0;  // the kernel's ifi_index, as its bits
};

bool isAllZero(std::span<const std::uint8_t> bytes) noexcept;

// Whether the IFLA_ADDRESS that the kernel reports for a link of ARPHRD type `type` is a hardware address
// to show. IPv4 tunnels report their 4-byte local endpoint there and IPv6 tunnels their 16-byte one;
// an all-zero address (loopback's, for one) stands for none.
bool isShownAddress(std::uint16_t type, std::span<const std::uint8_t> address) noexcept;

// Drops each link whose interface index an earlier link has, and keeps the others in their order. The
// owner of the namespace picks the indexes, so the cost must not depend on them: links already in
// ascending order of index (a kernel's own numbering, walked in order) take one pass, any others a sort
// of (index, position) pairs, O(n log n) comparisons at worst. Returns the comparisons made, which the
// tests bound. Throws std::bad_alloc.
std::uint64_t keepFirstOfEachIndex(std::vector<Link>& links);

// The kernel's reply to one request for a single link (RTM_GETLINK with ifi_index set, no NLM_F_DUMP):
// the link's record, or the error the kernel gave (ENODEV: it has no link of that index).
struct LinkReply {
  std::uint32_t seq = 0;
  int err = 0;  // 0: link holds the record
  Link link;
};

// Reads one datagram of replies to single-link requests whose sequence numbers lie in [firstSeq, endSeq).
// Only messages with such a sequence number and port id count: RTM_NEWLINK gives a record (with or
// without NLM_F_MULTI), NLMSG_ERROR the request's failure; anything else, an acknowledgement among them, is
// passed over, and which of the requests are still waiting is the caller's to judge. Every length is
// checked before it is followed; a datagram that breaks one gives no reply at all. Appends to replies;
// returns 0, EBADMSG or ENOMEM.
int readLinkReplies(std::span<const std::uint8_t> datagram, std::uint32_t portId, std::uint32_t firstSeq,
                    std::uint32_t endSeq, std::vector<LinkReply>& replies) noexcept;

// Reads the kernel's answer to one RTM_GETLINK dump request, a datagram at a time. Only messages with
// the request's sequence number and port id count; of those, RTM_NEWLINK gives a link, NLMSG_DONE ends
// the dump, NLMSG_ERROR fails it, and anything else is passed over. Every length is checked against the
// bytes received before it is followed. Once the dump is complete, a link whose interface index was
// already listed in it is dropped: a snapshot of the table holds each index once, but a hash walk that
// resumes after a change can send one again.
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
  // In the kernel's order; each index once when the dump is complete, every record as it came before.
  std::vector<Link>& links() noexcept { return links_; }

 private:
  enum class State { receiving, complete, failed };
  bool fail(int err) noexcept;
  bool finish(std::span<const std::uint8_t> donePayload) noexcept;  // at NLMSG_DONE; returns false
  bool addLink(std::span<const std::uint8_t> payload) noexcept;

  std::uint32_t seq_;
  std::uint32_t portId_;
  State state_ = State::receiving;
  int err_ = 0;
  bool interrupted_ = false;
  std::vector<Link> links_;
};

}  // namespace wirepeek
