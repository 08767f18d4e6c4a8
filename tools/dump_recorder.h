#pragma once
// Makes the command's own link dump over an open NETLINK_ROUTE socket and keeps the datagrams the kernel
// answered with, for the fuzzing seeds (tools/capture_dump.cpp) and the parser benchmark's replay.

#include "platform/link_dump.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wirepeek::tools {

// What the kernel answered to the last request of a dump.
struct DumpRecording {
  std::uint32_t seq = 0;
  std::uint32_t portId = 0;
  std::vector<std::vector<std::uint8_t>> datagrams;
  int requests = 0;
};

namespace detail {

// The seam takes plain functions, so they reach the recording through this while recordLinkDump runs.
inline DumpRecording* recording = nullptr;

inline ssize_t recordingSendTo(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen) {
  nlmsghdr h{};
  if (len >= sizeof h) std::memcpy(&h, buf, sizeof h);
  recording->seq = h.nlmsg_seq;
  recording->datagrams.clear();  // an interrupted dump is asked for again; the last answer stands
  ++recording->requests;
  return ::sendto(fd, buf, len, flags, to, tolen);
}

inline int recordingGetSockName(int fd, sockaddr* addr, socklen_t* len) {
  const int r = ::getsockname(fd, addr, len);
  if (r == 0 && *len == sizeof(sockaddr_nl)) {
    sockaddr_nl self{};
    std::memcpy(&self, addr, sizeof self);
    recording->portId = self.nl_pid;
  }
  return r;
}

// Keeps what the dump itself takes as the kernel's answer, and nothing else.
inline ssize_t recordingRecvMsg(int fd, msghdr* msg, int flags) {
  const ssize_t n = ::recvmsg(fd, msg, flags);
  if (n < 0 || msg->msg_namelen != sizeof(sockaddr_nl)) return n;
  sockaddr_nl sender{};
  std::memcpy(&sender, msg->msg_name, sizeof sender);
  if (sender.nl_family != AF_NETLINK || sender.nl_pid != 0) return n;  // not the kernel's
  // A datagram longer than the buffer is lost, and its answer asked for again.
  if ((msg->msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(n) > msg->msg_iov[0].iov_len) return n;
  const auto* bytes = static_cast<const std::uint8_t*>(msg->msg_iov[0].iov_base);
  recording->datagrams.emplace_back(bytes, bytes + n);
  return n;
}

}  // namespace detail

// dumpLinksOver(fd) with every answer of its last request kept in into.
inline LinkList recordLinkDump(int fd, DumpRecording& into) {
  detail::recording = &into;
  const NetlinkCalls calls{::connect, detail::recordingSendTo, detail::recordingGetSockName, detail::recordingRecvMsg,
                           ::clock_gettime};
  LinkList list = dumpLinksOver(fd, calls);
  detail::recording = nullptr;
  return list;
}

}  // namespace wirepeek::tools
