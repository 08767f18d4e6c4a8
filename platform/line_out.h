// Report lines to standard output: each finished line written whole, with one write(2) where the kernel allows.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <string_view>

namespace wirepeek {

using WriteFn = ssize_t (*)(int fd, const void* buf, size_t count);

// Writes all of bytes to fd with as few write(2) calls as the kernel allows: one for a whole line. EINTR
// and short writes are retried for the rest; any other failure gives up and returns its error number.
// Returns 0 when everything was written.
int writeAll(int fd, std::string_view bytes, WriteFn sysWrite = ::write) noexcept;

// Writes one finished report line (it ends with its line feed) to standard output. A line that cannot be
// written is dropped: the report has nowhere else to say so.
void writeLine(std::string_view line) noexcept;

}  // namespace wirepeek
