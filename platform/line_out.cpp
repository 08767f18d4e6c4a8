// Writing report lines: retries for EINTR and short writes, and nothing else between a line and the kernel.

#include "line_out.h"

#include <unistd.h>
#include <cerrno>

namespace wirepeek {

int writeAll(int fd, std::string_view bytes, WriteFn sysWrite) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = sysWrite(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of zero bytes for a non-empty buffer makes no progress; treat it as a failure rather than spin.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void writeLine(std::string_view line) noexcept {
  (void)writeAll(STDOUT_FILENO, line);
}

}  // namespace wirepeek
