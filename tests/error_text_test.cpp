#include "platform/error_text.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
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

// The C library's description of e in the C locale (this program never calls setlocale), lower-cased;
// empty where the C library has no name for e.
std::string cLibraryText(int e) {
  if (strerrorname_np(e) == nullptr) return {};
  std::string text = std::strerror(e);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every row against the C library's own text, by the error's name: the table is keyed by names, so on an
// architecture that numbers the errors otherwise (MIPS, Alpha) the name's number must give the text.
// Every error the C library names up to the table's largest number has a row, but for those left out on
// purpose, which read "errno N"; past that number a newer C library's errors are the table's rule too.
TEST(ErrorText, EveryNamedRowByItsName) {
  const std::set<std::string_view> leftOut = {
      "EHWPOISON",  // a memory fault the kernel reports to the process, never a socket's or netlink's
  };
  constexpr int kLastErrno = 4095;  // MAX_ERRNO
  int largest = 0;
  for (int e = 0; e <= kLastErrno; ++e) {
    if (!errorText(e).empty()) largest = e;
  }
  int rows = 0;
  for (int e = 1; e <= largest; ++e) {  // 0 is no error
    const char* const name = strerrorname_np(e);
    const std::string label = (name != nullptr ? name : "no name") + std::string(" (") + std::to_string(e) + ")";
    if (const std::string_view text = errorText(e); !text.empty()) {
      ++rows;
      EXPECT_EQ(text, cLibraryText(e)) << label;
    } else if (name != nullptr) {
      EXPECT_TRUE(leftOut.contains(name)) << label << " has no row; the C library reads \"" << cLibraryText(e) << '"';
      EXPECT_EQ(describe(e), "errno " + std::to_string(e)) << label;
    }
  }
  EXPECT_GE(rows, 130);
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
