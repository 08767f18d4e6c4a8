// The descriptor guard's close, and the socket request, which never hands back standard output's number.

#include "fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace wirepeek {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

SocketResult openSocket(int domain, int type, int protocol) noexcept {
  const int fd = ::socket(domain, type, protocol);
  if (fd < 0) return {-1, errno};
  if (fd != STDOUT_FILENO) return {fd, 0};

  // Keep the close-on-exec choice of the caller's type flags on the copy.
  const int cmd = (type & SOCK_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD;
  const int moved = ::fcntl(fd, cmd, STDERR_FILENO + 1);
  const int err = errno;
  ::close(fd);
  if (moved < 0) return {-1, err};
  return {moved, 0};
}

}  // namespace wirepeek
