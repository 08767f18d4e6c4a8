// The report line's format: what a name and an address become, byte for byte, and the one buffer that
// every line is made in.
#include "listing.h"

#include "bench/allocation_count.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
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

// What each byte of a name becomes: printable ASCII but the backslash, and well-formed UTF-8 from U+00A0
// up outside the classes that reorder, hide or fake text, as they are; every other byte as \xHH, and
// the next byte read afresh.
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
      {"empty", "", ""},
      {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"three-byte UTF-8",
       "\xe7\xbd\x91\xe5\x8d\xa1"
       "0",
       "\xe7\xbd\x91\xe5\x8d\xa1"
       "0"},
      {"U+00A1, the first printable after the C1 controls", "\xc2\xa1", "\xc2\xa1"},
      {"Latin and Latin-1's letters",
       "\xc3\xb1"
       "and\xc3\xba",
       "\xc3\xb1"
       "and\xc3\xba"},
      {"U+2010, U+2027, U+2030, U+205E, U+2070, U+3001: Common, beside escaped ranges",
       "\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\x9e\xe2\x81\xb0\xe3\x80\x81",
       "\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\x9e\xe2\x81\xb0\xe3\x80\x81"},
      {"U+034E and U+0350 beside the combining grapheme joiner, after a letter", "a\xcd\x8e\xcd\x90",
       "a\xcd\x8e\xcd\x90"},
      {"U+A789, a colon's look-alike: not a space, not escaped",
       "aa\xea\x9e\x89"
       "bb",
       "aa\xea\x9e\x89"
       "bb"},
      {"U+1E7FF, U+DFFFF, U+E1000 beside right-to-left and tag ranges",
       "\xf0\x9e\x9f\xbf\xf3\x9f\xbf\xbf\xf3\xa1\x80\x80", "\xf0\x9e\x9f\xbf\xf3\x9f\xbf\xbf\xf3\xa1\x80\x80"},
      {"U+D7FF and U+E000, around the surrogates", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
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
      // The backslash: every one in a line starts an escape.
      {"a backslash", R"(back\slash)", R"(back\x5cslash)"},
      {"the text of an escaped ESC, not ESC", R"(e\x1b)", R"(e\x5cx1b)"},
      {"ESC, not the text", "e\x1b", R"(e\x1b)"},
      // Right to left: bidi class R, AL and AN, every byte of each character.
      {"Hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", R"(\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d)"},
      {"Arabic, then ASCII",
       "\xd8\xa8\xd9\x8a\xd8\xaa"
       "0",
       R"(\xd8\xa8\xd9\x8a\xd8\xaa0)"},
      {"Arabic-Indic digits U+0660, U+0669", "\xd9\xa0\xd9\xa9", R"(\xd9\xa0\xd9\xa9)"},
      {"U+0590, U+05FF, U+0600: unassigned Hebrew, then an Arabic number sign", "\xd6\x90\xd7\xbf\xd8\x80",
       R"(\xd6\x90\xd7\xbf\xd8\x80)"},
      {"U+FEFE, unassigned Arabic; U+1E800, Mende Kikakui", "\xef\xbb\xbe\xf0\x9e\xa0\x80",
       R"(\xef\xbb\xbe\xf0\x9e\xa0\x80)"},
      {"U+07FF and U+0800, N'Ko and Samaritan, the ends of two bytes and three", "\xdf\xbf\xe0\xa0\x80",
       R"(\xdf\xbf\xe0\xa0\x80)"},
      // Bidi controls.
      {"RLO between letters",
       "r\xe2\x80\xae"
       "x",
       R"(r\xe2\x80\xaex)"},
      {"ALM, LRM, RLM", "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", R"(\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f)"},
      {"LRE, RLE, PDF, LRO, RLO", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       R"(\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae)"},
      {"LRI, RLI, FSI, PDI", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       R"(\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9)"},
      // Invisible: default ignorable, format, line and paragraph separators.
      {"a zero-width twin of eth0", "eth0\xe2\x80\x8b", R"(eth0\xe2\x80\x8b)"},
      {"U+200B to U+200D, ZWSP, ZWNJ, ZWJ", "\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d",
       R"(\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d)"},
      {"soft hyphen U+00AD",
       "a\xc2\xad"
       "b",
       R"(a\xc2\xadb)"},
      {"combining grapheme joiner U+034F", "\xcd\x8f", R"(\xcd\x8f)"},
      {"U+2028, U+2029, line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"(\xe2\x80\xa8\xe2\x80\xa9)"},
      {"word joiner U+2060, U+206A, U+206F", "\xe2\x81\xa0\xe2\x81\xaa\xe2\x81\xaf",
       R"(\xe2\x81\xa0\xe2\x81\xaa\xe2\x81\xaf)"},
      {"variation selectors U+FE00, U+FE0F", "\xe2\x9c\x93\xef\xb8\x80\xef\xb8\x8f",
       "\xe2\x9c\x93"
       R"(\xef\xb8\x80\xef\xb8\x8f)"},
      {"byte order mark U+FEFF",
       "\xef\xbb\xbf"
       "eth0",
       R"(\xef\xbb\xbfeth0)"},
      {"tags U+E0000, U+E0001, U+E0FFF", "\xf3\xa0\x80\x80\xf3\xa0\x80\x81\xf3\xa0\xbf\xbf",
       R"(\xf3\xa0\x80\x80\xf3\xa0\x80\x81\xf3\xa0\xbf\xbf)"},
      // Spaces but U+0020.
      {"U+00A0", "\xc2\xa0", R"(\xc2\xa0)"},
      {"en space faking the separator",
       "x\xe2\x80\x82"
       "aa",
       R"(x\xe2\x80\x82aa)"},
      {"U+2000, U+200A, the ends of the typographic spaces", "\xe2\x80\x80\xe2\x80\x8a", R"(\xe2\x80\x80\xe2\x80\x8a)"},
      {"U+202F, U+205F, U+3000", "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", R"(\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80)"},
      // Faults of the decoder that the rows above let through.
      {"f5, past f4, as a 4-byte lead", "\xf5\x80\x80\x80", R"(\xf5\x80\x80\x80)"},
      {"overlong three bytes at e0's lower bound, of U+07FF and U+0400", "\xe0\x9f\xbf\xe0\x90\x80",
       R"(\xe0\x9f\xbf\xe0\x90\x80)"},
      {"a second byte past bf", "\xc3\xc0", R"(\xc3\xc0)"},
      {"a second byte below 80", "\xc3\x7f", R"(\xc3\x7f)"},
      {"a lead byte where a continuation must be", "\xe2\x82\xc3\xa9", "\\xe2\\x82\xc3\xa9"},
      {"15 bytes, every one escaped", std::string(15, '\x80'), times(15, R"(\x80)")},
      // Scripts: a name whose characters share no script, and together meet none of Latin with Han and
      // kana, with Han and Bopomofo, or with Han and Hangul, has every byte from 0x80 up escaped.
      {"a Cyrillic U+0435 for the e of eth0",
       "\xd0\xb5"
       "th0",
       R"(\xd0\xb5th0)"},
      {"paypal with a Cyrillic U+0430",
       "p\xd0\xb0"
       "ypal",
       R"(p\xd0\xb0ypal)"},
      {"a Greek omicron in lo", "l\xce\xbf", R"(l\xce\xbf)"},
      {"Latin and Greek",
       "\xc3\xb1"
       "and\xc3\xba \xce\xa9mega",
       R"(\xc3\xb1and\xc3\xba \xce\xa9mega)"},
      {"Cyrillic alone, with a digit",
       "\xd1\x81\xd0\xb5\xd1\x82\xd1\x8c"
       "0",
       "\xd1\x81\xd0\xb5\xd1\x82\xd1\x8c"
       "0"},
      {"Cyrillic alone that reads as Latin", "\xd0\xb0\xd1\x80\xd0\xb5", "\xd0\xb0\xd1\x80\xd0\xb5"},
      {"Latin, Han, Hiragana and Katakana",
       "lan\xe7\xbd\x91\xe3\x81\xae\xe3\x82\xab"
       "1",
       "lan\xe7\xbd\x91\xe3\x81\xae\xe3\x82\xab"
       "1"},
      {"Latin, Han and Bopomofo", "a\xe7\xbd\x91\xe3\x84\x85", "a\xe7\xbd\x91\xe3\x84\x85"},
      {"Latin, Han and Hangul", "a\xe7\xbd\x91\xed\x95\x9c", "a\xe7\xbd\x91\xed\x95\x9c"},
      {"Hangul and Katakana: no cover holds both", "\xed\x95\x9c\xe3\x82\xab", R"(\xed\x95\x9c\xe3\x82\xab)"},
      {"Cyrillic and Han", "\xd1\x81\xe7\xbd\x91", R"(\xd1\x81\xe7\xbd\x91)"},
      {"digits only", "0123", "0123"},
      {"U+0660, an Arabic-Indic digit, Arabic and Thaana by Script_Extensions, after Latin: escaped twice over",
       "a\xd9\xa0", R"(a\xd9\xa0)"},
      {"U+064B, Inherited in Scripts.txt, Arabic and Syriac by Script_Extensions, after Latin", "ab\xd9\x8b",
       R"(ab\xd9\x8b)"},
      {"U+3001, Common in Scripts.txt, CJK by Script_Extensions, after Cyrillic", "\xd1\x81\xe3\x80\x81",
       R"(\xd1\x81\xe3\x80\x81)"},
      {"U+3001 after Han and kana", "\xe7\xbd\x91\xe3\x80\x81\xe3\x82\xab", "\xe7\xbd\x91\xe3\x80\x81\xe3\x82\xab"},
      {"Cyrillic with an escaped byte, whose \\x is Latin", "\xd1\x81\x01", R"(\xd1\x81\x01)"},
      {"Han with an escaped byte: Latin and Han", "\xe7\xbd\x91\x01", "\xe7\xbd\x91\\x01"},
      {"a mixed name's stray byte and ASCII escapes kept as they were", "\xce\xbfk\x7f\xff\\",
       R"(\xce\xbfk\x7f\xff\x5c)"},
      // A mark first: drawn on the separator, so its bytes are escaped; after a letter it stays.
      {"U+0301 first",
       "\xcc\x81"
       "cm",
       R"(\xcc\x81cm)"},
      {"U+0301 after a letter", "e\xcc\x81", "e\xcc\x81"},
      {"U+0301 after a letter, then another", "e\xcc\x81\xcc\x81", "e\xcc\x81\xcc\x81"},
      {"U+0903, a spacing mark (Mc), first: its \\x is Latin, the Devanagari after it mixed",
       "\xe0\xa4\x83\xe0\xa4\x95", R"(\xe0\xa4\x83\xe0\xa4\x95)"},
      {"U+0900, e0's first past the right-to-left blocks, a mark after a Devanagari letter", "\xe0\xa4\x95\xe0\xa4\x80",
       "\xe0\xa4\x95\xe0\xa4\x80"},
      {"U+20DD, an enclosing mark (Me), first", "\xe2\x83\x9d", R"(\xe2\x83\x9d)"},
      {"a mark after an escaped first byte stays", "\x01\xcc\x81", "\\x01\xcc\x81"},
      {"a mark first before Cyrillic: its \\x is Latin, the name mixed", "\xcc\x81\xd1\x81", R"(\xcc\x81\xd1\x81)"},
      {"PAY with a Cyrillic U+0410 for its A", "P\xd0\x90Y", R"(P\xd0\x90Y)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineOf(c.name), "Interface: " + c.shown + " \n") << c.what;

  // Characters beside the escaped ranges, written as they are, each alone (together they mix scripts).
  for (const std::string_view alone : {"\xd6\x8f", "\xef\xb7\xbf", "\xef\xb8\x90", "\xef\xbc\x81", "\xe1\xbf\xbf",
                                       "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_EQ(lineOf(alone), "Interface: " + std::string(alone) + " \n") << testing::PrintToString(alone);
  }
}

// Which ASCII a line shows as Latin, met beside a Cyrillic U+0441 before it and after it: the letters of
// either case and every byte written as \xHH (its x), the backslash's among them, and a stray byte from
// 0x80 up; the digits and the punctuation around the letters are of every script. Beside Latin the
// Cyrillic letter is escaped; beside Han (Latin and Han make a cover) it stays.
TEST(InterfaceLine, AsciiBesideAnotherScript) {
  struct Case {
    std::string byte;
    std::string shown;
    bool latin;
  };
  const Case cases[] = {
      {"A", "A", true},          {"Z", "Z", true},          {"a", "a", true},          {"z", "z", true},
      {"M", "M", true},          {"@", "@", false},         {"[", "[", false},         {"`", "`", false},
      {"{", "{", false},         {"0", "0", false},         {"_", "_", false},         {" ", " ", false},
      {"\\", R"(\x5c)", true},   {"\x01", R"(\x01)", true}, {"\x1f", R"(\x1f)", true}, {"\x7f", R"(\x7f)", true},
      {"\x80", R"(\x80)", true}, {"\xbf", R"(\xbf)", true}, {"\xc1", R"(\xc1)", true}, {"\xff", R"(\xff)", true},
  };
  const std::string cyrillic = "\xd1\x81";
  const std::string han = "\xe7\xbd\x91";
  for (const auto& c : cases) {
    const std::string shown = c.latin ? R"(\xd1\x81)" : cyrillic;
    EXPECT_EQ(lineOf(c.byte + cyrillic), "Interface: " + c.shown + shown + " \n") << c.byte << " first";
    EXPECT_EQ(lineOf(cyrillic + c.byte), "Interface: " + shown + c.shown + " \n") << c.byte << " last";
    EXPECT_EQ(lineOf(c.byte + han), "Interface: " + c.shown + han + " \n") << c.byte << " before Han";
  }
}

// A line's name with its escapes undone; nothing when a backslash starts anything but \x and two
// lower-case hex digits.
std::optional<std::string> decodedName(std::string_view shown) {
  std::string out;
  auto hex = [](char c) { return std::string_view("0123456789abcdef").find(c); };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    if (shown.size() - i < 4 || shown[i + 1] != 'x' || hex(shown[i + 2]) == std::string_view::npos ||
        hex(shown[i + 3]) == std::string_view::npos)
      return std::nullopt;
    out += static_cast<char>(hex(shown[i + 2]) << 4 | hex(shown[i + 3]));
    i += 3;
  }
  return out;
}

// Names of up to 15 bytes from ASCII that looks like an escape, characters of every class and stray
// bytes: each line's name decodes to exactly the name, so no two names share a line; and a name made
// of another's shown text, backslashes and all, shows differently from it.
TEST(InterfaceLine, EachLineDecodesToItsOneName) {
  std::mt19937 random(27);  // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so that a failure repeats
  const std::vector<std::string> pieces = {
      "\\",
      "x",
      "1b",
      "e2",
      "a",
      "0",
      " ",
      "\x1b",
      "\xc3",  // ASCII, escapes' look-alikes
      "\xc3\xa9",
      "\xe7\xbd\x91",
      "\xf0\x9f\x98\x80",
      "\xf4\x8f\xbf\xbf",
      "\xd0\xb5",
      "\xcc\x81",  // printed, or escaped where they mix scripts or a mark comes first
      "\xd7\xa9",
      "\xd9\xa0",
      "\xe2\x80\xae",
      "\xe2\x80\x8b",
      "\xe2\x80\x82",
      "\xef\xbb\xbf",
      "\xf3\xa0\x80\x81",  // escaped classes
      "\x80",
      "\xc2",
      "\xe2\x82",
      "\xff",
      "\x7f",
      "\x01",  // stray and control bytes
  };
  std::map<std::string, std::string> nameOf;
  auto check = [&nameOf](const std::string& name) {
    const std::string line = lineOf(name, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56});
    const std::string_view shown = std::string_view(line).substr(11, line.size() - 11 - 19);
    EXPECT_EQ(decodedName(shown), name) << line;
    const auto [at, added] = nameOf.emplace(line, name);
    EXPECT_TRUE(added || at->second == name) << "two names, one line: " << line;
    return std::string(shown);
  };
  for (int n = 0; n < 20000; ++n) {
    std::string name;
    for (std::size_t want = random() % 16; name.size() < want;) name += pieces[random() % pieces.size()];
    name.resize(std::min<std::size_t>(name.size(), 15));  // the kernel's longest; may cut a character
    const std::string shown = check(name);
    if (shown != name && shown.size() <= 15) (void)check(shown);
  }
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
