// wirepeek-measure: runs a program once and prints what it cost, for bench/scale.sh.
//
//   wirepeek-measure OUT -- PROGRAM [ARGS...]
//
// PROGRAM runs with standard input from /dev/null and standard output into the file OUT. One line goes to
// standard output:
//   WALL_US CPU_US USER_US SYS_US HWM_KIB STATUS MINOR_FAULTS
// WALL_US runs from before the fork to the program's exit; CPU_US is user plus system time from wait4(2);
// HWM_KIB is the program's own peak resident set (VmHWM, read while it stops at its exit under ptrace);
// MINOR_FAULTS is wait4's count, which takes in the few of the forked child before its execve, the same
// for every program.
// ru_maxrss is not used: the kernel folds the forked parent's resident set into it at execve, so it would
// count this helper as well.

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

namespace {

long long microsecondsOf(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

long long nowMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The number in a /proc status line such as "VmHWM:\t    1288 kB", or -1 if line is not that field.
long statusKib(std::string_view line, std::string_view field) {
  if (!line.starts_with(field)) return -1;
  line.remove_prefix(field.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  long kib = -1;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
  if (ec != std::errc{} || kib < 0) return -1;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()));
  return line.starts_with(" kB") ? kib : -1;
}

// VmHWM of a process, in KiB, or -1.
long peakResidentKib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  long kib = -1;
  std::array<char, 256> line{};
  while (kib < 0 && std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr)
    kib = statusKib(line.data(), "VmHWM:");
  (void)std::fclose(f);  // opened for reading: nothing is lost if closing fails
  return kib;
}

// ptrace(2) through the system call itself, whose data argument is the long it is: a signal number or
// option bits, passed without making a pointer of them for the glibc wrapper's variadic void*.
long ptraceWith(int request, pid_t pid, long data) {
  return syscall(SYS_ptrace, static_cast<long>(request), static_cast<long>(pid), 0L, data);
}

int die(const char* what) {
  (void)std::fprintf(stderr, "wirepeek-measure: %s: %s\n", what, std::strerror(errno));
  return 125;
}

// The forked child: standard input from /dev/null, standard output into out, traced, then the program.
[[noreturn]] void runTraced(const char* out, char** program) {
  const int in = open("/dev/null", O_RDONLY);
  const int to = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || to < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0) _exit(126);
  // Started with 0 or 1 closed, open() hands out that number: it is then in place already (or, for `in`
  // as 1, replaced by the second dup2), and closing it would undo the redirection.
  if (in > 1) close(in);
  if (to > 1) close(to);
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
  execvp(program[0], program);
  _exit(127);
}

struct Run {
  long long end = 0;  // when it stopped at its exit
  long hwm = -1;
  int status = 0;
  rusage usage{};
};

// Lets the stopped, traced child run to its end, reading its peak resident set at the exit stop.
// Returns 0, or this helper's exit status after saying why.
int traceToEnd(pid_t pid, Run& run) {
  // Without the exit stop there is no peak resident set to read: give up rather than report none.
  if (ptraceWith(PTRACE_SETOPTIONS, pid, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
    const int err = die("ptrace(PTRACE_SETOPTIONS)");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return err;
  }
  long pass = 0;
  for (;;) {
    // ESRCH: a SIGKILL took it out of the stop; the next wait4 reports its end.
    if (ptraceWith(PTRACE_CONT, pid, pass) != 0 && errno != ESRCH) return die("ptrace(PTRACE_CONT)");
    if (wait4(pid, &run.status, 0, &run.usage) != pid) return die("wait4");
    if (WIFEXITED(run.status) || WIFSIGNALED(run.status)) return 0;
    pass = 0;
    if (run.status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.end = nowMicroseconds();
      run.hwm = peakResidentKib(pid);
    } else if (WIFSTOPPED(run.status) && WSTOPSIG(run.status) != SIGTRAP) {
      pass = WSTOPSIG(run.status);  // a signal for the program: hand it on
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    (void)std::fprintf(stderr, "usage: wirepeek-measure OUT -- PROGRAM [ARGS...]\n");
    return 125;
  }
  const long long start = nowMicroseconds();
  const pid_t pid = fork();
  if (pid < 0) return die("fork");
  if (pid == 0) runTraced(argv[1], argv + 3);

  Run run;
  if (waitpid(pid, &run.status, 0) != pid) return die("waitpid");
  if (!WIFSTOPPED(run.status)) {
    (void)std::fprintf(stderr, "wirepeek-measure: %s did not start\n", argv[3]);
    return 126;
  }
  if (const int err = traceToEnd(pid, run); err != 0) return err;
  if (run.hwm < 0) {
    (void)std::fprintf(stderr, "wirepeek-measure: no peak resident set of %s at its exit\n", argv[3]);
    return 125;
  }
  const long long user = microsecondsOf(run.usage.ru_utime);
  const long long sys = microsecondsOf(run.usage.ru_stime);
  const int status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
  if (std::printf("%lld %lld %lld %lld %ld %d %ld\n", run.end - start, user + sys, user, sys, run.hwm, status,
                  run.usage.ru_minflt) < 0 ||
      std::fflush(stdout) != 0)
    return die("standard output");
  return 0;
}
