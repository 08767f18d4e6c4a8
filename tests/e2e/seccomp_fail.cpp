// seccomp-fail: runs a program with chosen system calls made to fail, so that the end-to-end tests can
// reach the command's error paths without having to break the kernel for real.
//
//   seccomp-fail SYSCALL ARG0 ERRNO [SYSCALL ARG0 ERRNO ...] -- PROGRAM [ARGS...]
//
// Each rule makes SYSCALL (a name from the table below, or a number) fail with error number ERRNO
// whenever its first argument equals ARG0, or on every call when ARG0 is "any". Only the low 32 bits of
// the first argument are compared: the calls in the table take an int there (a domain or a descriptor),
// and the kernel ignores the upper half of the register for those. Every other call goes through.
// The filter stays in force across execve(2), which is why the program to test runs under it. It is
// built for the machine it runs on, whichever that is (another architecture's guest builds its own),
// and holds for that machine's system-call numbers only. Where the C library makes sockets through
// socketcall(2) (s390x), the call to name is socketcall and ARG0 its call number (SYS_SOCKET, 1): the
// filter cannot see the domain behind its pointer.
//
// Exit status: that of PROGRAM; 125 when the arguments are wrong or the filter cannot be installed,
// 126 when PROGRAM cannot be run, 127 when it is not found (as env(1) does).

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageStatus = 125;

struct NamedCall {
  std::string_view name;
  long number;
};

constexpr NamedCall kCalls[] = {
    {"socket", SYS_socket}, {"recvmsg", SYS_recvmsg}, {"recvfrom", SYS_recvfrom},
    {"sendto", SYS_sendto}, {"sendmsg", SYS_sendmsg}, {"getsockname", SYS_getsockname},
    {"bind", SYS_bind},     {"connect", SYS_connect}, {"write", SYS_write},
    {"close", SYS_close},   {"fcntl", SYS_fcntl},     {"setsockopt", SYS_setsockopt},
};

struct Rule {
  std::uint32_t call;
  bool anyArg;
  std::uint32_t arg0;
  std::uint16_t err;
};

[[noreturn]] void usage(const char* why) {
  (void)std::fprintf(stderr,
                     "seccomp-fail: %s\n"
                     "usage: seccomp-fail SYSCALL ARG0|any ERRNO [SYSCALL ARG0|any ERRNO ...] -- PROGRAM [ARGS...]\n",
                     why);
  std::exit(kUsageStatus);
}

template <typename T>
bool parseNumber(std::string_view text, T& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc{} && ptr == end && !text.empty();
}

std::uint32_t parseCall(std::string_view text) {
  for (const NamedCall& c : kCalls) {
    if (c.name == text) return static_cast<std::uint32_t>(c.number);
  }
#ifdef SYS_socketcall
  // How the C library makes sockets on some machines (s390x); others have no such call.
  if (text == "socketcall") return static_cast<std::uint32_t>(SYS_socketcall);
#endif
  std::uint32_t number = 0;
  if (!parseNumber(text, number)) usage("unknown system call name");
  return number;
}

Rule parseRule(std::string_view call, std::string_view arg0, std::string_view err) {
  Rule rule{parseCall(call), arg0 == "any", 0, 0};
  if (!rule.anyArg) {
    // A negative first argument is given as its 32-bit two's complement pattern.
    std::int64_t value = 0;
    if (!parseNumber(arg0, value) || value < INT32_MIN || value > UINT32_MAX) usage("bad ARG0");
    rule.arg0 = static_cast<std::uint32_t>(value);
  }
  // The kernel turns any larger value into 4095, so a larger one here would not mean what it says.
  unsigned value = 0;
  if (!parseNumber(err, value) || value < 1 || value > 4095) usage("ERRNO must be 1..4095");
  rule.err = static_cast<std::uint16_t>(value);
  return rule;
}

