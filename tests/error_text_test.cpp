/*
 * Checks the lower-case English texts given to errno values, and the "errno N" form used for a
 * number that has no text. errorText is called directly and is expected to give an empty result
 * where there is no text; errorDescription is reached through a small helper and is expected to
 * give the text or, failing that, the number. Two tests compare tables of named errors with exact
 * wording, one compares alias names, one feeds in numbers without a text, and the last sweeps a
 * whole range without naming any error. The tests share no state and can run in any order. A
 * change of wording must be made in the expected tables too.
 */
#include "platform/error_text.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <climits>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace wirepeek {
namespace {

// Joins the two steps an errorDescription caller needs: providing the scratch object and taking
// the result while that object still exists.
std::string describe(int e) {
  ErrnoText scratch;
  // The characters are copied into a std::string before scratch is destroyed at the return, so a
  // test can keep or compare the result with no thought for scratch's lifetime.
  return std::string(errorDescription(e, scratch));
}

// The rows as x86-64 numbers them, every one that has a text; 0, 41 and 58 have none. Each is held by its
// name: on an architecture that numbers the errors otherwise (MIPS, Alpha) the name's own number must
// give the text, and on x86-64 the number must be the row's as well.
TEST(ErrorText, EveryNamedRowByItsName) {
  struct Row {
    // Compared with the macro on x86-64 only; elsewhere it is just the label that tells which row
    // failed.
    int x86_64;
    // The macro's value on the architecture being built for, and the number that is looked up.
    int here;
    const char* text;
  };
  const Row rows[] = {
      {1, EPERM, "operation not permitted"},
      {2, ENOENT, "no such file or directory"},
      {3, ESRCH, "no such process"},
      {4, EINTR, "interrupted system call"},
      {5, EIO, "input/output error"},
      {6, ENXIO, "no such device or address"},
      {7, E2BIG, "argument list too long"},
      {8, ENOEXEC, "exec format error"},
      {9, EBADF, "bad file descriptor"},
      {10, ECHILD, "no child processes"},
      {11, EAGAIN, "resource temporarily unavailable"},
      {12, ENOMEM, "cannot allocate memory"},
      {13, EACCES, "permission denied"},
      {14, EFAULT, "bad address"},
      {15, ENOTBLK, "block device required"},
      {16, EBUSY, "device or resource busy"},
      {17, EEXIST, "file exists"},
      {18, EXDEV, "invalid cross-device link"},
      {19, ENODEV, "no such device"},
      {20, ENOTDIR, "not a directory"},
      {21, EISDIR, "is a directory"},
      {22, EINVAL, "invalid argument"},
      {23, ENFILE, "too many open files in system"},
      {24, EMFILE, "too many open files"},
      {25, ENOTTY, "inappropriate ioctl for device"},
      {26, ETXTBSY, "text file busy"},
      {27, EFBIG, "file too large"},
      {28, ENOSPC, "no space left on device"},
      {29, ESPIPE, "illegal seek"},
      {30, EROFS, "read-only file system"},
      {31, EMLINK, "too many links"},
      {32, EPIPE, "broken pipe"},
      {33, EDOM, "numerical argument out of domain"},
      {34, ERANGE, "numerical result out of range"},
      {35, EDEADLK, "resource deadlock avoided"},
      {36, ENAMETOOLONG, "file name too long"},
      {37, ENOLCK, "no locks available"},
      {38, ENOSYS, "function not implemented"},
      {39, ENOTEMPTY, "directory not empty"},
      {40, ELOOP, "too many levels of symbolic links"},
      {42, ENOMSG, "no message of desired type"},
      {43, EIDRM, "identifier removed"},
      {44, ECHRNG, "channel number out of range"},
      {45, EL2NSYNC, "level 2 not synchronized"},
      {46, EL3HLT, "level 3 halted"},
      {47, EL3RST, "level 3 reset"},
      {48, ELNRNG, "link number out of range"},
      {49, EUNATCH, "protocol driver not attached"},
      {50, ENOCSI, "no csi structure available"},
      {51, EL2HLT, "level 2 halted"},
      {52, EBADE, "invalid exchange"},
      {53, EBADR, "invalid request descriptor"},
      {54, EXFULL, "exchange full"},
      {55, ENOANO, "no anode"},
      {56, EBADRQC, "invalid request code"},
      {57, EBADSLT, "invalid slot"},
      {59, EBFONT, "bad font file format"},
      {60, ENOSTR, "device not a stream"},
      {61, ENODATA, "no data available"},
      {62, ETIME, "timer expired"},
      {63, ENOSR, "out of streams resources"},
      {64, ENONET, "machine is not on the network"},
      {65, ENOPKG, "package not installed"},
      {66, EREMOTE, "object is remote"},
      {67, ENOLINK, "link has been severed"},
      {68, EADV, "advertise error"},
      {69, ESRMNT, "srmount error"},
      {70, ECOMM, "communication error on send"},
      {71, EPROTO, "protocol error"},
      {72, EMULTIHOP, "multihop attempted"},
      {73, EDOTDOT, "rfs specific error"},
      {74, EBADMSG, "bad message"},
      {75, EOVERFLOW, "value too large for defined data type"},
      {76, ENOTUNIQ, "name not unique on network"},
      {77, EBADFD, "file descriptor in bad state"},
      {78, EREMCHG, "remote address changed"},
      {79, ELIBACC, "can not access a needed shared library"},
      {80, ELIBBAD, "accessing a corrupted shared library"},
      {81, ELIBSCN, ".lib section in a.out corrupted"},
      {82, ELIBMAX, "attempting to link in too many shared libraries"},
      {83, ELIBEXEC, "cannot exec a shared library directly"},
      {84, EILSEQ, "invalid or incomplete multibyte or wide character"},
      {85, ERESTART, "interrupted system call should be restarted"},
      {86, ESTRPIPE, "streams pipe error"},
      {87, EUSERS, "too many users"},
      {88, ENOTSOCK, "socket operation on non-socket"},
      {89, EDESTADDRREQ, "destination address required"},
      {90, EMSGSIZE, "message too long"},
      {91, EPROTOTYPE, "protocol wrong type for socket"},
      {92, ENOPROTOOPT, "protocol not available"},
      {93, EPROTONOSUPPORT, "protocol not supported"},
      {94, ESOCKTNOSUPPORT, "socket type not supported"},
      {95, EOPNOTSUPP, "operation not supported"},
      {96, EPFNOSUPPORT, "protocol family not supported"},
      {97, EAFNOSUPPORT, "address family not supported by protocol"},
      {98, EADDRINUSE, "address already in use"},
      {99, EADDRNOTAVAIL, "cannot assign requested address"},
      {100, ENETDOWN, "network is down"},
      {101, ENETUNREACH, "network is unreachable"},
      {102, ENETRESET, "network dropped connection on reset"},
      {103, ECONNABORTED, "software caused connection abort"},
      {104, ECONNRESET, "connection reset by peer"},
      {105, ENOBUFS, "no buffer space available"},
      {106, EISCONN, "transport endpoint is already connected"},
      {107, ENOTCONN, "transport endpoint is not connected"},
      {108, ESHUTDOWN, "cannot send after transport endpoint shutdown"},
      {109, ETOOMANYREFS, "too many references: cannot splice"},
      {110, ETIMEDOUT, "connection timed out"},
      {111, ECONNREFUSED, "connection refused"},
      {112, EHOSTDOWN, "host is down"},
      {113, EHOSTUNREACH, "no route to host"},
      {114, EALREADY, "operation already in progress"},
      {115, EINPROGRESS, "operation now in progress"},
      {116, ESTALE, "stale file handle"},
      {117, EUCLEAN, "structure needs cleaning"},
      {118, ENOTNAM, "not a xenix named type file"},
      {119, ENAVAIL, "no xenix semaphores available"},
      {120, EISNAM, "is a named type file"},
      {121, EREMOTEIO, "remote i/o error"},
      {122, EDQUOT, "disk quota exceeded"},
      {123, ENOMEDIUM, "no medium found"},
      {124, EMEDIUMTYPE, "wrong medium type"},
      {125, ECANCELED, "operation canceled"},
      {126, ENOKEY, "required key not available"},
      {127, EKEYEXPIRED, "key has expired"},
      {128, EKEYREVOKED, "key has been revoked"},
      {129, EKEYREJECTED, "key was rejected by service"},
      {130, EOWNERDEAD, "owner died"},
      {131, ENOTRECOVERABLE, "state not recoverable"},
      {132, ERFKILL, "operation not possible due to rf-kill"},
  };
  // The numbers 1 to 132 less the two gaps, 41 and 58, make 130. The loop below can only check
  // rows that are present, so without this count a deleted row would go unnoticed.
  ASSERT_EQ(std::size(rows), 130U);
  for (const Row& row : rows) {
    // Compares characters, not pointers, so the wording must match exactly.
    EXPECT_EQ(errorText(row.here), row.text) << row.x86_64;
#if defined(__x86_64__)
    // Guards the table itself: a row whose number and name have drifted apart fails here even when
    // its text is right.
    EXPECT_EQ(row.here, row.x86_64) << row.text;
#endif
  }
}

// Names that stand for another error on some architectures and are errors of their own on others.
TEST(ErrorText, AliasesTakeTheTextOfTheErrorTheyStandFor) {
  // On x86-64 both names are the same number, so this and the next two checks can fail only where
  // an alias has a number of its own.
  EXPECT_EQ(errorText(EWOULDBLOCK), errorText(EAGAIN));
  EXPECT_EQ(errorText(ENOTSUP), errorText(EOPNOTSUPP));
  EXPECT_EQ(errorText(EDEADLOCK), errorText(EDEADLK));
  // Two empty texts would also compare equal, so the line above would pass if neither name had a
  // text. This rules that out.
  EXPECT_FALSE(errorText(EDEADLOCK).empty());
}

// Takes each error through both functions: when a text exists, the description must be that text
// alone, with no number added.
TEST(ErrorText, TheRowsAnOperatorMeets) {
  const std::pair<int, const char*> rows[] = {
      {EPERM, "operation not permitted"},
      {ENOMEM, "cannot allocate memory"},
      {EACCES, "permission denied"},
      {EINVAL, "invalid argument"},
      {ENFILE, "too many open files in system"},
      {EMFILE, "too many open files"},
      {EPROTONOSUPPORT, "protocol not supported"},
      {ESOCKTNOSUPPORT, "socket type not supported"},
      {EAFNOSUPPORT, "address family not supported by protocol"},
      {ENOBUFS, "no buffer space available"},
  };
  // Whole texts are compared, so near twins cannot be swapped: ENFILE's differs from EMFILE's only
  // by the ending "in system".
  for (const auto& [e, text] : rows) {
    EXPECT_EQ(errorText(e), text) << e;
    EXPECT_EQ(describe(e), text) << e;
  }
}

// Covers zero, negative numbers, both ends of int, and 4096, one above the kernel's highest error
// number. INT_MIN gives the longest result an int can produce, 6 characters of "errno " and 11 of
// number, 17 in all; it also has no positive counterpart in int, so formatting that negates the
// value first would overflow.
TEST(ErrorText, NumbersWithoutATextGiveTheirNumber) {
  // A vector, not an array, because x86-64 adds four rows to these five. Those four stay
  // conditional since another architecture may give the same numbers to errors that do have a
  // text.
  std::vector<std::pair<int, const char*>> rows = {
      {0, "errno 0"},   {4096, "errno 4096"},           {INT_MAX, "errno 2147483647"},
      {-1, "errno -1"}, {INT_MIN, "errno -2147483648"},
  };
#if defined(__x86_64__)
  // The design's gaps, and EHWPOISON, which it gives no text.
  rows.insert(rows.end(), {{41, "errno 41"}, {58, "errno 58"}, {133, "errno 133"}, {134, "errno 134"}});
#endif
  for (const auto& [e, text] : rows) {
    // Emptiness is how errorText reports that it has no text; the number must come from
    // errorDescription alone.
    EXPECT_TRUE(errorText(e).empty()) << e;
    EXPECT_EQ(describe(e), text) << e;
  }
}

// Finds texts by number instead of by name, so it also reaches any that the tables above do not
// list.
TEST(ErrorText, EveryTextIsLowerCaseAndTrimmed) {
  int texts = 0;
  // Goes far beyond 132 because some architectures number errors higher: MIPS has EDQUOT at 1133.
  for (int e = 0; e <= 4096; ++e) {
    const std::string_view text = errorText(e);
    // Also keeps front() and back() below from being called on an empty view, which is undefined.
    if (text.empty()) continue;
    ++texts;
    EXPECT_EQ(describe(e), text) << e;
    // Only the ASCII capitals are ruled out, whatever the locale; digits and punctuation pass, as
    // in "level 2 halted" or "remote i/o error".
    for (const char c : text) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e << ": " << text;
    EXPECT_NE(text.front(), ' ') << e;
    EXPECT_NE(text.back(), ' ') << e;
  }
  // One number for each named error, on every architecture (EDEADLOCK is one of its own on some).
  EXPECT_GE(texts, 130);
  // With EDEADLOCK equal to EDEADLK the count is 130, and with a number of its own 131. A count of
  // 132 would mean that some number outside the named errors has been given a text.
  EXPECT_LE(texts, 131);
}

}  // namespace
}  // namespace wirepeek
