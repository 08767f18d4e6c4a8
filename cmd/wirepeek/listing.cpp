// The listing's line format, and the run that dumps the links and writes a line for each.
#include "listing.h"

#include "platform/line_out.h"
#include "platform/link_dump.h"

namespace wirepeek {

namespace {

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

// For a byte past printable ASCII at the start of s: the length of the character it starts when that is
// one to write as it is, a well-formed UTF-8 sequence of a character from U+00A0 up (RFC 3629's table,
// with U+0080 to U+009F left out); 0 for a byte to escape.
std::size_t printableLength(const std::uint8_t* s, std::size_t size) noexcept {
  const std::uint8_t b = s[0];
  // Past 0xf4 lies only what is above U+10FFFF; 0xc0 and 0xc1 start only overlong forms.
  if (b < 0xc2 || b > 0xf4) return 0;
  const std::size_t length = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  if (size < length) return 0;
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
  if (s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(s[i])) return 0;
  }
  return length;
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
    if (b >= 0x20 && b < 0x7f) {  // most names are printable ASCII throughout
      *out++ = static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t n = printableLength(bytes + i, name.size() - i);
    if (n == 0) {
      *out++ = '\\';
      *out++ = 'x';
      out = putHex(out, b);
      ++i;
      continue;
    }
    out = name.copy(out, n, i) + out;
    i += n;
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
