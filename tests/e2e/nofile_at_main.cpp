// nofile-at-main: a library to preload (LD_PRELOAD) into a dynamically linked program, so that the
// descriptor limit given in NOFILE_AT_MAIN takes hold after the loader has opened every library and
// before main runs. `ulimit -n` in the shell cannot test such a program's own handling of the limit:
// the loader needs descriptors of its own and the process dies before main. Dies with status 125 when
// the variable is not a number or the limit cannot be set, so that a test never runs without it.

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

[[noreturn]] void die(std::string_view why) {
  const std::string_view prefix = "nofile-at-main: ";
  // Best effort: the process ends here whatever becomes of the message.
  for (const std::string_view part : {prefix, why, std::string_view("\n")}) {
    if (write(2, part.data(), part.size()) < 0) break;
  }
  _exit(125);
}

__attribute__((constructor)) void limitDescriptors() {
  const char* text = std::getenv("NOFILE_AT_MAIN");
  if (text == nullptr) die("NOFILE_AT_MAIN is not set");
  const std::string_view s(text);
  rlim_t limit = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), limit);
  if (ec != std::errc{} || end != s.data() + s.size()) die("NOFILE_AT_MAIN is not a number");
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) die(std::strerror(errno));
  r.rlim_cur = limit;
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) die(std::strerror(errno));
  // The variable is for this program alone, not for anything it runs.
  (void)unsetenv("NOFILE_AT_MAIN");
}

}  // namespace