// The seccomp architecture of this very binary, from its own ELF header: what the kernel puts in
// seccomp_data.arch for its calls, and for those of a program of the same build that it execs.
bool ownAuditArch(std::uint32_t& arch) {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr header{};  // e_ident and e_machine sit at the same offsets in 32- and 64-bit headers
  const ssize_t got = ::read(fd, &header, sizeof header);
  (void)::close(fd);
  constexpr auto needed = static_cast<ssize_t>(offsetof(Elf64_Ehdr, e_machine) + sizeof header.e_machine);
  if (got < needed || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  arch = header.e_machine;
  if (header.e_ident[EI_CLASS] == ELFCLASS64) arch |= __AUDIT_ARCH_64BIT;
  if (header.e_ident[EI_DATA] == ELFDATA2LSB) arch |= __AUDIT_ARCH_LE;
  return true;
}

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) {
  return {code, 0, 0, k};
}
constexpr sock_filter jumpIfEqual(std::uint32_t k, std::uint8_t skipWhenTrue, std::uint8_t skipWhenFalse) {
  return {static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), skipWhenTrue, skipWhenFalse, k};
}
constexpr std::uint16_t kLoadWord = BPF_LD | BPF_W | BPF_ABS;
constexpr std::uint16_t kReturn = BPF_RET | BPF_K;

std::vector<sock_filter> buildFilter(const std::vector<Rule>& rules, std::uint32_t arch) {
  constexpr auto archOffset = static_cast<std::uint32_t>(offsetof(seccomp_data, arch));
  constexpr auto nrOffset = static_cast<std::uint32_t>(offsetof(seccomp_data, nr));
  // The low half of args[0]: its first word on a little-endian machine, its second on a big-endian one.
  constexpr auto arg0Offset = static_cast<std::uint32_t>(
      offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0));

  std::vector<sock_filter> program{
      // System call numbers mean something else under another ABI: refuse to guess.
      statement(kLoadWord, archOffset),
      jumpIfEqual(arch, 1, 0),
      statement(kReturn, SECCOMP_RET_KILL_PROCESS),
  };
  for (const Rule& rule : rules) {
    const sock_filter fail = statement(kReturn, SECCOMP_RET_ERRNO | rule.err);
    program.push_back(statement(kLoadWord, nrOffset));
    if (rule.anyArg) {
      program.push_back(jumpIfEqual(rule.call, 0, 1));
    } else {
      program.push_back(jumpIfEqual(rule.call, 0, 3));
      program.push_back(statement(kLoadWord, arg0Offset));
      program.push_back(jumpIfEqual(rule.arg0, 0, 1));
    }
    program.push_back(fail);
  }
  program.push_back(statement(kReturn, SECCOMP_RET_ALLOW));
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Rule> rules;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; i += 3) {
    if (i + 2 >= argc) usage("a rule needs SYSCALL, ARG0 and ERRNO");
    rules.push_back(parseRule(argv[i], argv[i + 1], argv[i + 2]));
  }
  if (rules.empty()) usage("no rule given");
  if (i >= argc || i + 1 >= argc) usage("no program given after --");
  char** const program = argv + i + 1;

  std::uint32_t arch = 0;
  if (!ownAuditArch(arch)) usage("cannot read this program's own ELF header");
  std::vector<sock_filter> filter = buildFilter(rules, arch);
  if (filter.size() > BPF_MAXINSNS) usage("too many rules");
  const sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};

  if (::prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0) {
    (void)std::fprintf(stderr, "seccomp-fail: PR_SET_NO_NEW_PRIVS: %s\n", std::strerror(errno));
    return kUsageStatus;
  }
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &prog) != 0) {
    (void)std::fprintf(stderr, "seccomp-fail: SECCOMP_SET_MODE_FILTER: %s\n", std::strerror(errno));
    return kUsageStatus;
  }
  ::execvp(program[0], program);
  const int err = errno;
  (void)std::fprintf(stderr, "seccomp-fail: %s: %s\n", program[0], std::strerror(err));
  return err == ENOENT ? 127 : 126;
}
