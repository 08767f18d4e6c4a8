// The conversation with the kernel over a NETLINK_ROUTE socket that lists this namespace's links: the
// request, the reads, the requests made again and for single links; link_parser.h reads the bytes.
#pragma once

#include "link_parser.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace wirepeek {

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
// goes out once kDumpRetryBudgetNs have passed since the first. A kernel that walks its table by hash
// bucket (every one before 6.9) steps over a link that was there all along when one ahead of its place is
// deleted, so no one answer is trusted alone: each link that an earlier answer had and the last lacks is
// asked of the kernel alone, and the answers and those replies are joined by interface index, by the rule
// at joinAnswers (link_join.cpp). So no index is listed twice, nor a name (of two records of one name,
// read at two moments of a table that changed, the older is dropped); each link listed is one the kernel
// gave, with the newest record it gave (ENODEV to the request for it alone drops it; any other failure of that
// request lists it from the newest answer that had it); every link listed existed during the run, and one
// that existed throughout is missing only if every answer stepped over it; answers in ascending order of
// index (a kernel's own numbering, walked in order) give a list in ascending order, and a hash walk's
// order is kept as far as the answers agree. A table that holds still costs one dump and nothing more.
// Both are set by the build (CMakeLists.txt), which gives the same values to the tests and the documents.
inline constexpr std::uint32_t kMaxDumpRequests = WIREPEEK_MAX_DUMP_REQUESTS;
inline constexpr std::int64_t kDumpRetryBudgetNs = std::int64_t{WIREPEEK_DUMP_RETRY_BUDGET_MS} * 1'000'000;
static_assert(kMaxDumpRequests >= 1 && kDumpRetryBudgetNs > 0);
// Requests for one link each, one per link recovered and no other, go out a few at a time, so that their
// replies fit the socket's queue: a full one drops a reply (ENOBUFS), and the request fails.
inline constexpr std::size_t kMaxLinkGetsInFlight = 8;

// Datagrams are read into 32 KiB; one that was longer is lost, and its answer never stands: the buffer
// grows to hold it and the dump is requested again, whatever the bounds above, and without counting
// against them. Each such request at least doubles the buffer, which never grows past
// kMaxDatagramSize; a longer datagram fails the dump.
inline constexpr std::size_t kReceiveBufferSize = std::size_t{32} * 1024;
inline constexpr std::size_t kMaxDatagramSize = std::size_t{256} * 1024;

// Every link of this network namespace, from one rtnetlink dump, asked for again while it comes back
// flagged, within the bounds above, and the answers joined.
LinkList dumpLinks() noexcept;

// The same over an open NETLINK_ROUTE socket.
LinkList dumpLinksOver(int fd, const NetlinkCalls& calls = kKernelCalls) noexcept;

}  // namespace wirepeek
