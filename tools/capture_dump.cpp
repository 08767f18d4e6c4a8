// capture_dump FILE [KEEP]: makes the command's own link dump in this network namespace and writes the
// datagrams the kernel answered with to FILE, in the dump fuzzer's input format (tests/fuzz/dump_input.h).
// With KEEP, only the first KEEP datagrams and the last one (which ends the dump) are written, so that a
// dump of many links makes a small seed.

#include "platform/fd.h"
#include "platform/link_dump.h"
#include "tests/fuzz/dump_input.h"

#include <linux/netlink.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the kernel answered to the last request. The seam takes plain functions, so they record here.
struct Recording {
  std::uint32_t seq = 0;
  std::uint32_t portId = 0;
  std::vector<Bytes> datagrams;
  int requests = 0;
};
Recording recording;

ssize_t recordingSendTo(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen) {
  nlmsghdr h{};
  if (len >= sizeof h) std::memcpy(&h, buf, sizeof h);
  recording.seq = h.nlmsg_seq;
  recording.datagrams.clear();  // an interrupted dump is asked for again; the last answer stands
  ++recording.requests;
  return ::sendto(fd, buf, len, flags, to, tolen);
}

int recordingGetSockName(int fd, sockaddr* addr, socklen_t* len) {
  const int r = ::getsockname(fd, addr, len);
  if (r == 0 && *len == sizeof(sockaddr_nl)) {
    sockaddr_nl self{};
    std::memcpy(&self, addr, sizeof self);
    recording.portId = self.nl_pid;
  }
  return r;
}

ssize_t recordingRecvMsg(int fd, msghdr* msg, int flags) {
  const ssize_t n = ::recvmsg(fd, msg, flags);
  if (n < 0 || msg->msg_namelen != sizeof(sockaddr_nl)) return n;
  sockaddr_nl sender{};
  std::memcpy(&sender, msg->msg_name, sizeof sender);
  if (sender.nl_pid != 0) return n;  // not the kernel's
  const auto* bytes = static_cast<const std::uint8_t*>(msg->msg_iov[0].iov_base);
  recording.datagrams.emplace_back(bytes, bytes + n);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    (void)std::fprintf(stderr, "usage: capture_dump FILE [KEEP]\n");
    return 2;
  }
  const long keep = argc == 3 ? std::strtol(argv[2], nullptr, 10) : -1;

  const auto [fd, err] = wirepeek::openSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (err != 0) {
    (void)std::fprintf(stderr, "capture_dump: netlink socket: %s\n", std::strerror(err));
    return 1;
  }
  const wirepeek::UniqueFd socket(fd);
  const wirepeek::NetlinkCalls calls{recordingSendTo, recordingGetSockName, recordingRecvMsg};
  const wirepeek::LinkList list = wirepeek::dumpLinksOver(socket.get(), calls);
  if (list.err != 0) {
    (void)std::fprintf(stderr, "capture_dump: the dump failed: %s\n", std::strerror(list.err));
    return 1;
  }

  const std::size_t all = recording.datagrams.size();
  auto& kept = recording.datagrams;
  if (keep >= 0 && all > static_cast<std::size_t>(keep) + 1) kept.erase(kept.begin() + keep, kept.end() - 1);
  const Bytes out = wirepeek::fuzz::joinDumpInput(recording.seq, recording.portId, kept);

  std::FILE* f = std::fopen(argv[1], "wb");
  const bool written = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  const bool closed = f != nullptr && std::fclose(f) == 0;
  if (!written || !closed) {
    (void)std::fprintf(stderr, "capture_dump: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu links in %zu datagrams (%d requests), %zu datagrams kept, %zu bytes\n", argv[1],
              list.links.size(), all, recording.requests, kept.size(), out.size());
  return 0;
}
