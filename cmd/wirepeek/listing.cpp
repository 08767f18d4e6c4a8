// The listing's line format, and the run that dumps the links and writes a line for each.
#include "listing.h"

#include "platform/line_out.h"
#include "platform/link_dump.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace wirepeek {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "escaped_ranges.inc"

// Whether a character from U+0080 up is one that could move, hide or fake part of the line on a
// terminal that applies the bidirectional algorithm, and so is escaped.
bool isEscapedCharacter(char32_t c) noexcept {
  // The first range that starts past c; c is escaped when the one before it reaches c.
  const auto* const after = std::ranges::upper_bound(kEscapedRanges, c, {}, &CodePointRange::first);
  if (after == kEscapedRanges.begin()) return false;
  const CodePointRange& before = *std::prev(after);
  return c <= before.last;
}

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kPrefix = "Interface: ";

char* putHex(char* out, std::uint8_t b) noexcept {
  *out++ = kHexDigits[b >> 4];
  *out++ = kHexDigits[b & 0xf];
  return out;
}

bool isContinuation(std::uint8_t b) noexcept {
  return (b & 0xc0) == 0x80;
}

// The bytes at the start of what is left of a name that the line writes together: a well-formed UTF-8
// sequence of a character from U+00A0 up (RFC 3629's table, with U+0080 to U+009F left out), as it is
// unless it is in the escaped ranges; else the one byte, escaped.
struct Character {
  std::size_t length;
  bool escaped;  // each of its bytes written as \xHH
};

Character nextCharacter(const std::uint8_t* s, std::size_t size) noexcept {
  constexpr Character kByte = {1, true};
  const std::uint8_t b = s[0];
  // Past 0xf4 lies only what is above U+10FFFF; 0xc0 and 0xc1 start only overlong forms.
  if (b < 0xc2 || b > 0xf4) return kByte;
  const std::size_t length = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  if (size < length) return kByte;
  // The second byte's range rules out the C1 controls, overlong forms, surrogates and what is past
  // U+10FFFF; the bytes after it are any continuation.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xbf;
  switch (b) {
    case 0xc2:  // U+0080 to U+009F
    case 0xe0:  // overlong
      low = 0xa0;
      break;
    case 0xed:  // surrogates
      high = 0x9f;
      break;
    case 0xf0:  // overlong
      low = 0x90;
      break;
    case 0xf4:  // past U+10FFFF
      high = 0x8f;
      break;
    default:
      break;
  }
  if (s[1] < low || s[1] > high) return kByte;
  char32_t c = b & (0x7fU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(s[i])) return kByte;
    c = c << 6 | (s[i] & 0x3fU);
  }
  return {length, isEscapedCharacter(c)};
}

}  // namespace

char* linkAddressText(std::span<const std::uint8_t> address, char* out) noexcept {
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) *out++ = ':';
    out = putHex(out, address[i]);
  }
  return out;
}

std::string_view interfaceLine(std::string& line, std::string_view name, std::span<const std::uint8_t> address) {
  // Room for the longest line these can make (every name byte escaped). The buffer only grows, so that
  // from one line to the next nothing is allocated, filled or cut.
  const std::size_t longest = kPrefix.size() + 4 * name.size() + 1 + 3 * address.size() + 1;
  if (line.size() < longest) line.resize(longest);
  char* const begin = line.data();
  char* out = kPrefix.copy(begin, kPrefix.size()) + begin;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    const std::uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7f && b != '\\') {  // most names are printable ASCII throughout
      *out++ = static_cast<char>(b);
      ++i;
      continue;
    }
    const Character c = nextCharacter(bytes + i, name.size() - i);
    if (!c.escaped) {
      out = name.copy(out, c.length, i) + out;
      i += c.length;
      continue;
    }
    for (const std::size_t end = i + c.length; i < end; ++i) {
      *out++ = '\\';
      *out++ = 'x';
      out = putHex(out, bytes[i]);
    }
  }
  *out++ = ' ';
  out = linkAddressText(address, out);
  *out++ = '\n';
  return {begin, static_cast<std::size_t>(out - begin)};
}

void listInterfaces() {
  // The dump's socket is closed before the first line goes out.
  const LinkList ifaces = dumpLinks();
  if (ifaces.err != 0) return;
  std::string line;
  for (const Link& e : ifaces.links) writeLine(interfaceLine(line, e.name, e.address.bytes()));
}

}  // namespace wirepeek
