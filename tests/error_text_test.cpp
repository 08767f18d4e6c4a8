#include "platform/error_text.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <climits>
#include <string>

namespace wirepeek {
namespace {

std::string describe(int e) {
  ErrnoText scratch;
  return std::string(errorDescription(e, scratch));
}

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
  for (const auto& [e, text] : rows) {
    EXPECT_EQ(errorText(e), text) << e;
    EXPECT_EQ(describe(e), text) << e;
  }
}

TEST(ErrorText, NumbersWithoutATextGiveTheirNumber) {
  const std::pair<int, const char*> rows[] = {
      {0, "errno 0"},
      {41, "errno 41"},
      {58, "errno 58"},
      {133, "errno 133"},
      {134, "errno 134"},
      {4096, "errno 4096"},
      {INT_MAX, "errno 2147483647"},
      {-1, "errno -1"},
      {INT_MIN, "errno -2147483648"},
  };
  for (const auto& [e, text] : rows) {
    EXPECT_TRUE(errorText(e).empty()) << e;
    EXPECT_EQ(describe(e), text) << e;
  }
}

TEST(ErrorText, EveryOtherRowHasALowerCaseText) {
  for (int e = 1; e <= 132; ++e) {
    const std::string_view text = errorText(e);
    if (e == 41 || e == 58) continue;
    EXPECT_FALSE(text.empty()) << e;
    for (const char c : text) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e << ": " << text;
    EXPECT_NE(text.front(), ' ') << e;
    EXPECT_NE(text.back(), ' ') << e;
  }
}

}  // namespace
}  // namespace wirepeek
