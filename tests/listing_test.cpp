#include "listing.h"

#include <gtest/gtest.h>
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

TEST(LinkAddressText, TwentyBytesGiveFiftyNineCharactersInOneAllocation) {
  std::vector<std::uint8_t> address(20);
  for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(0xf0 + i);
  const std::string text = linkAddressText(address);
  EXPECT_EQ(text.size(), 59U);
  EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 19);
  EXPECT_EQ(text.substr(0, 6), "f0:f1:");
  EXPECT_EQ(text.substr(54), "02:03");
  EXPECT_EQ(text.capacity(), 59U);  // reserved once at its final size
}

TEST(InterfaceLine, EmptyAddressEndsInTheSpace) {
  EXPECT_EQ(interfaceLine("lo", ""), "Interface: lo \n");
  EXPECT_EQ(interfaceLine("eth0", "52:54:00:12:34:56"), "Interface: eth0 52:54:00:12:34:56\n");
  // Names pass unchanged: no quoting, padding or truncation.
  EXPECT_EQ(interfaceLine("a%s b", "05"), "Interface: a%s b 05\n");
}

}  // namespace
}  // namespace wirepeek
