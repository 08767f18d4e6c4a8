// The descriptor guard, and the socket request that returns its failure as a value beside the descriptor.
#pragma once

#include <utility>

namespace wirepeek {

// Owns one descriptor and closes it when it goes out of scope. close(2) is never retried: on Linux the
// descriptor is gone even when close reports EINTR.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct SocketResult {
  int fd = -1;  // meaningful only when err is 0
  int err = 0;
};

// socket(2), except that the descriptor never sits on standard output: when that was closed at start, the
// kernel would hand out descriptor 1 and report lines would be written into the socket.
SocketResult openSocket(int domain, int type, int protocol) noexcept;

}  // namespace wirepeek
