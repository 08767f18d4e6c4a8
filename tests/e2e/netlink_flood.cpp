// netlink-flood: sends forged link-dump answers to the NETLINK_ROUTE sockets at chosen port ids of this
// network namespace, without pause, until it is sent SIGTERM or SIGINT: the foreign sender that the
// end-to-end tests put beside the command. Sending to another socket's port takes CAP_NET_ADMIN here.
//
//   netlink-flood READY_FILE FIRST_PORT LAST_PORT
//
// Each datagram is about 16 KiB: for each of the sequence numbers 1 to 4 a link named "forged" with the
// port as its nlmsg_pid, then NLMSG_DONE, padded with an attribute the parser passes over; a socket that
// takes it as its answer lists the forged link, and one that only drops it still has its receive buffer
// filled. Sends do not wait: a full buffer (EAGAIN) or a refusal (ECONNREFUSED: no such port, or a socket
// connected to another) counts, and the next port is tried. READY_FILE is made once every port has been
// sent to once. At the end it prints "delivered N refused N full N" to standard output. Exit status 0,
// or 1 when it cannot run.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t stop = 0;

void onSignal(int /*sig*/) {
  stop = 1;
}

template <typename T>
void append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void appendAttr(std::vector<std::uint8_t>& out, std::uint16_t type, std::string_view value) {
  const rtattr a{static_cast<std::uint16_t>(RTA_LENGTH(value.size())), type};
  append(out, a);
  out.insert(out.end(), value.begin(), value.end());
  out.resize(RTA_ALIGN(out.size()));
}

// The forged answer for port, as the kernel would lay it out.
std::vector<std::uint8_t> forgedAnswer(std::uint32_t port) {
  std::vector<std::uint8_t> out;
  const std::string filler(2000, 'f');
  std::string name = "forged";
  name.push_back('\0');  // as the kernel ends a name
  for (std::uint32_t seq = 1; seq <= 4; ++seq) {
    const std::size_t start = out.size();
    append(out, nlmsghdr{});
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = 1;  // ARPHRD_ETHER
    info.ifi_index = static_cast<int>(100000 + seq);
    append(out, info);
    appendAttr(out, IFLA_IFNAME, name);
    appendAttr(out, IFLA_ADDRESS, "\x02\x66\x6f\x72\x67\x64");
    for (int i = 0; i < 2; ++i) appendAttr(out, IFLA_IFALIAS, filler);
    const nlmsghdr h{static_cast<std::uint32_t>(out.size() - start), RTM_NEWLINK, NLM_F_MULTI, seq, port};
    std::memcpy(out.data() + start, &h, sizeof h);
    const nlmsghdr done{NLMSG_LENGTH(sizeof(int)), NLMSG_DONE, NLM_F_MULTI, seq, port};
    append(out, done);
    append(out, 0);
  }
  return out;
}

bool parsePort(const char* text, std::uint32_t& port) {
  const char* last = text + std::strlen(text);
  const auto [end, ec] = std::from_chars(text, last, port);
  return ec == std::errc{} && end == last;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  if (argc != 4 || !parsePort(argv[2], first) || !parsePort(argv[3], last) || first > last) {
    (void)std::fprintf(stderr, "usage: netlink-flood READY_FILE FIRST_PORT LAST_PORT\n");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  (void)sigaction(SIGTERM, &sa, nullptr);
  (void)sigaction(SIGINT, &sa, nullptr);

  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    (void)std::fprintf(stderr, "netlink-flood: socket: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<std::vector<std::uint8_t>> answers;
  for (std::uint32_t port = first; port <= last; ++port) answers.push_back(forgedAnswer(port));

  unsigned long long delivered = 0;
  unsigned long long refused = 0;
  unsigned long long full = 0;
  bool ready = false;
  while (stop == 0) {
    for (std::uint32_t port = first; port <= last && stop == 0; ++port) {
      sockaddr_nl to{};
      to.nl_family = AF_NETLINK;
      to.nl_pid = port;
      const auto& answer = answers[port - first];
      const ssize_t n =
          ::sendto(fd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (n >= 0) {
        ++delivered;
      } else if (errno == ECONNREFUSED) {
        ++refused;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        ++full;
      } else if (errno != EINTR) {
        (void)std::fprintf(stderr, "netlink-flood: sendto port %u: %s\n", port, std::strerror(errno));
        return 1;
      }
    }
    if (!ready) {
      std::FILE* f = std::fopen(argv[1], "w");
      if (f == nullptr || std::fclose(f) != 0) {
        (void)std::fprintf(stderr, "netlink-flood: cannot make %s\n", argv[1]);
        return 1;
      }
      ready = true;
    }
  }
  (void)std::printf("delivered %llu refused %llu full %llu\n", delivered, refused, full);
  ::close(fd);
  return 0;
}
