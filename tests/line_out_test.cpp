// Line output over a fake write(2) and a real pipe: interrupted and short writes, other errors, a reader gone.

#include "platform/line_out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace wirepeek {
namespace {

// A write(2) that plays back scripted results: a positive number accepts at most that many bytes, a
// negative one fails with that errno.
struct ScriptedWrite {
  static inline std::vector<long> script;
  static inline std::string written;
  static inline int calls = 0;

  static ssize_t call(int /*fd*/, const void* buf, size_t count) {
    const long step = calls < static_cast<int>(script.size()) ? script[static_cast<std::size_t>(calls)] : 1 << 20;
    ++calls;
    if (step < 0) {
      errno = static_cast<int>(-step);
      return -1;
    }
    const std::size_t n = std::min(count, static_cast<std::size_t>(step));
    written.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
};

TEST(WriteAll, RetriesInterruptionsAndShortWritesAndStopsOnOtherErrors) {
  struct Case {
    const char* what;
    std::vector<long> script;
    int err;
    std::string written;
    int calls;
  };
  const std::string line = "Interface: eth0 52:54:00:12:34:56\n";
  const Case cases[] = {
      {"one write for the whole line", {}, 0, line, 1},
      {"EINTR before anything was written", {-EINTR, -EINTR}, 0, line, 3},
      {"short writes go on with the rest", {5, 1, -EINTR, 10}, 0, line, 5},
      {"a closed pipe drops the rest", {-EPIPE}, EPIPE, "", 1},
      {"a full device after part of the line", {11, -ENOSPC}, ENOSPC, line.substr(0, 11), 2},
      {"no progress is a failure, not a spin", {0}, EIO, "", 1},
  };
  for (const auto& c : cases) {
    ScriptedWrite::script = c.script;
    ScriptedWrite::written.clear();
    ScriptedWrite::calls = 0;
    EXPECT_EQ(writeAll(1, line, ScriptedWrite::call), c.err) << c.what;
    EXPECT_EQ(ScriptedWrite::written, c.written) << c.what;
    EXPECT_EQ(ScriptedWrite::calls, c.calls) << c.what;
  }
}

TEST(WriteAll, ThroughARealPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(writeAll(p[1], "Got fd 3\n"), 0);
  EXPECT_EQ(writeAll(p[1], "Interface: lo \n"), 0);
  close(p[1]);
  char buf[64];
  const ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), "Got fd 3\nInterface: lo \n");
}

TEST(WriteAll, AClosedReaderIsAnErrorValue) {
  // With SIGPIPE ignored, as the command has it, a gone reader is EPIPE and nothing more.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  EXPECT_EQ(writeAll(p[1], "Got fd 3\n"), EPIPE);
  close(p[1]);
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace wirepeek
