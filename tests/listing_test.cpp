// The report line's format: what a name and an address become, byte for byte, and the one buffer that
// every line is made in.
#include "listing.h"

#include "bench/allocation_count.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace wirepeek {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The line, which must lie within the buffer it was made in: a write past the buffer's end shows here,
// without the address sanitizer.
std::string lineOf(std::string_view name, const Bytes& address = {}) {
  std::string line;
  const std::string_view view = interfaceLine(line, name, address);
  EXPECT_TRUE(view.data() >= line.data() && view.data() + view.size() <= line.data() + line.size())
      << "the line of " << view.size() << " bytes runs past its buffer of " << line.size();
  return std::string(view);
}

std::string times(int n, std::string_view text) {
  std::string out;
  while (n-- > 0) out += text;
  return out;
}

// What each byte of a name becomes: printable ASCII and well-formed UTF-8 from U+00A0 up as they are,
// every other byte as \xHH, and the next byte read afresh.
TEST(InterfaceLine, NameBytes) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      // Names that must not change.
      {"ASCII", "eth0", "eth0"},
      {"space and tilde, the ends of printable ASCII", " !~", " !~"},
      {"no format, quoting, padding or truncation", "a%s b", "a%s b"},
      {"15 bytes", "abcdefghijklmno", "abcdefghijklmno"},
      {"a backslash", R"(back\slash)", R"(back\slash)"},
      {"the text of an escaped ESC", R"(\x1b)", R"(\x1b)"},
      {"empty", "", ""},
      {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"three-byte UTF-8",
       "\xe7\xbd\x91\xe5\x8d\xa1"
       "0",
       "\xe7\xbd\x91\xe5\x8d\xa1"
       "0"},
      {"U+00A0, the first after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
      {"U+07FF, U+0800, U+FFFF", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {"U+D7FF and U+E000, around the surrogates", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
      {"U+10000 and U+10FFFF, the ends of four bytes", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // C0 controls and DEL.
      {"ESC starting a colour", "\x1b[31mRED", R"(\x1b[31mRED)"},
      {"NUL", std::string("\0a", 2), R"(\x00a)"},
      {"tab, line feed, return, 0x1f", "\t\n\r\x1f", R"(\x09\x0a\x0d\x1f)"},
      {"DEL as the only control byte", "del\x7f", R"(del\x7f)"},
      {"^A and DEL", "\x01x\x7f", R"(\x01x\x7f)"},
      // C1 controls: both bytes.
      {"U+009B, CSI in one character",
       "\xc2\x9b"
       "31m",
       R"(\xc2\x9b31m)"},
      {"U+0080 and U+009F, the ends of C1", "\xc2\x80\xc2\x9f", R"(\xc2\x80\xc2\x9f)"},
      // Bytes outside a well-formed sequence.
      {"Latin-1", "hi\xff", R"(hi\xff)"},
      {"a lone 0x9b, CSI to an 8-bit terminal",
       "a\x9b"
       "b",
       R"(a\x9bb)"},
      {"a stray continuation byte", "\x80z", R"(\x80z)"},
      {"a sequence cut by the end", "x\xe2\x82", R"(x\xe2\x82)"},
      {"a sequence cut by ASCII", "\xe2\x82z", R"(\xe2\x82z)"},
      {"a lead byte before another", "\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
      {"overlong two bytes (c0, c1)", "\xc0\xaf\xc1\xbf", R"(\xc0\xaf\xc1\xbf)"},
      {"overlong three bytes", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", R"(\xf0\x8f\xbf\xbf)"},
      {"a surrogate, U+D800", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
      {"f5 to ff never start a character", "\xf5\x80\xfe", R"(\xf5\x80\xfe)"},
      {"a well-formed character after a bad one", "\xff\xc3\xa9", "\\xff\xc3\xa9"},
      // Faults of the decoder that the rows above let through.
      {"f5, past f4, as a 4-byte lead", "\xf5\x80\x80\x80", R"(\xf5\x80\x80\x80)"},
      {"overlong three bytes at e0's lower bound", "\xe0\x9f\xbf", R"(\xe0\x9f\xbf)"},
      {"a second byte past bf", "\xc3\xc0", R"(\xc3\xc0)"},
      {"a second byte below 80", "\xc3\x7f", R"(\xc3\x7f)"},
      {"a lead byte where a continuation must be", "\xe2\x82\xc3\xa9", "\\xe2\\x82\xc3\xa9"},
      {"15 bytes, every one escaped", std::string(15, '\x80'), times(15, R"(\x80)")},
  };
  for (const auto& c : cases) EXPECT_EQ(lineOf(c.name), "Interface: " + c.shown + " \n") << c.what;
}

TEST(InterfaceLine, Addresses) {
  struct Case {
    Bytes address;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x05}, "05"},
      {{0x0a, 0xff}, "0a:ff"},
      {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, "52:54:00:12:34:56"},
      {{0xde, 0xad, 0xbe, 0xef, 0xca, 0xfe, 0xba, 0xbe}, "de:ad:be:ef:ca:fe:ba:be"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lineOf("eth0", c.address), "Interface: eth0 " + c.text + "\n") << c.text;
    // Alone, into room for exactly its text: it writes that much and no more.
    std::string text(c.text.size() + 1, '#');
    const char* const end = linkAddressText(c.address, text.data());
    EXPECT_EQ(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())), c.text);
    EXPECT_EQ(text.back(), '#') << c.text;
  }

  // The longest addresses the kernel holds (MAX_ADDR_LEN, 32 bytes) and InfiniBand's 20.
  for (const std::size_t n : {std::size_t{20}, std::size_t{32}}) {
    Bytes address(n);
    for (std::size_t i = 0; i < n; ++i) address[i] = static_cast<std::uint8_t>(0xe0 + i);
    const std::string line = lineOf("ib0", address);
    EXPECT_EQ(line.size(), 15 + 3 * n - 1 + 1) << n;
    EXPECT_TRUE(line.starts_with("Interface: ib0 e0:e1:")) << line;
    EXPECT_TRUE(line.ends_with(n == 20 ? "f2:f3\n" : "fe:ff\n")) << line;
  }
}

// Every line is made in the one buffer: once it has held the longest, the lines after it allocate nothing.
TEST(InterfaceLine, ReusesOneBuffer) {
  const Bytes longAddress(32, 0xab);
  const Bytes ether = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::string line;
  // The longest line: 11 + 60 + 1 + 95 + 1.
  EXPECT_EQ(interfaceLine(line, std::string(15, '\xff'), longAddress).size(), 168U);
  const std::uint64_t before = allocationCount();
  for (int i = 0; i < 100; ++i) {
    for (const std::string_view name : {"abcdefghijklmno", "a\x7f", "", "\xc2\x9b"}) {
      EXPECT_EQ(interfaceLine(line, name, i % 2 == 0 ? ether : longAddress).back(), '\n');
    }
  }
  EXPECT_EQ(allocationCount() - before, 0U);
}

}  // namespace
}  // namespace wirepeek
