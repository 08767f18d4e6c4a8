#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wirepeek {

struct Link {
  std::string name;
  std::vector<std::uint8_t> address;  // empty when the link has no address worth showing
};

bool isAllZero(std::span<const std::uint8_t> bytes) noexcept;

// Whether the IFLA_ADDRESS that the kernel reports for a link of ARPHRD type `type` is a hardware address
// to show. IPv4 tunnels report their 4-byte local endpoint there and IPv6 tunnels their 16-byte one;
// an all-zero address (loopback's, for one) stands for none.
bool isShownAddress(std::uint16_t type, std::span<const std::uint8_t> address) noexcept;

// Reads the kernel's answer to one RTM_GETLINK dump request, a datagram at a time. Only messages with
// the request's sequence number and port id count; of those, RTM_NEWLINK gives a link, NLMSG_DONE ends
// the dump, NLMSG_ERROR fails it, and anything else is passed over. Every length is checked against the
// bytes received before it is followed.
class LinkDumpParser {
 public:
  LinkDumpParser(std::uint32_t seq, std::uint32_t portId) noexcept : seq_(seq), portId_(portId) {}

  // Takes the next datagram; returns false once no more are wanted, because the dump is complete or
  // has failed.
  bool feed(std::span<const std::uint8_t> datagram) noexcept;

  bool complete() const noexcept { return state_ == State::complete; }
  int err() const noexcept { return err_; }  // set once the dump has failed
  // Some message carried NLM_F_DUMP_INTR: the link table changed during the dump, so a link may be
  // missing or listed twice.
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
};

struct LinkList {
  std::vector<Link> links;  // in the kernel's order
  int err = 0;
};

// The system calls that the dump makes on its socket, so that tests can stand in for the kernel.
struct NetlinkCalls {
  ssize_t (*sendTo)(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen);
  int (*getSockName)(int fd, sockaddr* addr, socklen_t* len);
  ssize_t (*recvMsg)(int fd, msghdr* msg, int flags);
};
inline constexpr NetlinkCalls kKernelCalls{::sendto, ::getsockname, ::recvmsg};

// Every link of this network namespace, from one rtnetlink dump. A dump flagged as interrupted is
// requested again, up to three requests in all; the last answer stands.
LinkList dumpLinks() noexcept;

// The same over an open NETLINK_ROUTE socket.
LinkList dumpLinksOver(int fd, const NetlinkCalls& calls = kKernelCalls) noexcept;

}  // namespace wirepeek
