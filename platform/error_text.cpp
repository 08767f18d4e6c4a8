// The built-in error descriptions, each keyed by its error's name, so that every architecture's numbers
// (MIPS and Alpha number them otherwise than x86-64, MIPS beyond 1000) get their own text.
#include "error_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>

namespace wirepeek {
namespace {

// Turns an errno value into a short English description with no call into the C library's message
// tables. A list of error names and texts is expanded at compile time into an array indexed by
// error number, so a lookup at run time is one bounds check and one load. errorText gives the
// table's text or an empty view, and errorDescription builds on it, writing "errno N" into the
// caller's buffer when the table has nothing. The compile-time checks between list and lookup make
// a build fail when two names clash on one number or the bounds are wrong.
struct Named {
  // Becomes an array index below, so it has to be a non-negative constant.
  int number;
  // Views a string literal, which lives as long as the program, so copies of the view can be
  // handed out freely.
  std::string_view text;
};

// Built in rather than taken from strerror(3), whose text depends on the C library and the locale. In
// x86-64's order; a number with no name here has no description of its own.
constexpr auto kNamed = std::to_array<Named>({
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {ESRCH, "no such process"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "no such device or address"},
    {E2BIG, "argument list too long"},
    {ENOEXEC, "exec format error"},
    {EBADF, "bad file descriptor"},
    {ECHILD, "no child processes"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {ENOTBLK, "block device required"},
    {EBUSY, "device or resource busy"},
    {EEXIST, "file exists"},
    {EXDEV, "invalid cross-device link"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ENOTTY, "inappropriate ioctl for device"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on device"},
    {ESPIPE, "illegal seek"},
    {EROFS, "read-only file system"},
    {EMLINK, "too many links"},
    {EPIPE, "broken pipe"},
    {EDOM, "numerical argument out of domain"},
    {ERANGE, "numerical result out of range"},
    {EDEADLK, "resource deadlock avoided"},
    {ENAMETOOLONG, "file name too long"},
    {ENOLCK, "no locks available"},
    {ENOSYS, "function not implemented"},
    {ENOTEMPTY, "directory not empty"},
    {ELOOP, "too many levels of symbolic links"},
    {ENOMSG, "no message of desired type"},
    {EIDRM, "identifier removed"},
    {ECHRNG, "channel number out of range"},
    {EL2NSYNC, "level 2 not synchronized"},
    {EL3HLT, "level 3 halted"},
    {EL3RST, "level 3 reset"},
    {ELNRNG, "link number out of range"},
    {EUNATCH, "protocol driver not attached"},
    {ENOCSI, "no csi structure available"},
    {EL2HLT, "level 2 halted"},
    {EBADE, "invalid exchange"},
    {EBADR, "invalid request descriptor"},
    {EXFULL, "exchange full"},
    {ENOANO, "no anode"},
    {EBADRQC, "invalid request code"},
    {EBADSLT, "invalid slot"},
    {EBFONT, "bad font file format"},
    {ENOSTR, "device not a stream"},
    {ENODATA, "no data available"},
    {ETIME, "timer expired"},
    {ENOSR, "out of streams resources"},
    {ENONET, "machine is not on the network"},
    {ENOPKG, "package not installed"},
    {EREMOTE, "object is remote"},
    {ENOLINK, "link has been severed"},
    {EADV, "advertise error"},
    {ESRMNT, "srmount error"},
    {ECOMM, "communication error on send"},
    {EPROTO, "protocol error"},
    {EMULTIHOP, "multihop attempted"},
    {EDOTDOT, "rfs specific error"},
    {EBADMSG, "bad message"},
    {EOVERFLOW, "value too large for defined data type"},
    {ENOTUNIQ, "name not unique on network"},
    {EBADFD, "file descriptor in bad state"},
    {EREMCHG, "remote address changed"},
    {ELIBACC, "can not access a needed shared library"},
    {ELIBBAD, "accessing a corrupted shared library"},
    {ELIBSCN, ".lib section in a.out corrupted"},
    {ELIBMAX, "attempting to link in too many shared libraries"},
    {ELIBEXEC, "cannot exec a shared library directly"},
    {EILSEQ, "invalid or incomplete multibyte or wide character"},
    {ERESTART, "interrupted system call should be restarted"},
    {ESTRPIPE, "streams pipe error"},
    {EUSERS, "too many users"},
    {ENOTSOCK, "socket operation on non-socket"},
    {EDESTADDRREQ, "destination address required"},
    {EMSGSIZE, "message too long"},
    {EPROTOTYPE, "protocol wrong type for socket"},
    {ENOPROTOOPT, "protocol not available"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {ESOCKTNOSUPPORT, "socket type not supported"},
    {EOPNOTSUPP, "operation not supported"},
    {EPFNOSUPPORT, "protocol family not supported"},
    {EAFNOSUPPORT, "address family not supported by protocol"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "cannot assign requested address"},
    {ENETDOWN, "network is down"},
    {ENETUNREACH, "network is unreachable"},
    {ENETRESET, "network dropped connection on reset"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNRESET, "connection reset by peer"},
    {ENOBUFS, "no buffer space available"},
    {EISCONN, "transport endpoint is already connected"},
    {ENOTCONN, "transport endpoint is not connected"},
    {ESHUTDOWN, "cannot send after transport endpoint shutdown"},
    {ETOOMANYREFS, "too many references: cannot splice"},
    {ETIMEDOUT, "connection timed out"},
    {ECONNREFUSED, "connection refused"},
    {EHOSTDOWN, "host is down"},
    {EHOSTUNREACH, "no route to host"},
    {EALREADY, "operation already in progress"},
    {EINPROGRESS, "operation now in progress"},
    {ESTALE, "stale file handle"},
    {EUCLEAN, "structure needs cleaning"},
    {ENOTNAM, "not a xenix named type file"},
    {ENAVAIL, "no xenix semaphores available"},
    {EISNAM, "is a named type file"},
    {EREMOTEIO, "remote i/o error"},
    {EDQUOT, "disk quota exceeded"},
    {ENOMEDIUM, "no medium found"},
    {EMEDIUMTYPE, "wrong medium type"},
    {ECANCELED, "operation canceled"},
    {ENOKEY, "required key not available"},
    {EKEYEXPIRED, "key has expired"},
    {EKEYREVOKED, "key has been revoked"},
    {EKEYREJECTED, "key was rejected by service"},
    {EOWNERDEAD, "owner died"},
    {ENOTRECOVERABLE, "state not recoverable"},
    {ERFKILL, "operation not possible due to rf-kill"},
    // Other names for some of the above, equal to them on most architectures: where one is not, its
    // number gets the text of the error it stands for.
    {EWOULDBLOCK, "resource temporarily unavailable"},  // EAGAIN
    {EDEADLOCK, "resource deadlock avoided"},           // EDEADLK
    {ENOTSUP, "operation not supported"},               // EOPNOTSUPP
});

// Searched for rather than taken from the last entry, because the list is not in ascending order
// on every architecture and ends with aliases: on x86-64 the largest is ERFKILL, 132, while the
// last entry, ENOTSUP, is 95. It has to be a constant because it sizes the lookup array.
constexpr int kLargest = std::max_element(kNamed.begin(), kNamed.end(), [](const Named& a, const Named& b) {
                           return a.number < b.number;
                         })->number;

// Two names that share a number must mean one error.
constexpr bool aliasesAgree() {
  // Compares every pair, each entry with itself included, which passes trivially. The quadratic
  // cost falls on the compiler alone.
  for (const Named& a : kNamed) {
    for (const Named& b : kNamed) {
      // Texts are compared by content, not by pointer. On x86-64 EAGAIN and EWOULDBLOCK are both
      // 11 and carry the same words, so they pass; a different wording for one of them would stop
      // the build.
      if (a.number == b.number && a.text != b.text) return false;
    }
  }
  return true;
}
static_assert(aliasesAgree(), "two errors of this architecture share a number");

// Indexed by this architecture's error numbers.
constexpr auto kErrorTexts = [] {
  // One slot more than the largest number, so that kLargest itself is a valid index: 133 slots for
  // 132. Slots start as empty views, and those no name fills, such as 0 and, on x86-64, 41, stay
  // empty to mean "no text".
  std::array<std::string_view, static_cast<std::size_t>(kLargest) + 1> texts{};
  // An alias writes its slot a second time. The check above makes both writes equal, so the order
  // of the list does not affect the result.
  for (const Named& n : kNamed) texts[static_cast<std::size_t>(n.number)] = n.text;
  return texts;
}();

// Kept constexpr so that the assertion below can run the very lookup that errorText uses.
constexpr std::string_view textOf(int e) noexcept {
  // Numbers outside the table get the same empty answer as gaps inside it, so callers have one
  // case to test. The sign is tested before the cast to an unsigned type.
  if (e < 0 || static_cast<std::size_t>(e) >= kErrorTexts.size()) return {};
  return kErrorTexts[static_cast<std::size_t>(e)];
}
// A read past the table reads what lies beyond it, often zeros, which look like "no text": evaluated
// here, it does not compile.
static_assert(textOf(-1).empty() && !textOf(kLargest).empty() && textOf(kLargest + 1).empty());

}  // namespace

// The view refers to static storage and stays valid after the call; an empty one means the number
// has no text here.
std::string_view errorText(int e) noexcept {
  return textOf(e);
}

// The result views either a literal or scratch, so scratch must outlive the use of it and must not
// be reused meanwhile. It is not NUL-terminated: take its length from the view.
std::string_view errorDescription(int e, ErrnoText& scratch) noexcept {
  // When a text is found, scratch is left untouched.
  if (const std::string_view text = errorText(e); !text.empty()) return text;
  constexpr std::string_view prefix = "errno ";
  char* const first = scratch.data();
  char* const last = first + scratch.size();
  // copy returns the number of characters copied, 6 here, so p points just past the prefix, where
  // the digits go.
  char* p = prefix.copy(first, prefix.size()) + first;
  p = std::to_chars(p, last, e).ptr;  // scratch holds any int, so this cannot fail
  // The length comes from where to_chars stopped: for 4095, 6 prefix characters and 4 digits give
  // the 10 of "errno 4095". A negative number keeps its minus sign, and 0 gives "errno 0".
  return {first, static_cast<std::size_t>(p - first)};
}

}  // namespace wirepeek
