#include "listing.h"

#include "bench/allocation_count.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace wirepeek {
namespace {

TEST(LinkAddressText, Cases) {
  struct Case {
    std::vector<std::uint8_t> address;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x05}, "05"},
      {{0x0a, 0xff}, "0a:ff"},
      {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, "52:54:00:12:34:56"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "00:00:00:00:00:01"},
      {{0xc0, 0xa8, 0x00, 0x01}, "c0:a8:00:01"},
      {{0xde, 0xad, 0xbe, 0xef, 0xca, 0xfe, 0xba, 0xbe}, "de:ad:be:ef:ca:fe:ba:be"},
  };
  for (const auto& c : cases) EXPECT_EQ(linkAddressText(c.address), c.text);
}

// The longest addresses the kernel holds (MAX_ADDR_LEN, 32 bytes) and InfiniBand's 20: whole, and made in
// one allocation, so that the text is reserved once at a size that holds it.
TEST(LinkAddressText, LongAddressesInOneAllocation) {
  for (const std::size_t n : {std::size_t{20}, std::size_t{32}}) {
    std::vector<std::uint8_t> address(n);
    for (std::size_t i = 0; i < n; ++i) address[i] = static_cast<std::uint8_t>(0xe0 + i);
    const std::uint64_t before = allocationCount();
    const std::string text = linkAddressText(address);
    EXPECT_EQ(allocationCount() - before, 1U) << n << " bytes";
    EXPECT_EQ(text.size(), 3 * n - 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), ':'), static_cast<std::ptrdiff_t>(n - 1));
    EXPECT_EQ(text.substr(0, 6), "e0:e1:");
    EXPECT_EQ(text.substr(text.size() - 5), n == 20 ? "f2:f3" : "fe:ff");
  }
}

// Bytes a terminal would act on are written as \xHH; every other byte, a backslash, UTF-8 and the
// text "\x1b" itself included, as it is.
TEST(InterfaceLine, Cases) {
  struct Case {
    std::string name;
    std::string address;
    std::string line;
  };
  const Case cases[] = {
      {"lo", "", "Interface: lo \n"},
      {"eth0", "52:54:00:12:34:56", "Interface: eth0 52:54:00:12:34:56\n"},
      {"a%s b", "05", "Interface: a%s b 05\n"},  // no format, quoting, padding or truncation
      {"abcdefghijklmno", "", "Interface: abcdefghijklmno \n"},
      {"\x1b[31mRED", "", "Interface: \\x1b[31mRED \n"},
      {"\x01x\x7f", "01", "Interface: \\x01x\\x7f 01\n"},
      {std::string("\0a", 2), "", std::string("Interface: \\x00a \n")},
      {"\t\n\r\x1f", "", "Interface: \\x09\\x0a\\x0d\\x1f \n"},
      {" !~", "", "Interface:  !~ \n"},                                            // 0x20 and 0x7e stand
      {"\x80\xff", "", "Interface: \x80\xff \n"},                                  // any byte from 0x80 up stands
      {"caf\xc3\xa9-\xe2\x82\xac", "", "Interface: caf\xc3\xa9-\xe2\x82\xac \n"},  // UTF-8
      {"back\\slash", "", "Interface: back\\slash \n"},
      {"\\x1b", "", "Interface: \\x1b \n"},  // the text reads the same as an escaped ESC
      {"", "", "Interface:  \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(interfaceLine(c.name, c.address), c.line) << c.line;
}

// A line is reserved once at its final size: one allocation, whatever the name holds. (Every line here is
// too long to fit inside a std::string.)
TEST(InterfaceLine, OneAllocation) {
  const std::string address = linkAddressText(std::vector<std::uint8_t>(32, 0xab));
  const std::string names[] = {"abcdefghijklmno", std::string(15, '\x1b'), "a\x7f", "", "\x01\x02"};
  for (const std::string& name : names) {
    for (const std::string& text : {std::string("52:54:00:12:34:56"), address}) {
      const std::uint64_t before = allocationCount();
      const std::string line = interfaceLine(name, text);
      EXPECT_EQ(allocationCount() - before, 1U) << line;
      EXPECT_EQ(line.back(), '\n');
    }
  }
  // Fifteen escaped bytes make the longest name: 60 characters.
  EXPECT_EQ(interfaceLine(std::string(15, '\x1b'), address).size(), 11 + 60 + 1 + 95 + 1U);
}

}  // namespace
}  // namespace wirepeek
