// wirepeek-measure: runs a program once and prints what it cost, for bench/scale.sh.
//
//   wirepeek-measure OUT -- PROGRAM [ARGS...]
//
// PROGRAM runs with standard input from /dev/null and standard output into the file OUT. One line goes to
// standard output:
//   WALL_US CPU_US USER_US SYS_US HWM_KIB STATUS
// WALL_US runs from before the fork to the program's exit; CPU_US is user plus system time from wait4(2);
// HWM_KIB is the program's own peak resident set (VmHWM, read while it stops at its exit under ptrace).
// ru_maxrss is not used: the kernel folds the forked parent's resident set into it at execve, so it would
// count this helper as well.

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long long microsecondsOf(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

long long nowMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// VmHWM of a process, in KiB, or -1.
long peakResidentKib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

int die(const char* what) {
  std::fprintf(stderr, "wirepeek-measure: %s: %s\n", what, std::strerror(errno));
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: wirepeek-measure OUT -- PROGRAM [ARGS...]\n");
    return 125;
  }
  const long long start = nowMicroseconds();
  const pid_t pid = fork();
  if (pid < 0) return die("fork");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    close(in);
    close(out);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execvp(argv[3], argv + 3);
    _exit(127);
  }

  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return die("waitpid");
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr, "wirepeek-measure: %s did not start\n", argv[3]);
    return 126;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);

  long long end = 0;
  long hwm = -1;
  rusage usage{};
  for (;;) {
    if (wait4(pid, &status, 0, &usage) != pid) return die("wait4");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      end = nowMicroseconds();
      hwm = peakResidentKib(pid);
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      pass = WSTOPSIG(status);  // a signal for the program: hand it on
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(pass)));
  }
  if (end == 0) end = nowMicroseconds();
  const long long user = microsecondsOf(usage.ru_utime);
  const long long sys = microsecondsOf(usage.ru_stime);
  std::printf("%lld %lld %lld %lld %ld %d\n", end - start, user + sys, user, sys, hwm,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
