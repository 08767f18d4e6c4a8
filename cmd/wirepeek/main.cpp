// wirepeek: may this process open a raw packet socket, and which network links does its namespace have?
// The run: the socket request, its report line, the listing, and the close.

#include "listing.h"
#include "platform/error_text.h"
#include "platform/fd.h"
#include "platform/line_out.h"

#include <sys/socket.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <string_view>

namespace {

// The literal 3 is the command's contract, passed as it stands: not htons(ETH_P_ALL), which is 768.
// Nothing is ever received on the socket, so which frames the protocol would deliver does not matter.
constexpr int kPacketProtocol = 3;

void writeErrorLine(int err) noexcept {
  wirepeek::ErrnoText scratch;
  const std::string_view description = wirepeek::errorDescription(err, scratch);
  constexpr std::string_view prefix = "Error: ";
  std::array<char, 128> line;
  const std::size_t n = std::min(description.size(), line.size() - prefix.size() - 1);
  prefix.copy(line.data(), prefix.size());
  description.copy(line.data() + prefix.size(), n);
  line[prefix.size() + n] = '\n';
  wirepeek::writeLine({line.data(), prefix.size() + n + 1});
}

void writeGotFdLine(int fd) noexcept {
  constexpr std::string_view prefix = "Got fd ";
  std::array<char, 32> line;
  char* p = prefix.copy(line.data(), prefix.size()) + line.data();
  p = std::to_chars(p, line.data() + line.size() - 1, fd).ptr;
  *p++ = '\n';
  wirepeek::writeLine({line.data(), static_cast<std::size_t>(p - line.data())});
}

}  // namespace

int main() try {
  // A reader that has gone away must cost us the line, not the process.
  (void)std::signal(SIGPIPE, SIG_IGN);

  const auto [fd, err] = wirepeek::openSocket(AF_PACKET, SOCK_RAW, kPacketProtocol);
  if (err != 0) {
    writeErrorLine(err);
    return 0;
  }
  writeGotFdLine(fd);
  const wirepeek::UniqueFd pendingClose(fd);

  wirepeek::listInterfaces();
  return 0;
} catch (...) {
  // Out of memory while listing: the lines so far stand, and the socket is already closed.
  return 0;
}
