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

constexpr std::size_t kScriptWords = 3;
struct ScriptSet {
  std::array<std::uint64_t, kScriptWords> scripts;
  std::uint8_t covers;
};
constexpr unsigned kSetBits = 11;

#include "escaped_ranges.inc"

// The searches below need the ranges sorted and apart; below U+0080 the line's own loop decides.
template <std::size_t N>
constexpr bool sortedAndApart(const std::array<CodePointRange, N>& ranges) {
  char32_t next = 0x80;
  for (const CodePointRange& r : ranges) {
    if (r.first < next || r.last < r.first) return false;
    next = r.last + 2;  // a range that touched the one before would have been merged with it
  }
  return true;
}
static_assert(sortedAndApart(kEscapedRanges) && sortedAndApart(kMarkRanges));

constexpr bool runsSortedFromU0080() {
  if (kScriptRuns.front() >> kSetBits != 0x80) return false;
  for (std::size_t i = 0; i < kScriptRuns.size(); ++i) {
    if ((kScriptRuns[i] & ((1U << kSetBits) - 1)) >= kScriptSets.size()) return false;
    if (i > 0 && kScriptRuns[i] >> kSetBits <= kScriptRuns[i - 1] >> kSetBits) return false;
  }
  return true;
}
static_assert(runsSortedFromU0080());

template <std::size_t N>
bool inRanges(const std::array<CodePointRange, N>& ranges, char32_t c) noexcept {
  // The first range that starts past c; c is in when the one before it reaches c.
  const auto* const after = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::first);
  if (after == ranges.begin()) return false;
  const CodePointRange& before = *std::prev(after);
  return c <= before.last;
}

// Whether a character from U+0080 up is one that could move, hide or fake part of the line on a
// terminal that applies the bidirectional algorithm, and so is escaped.
bool isEscapedCharacter(char32_t c) noexcept {
  return inRanges(kEscapedRanges, c);
}

// The scripts of a character from U+0080 up.
const ScriptSet& scriptsOf(char32_t c) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(c) << kSetBits | ((1U << kSetBits) - 1);
  const auto* const run = std::prev(std::ranges::upper_bound(kScriptRuns, key));
  return kScriptSets[*run & ((1U << kSetBits) - 1)];
}

// What a name's characters have in common, as UTS #39's Highly Restrictive level asks: a script that
// every one has, or a cover of Latin and Han that every one meets.
class ScriptFit {
 public:
  void meet(const ScriptSet& set) noexcept {
    for (std::size_t k = 0; k < kScriptWords; ++k) common_[k] &= set.scripts[k];
    covers_ &= set.covers;
  }
  [[nodiscard]] bool holds() const noexcept {
    return covers_ != 0 || std::ranges::any_of(common_, [](std::uint64_t w) { return w != 0; });
  }

 private:
  std::array<std::uint64_t, kScriptWords> common_ = kScriptSets[0].scripts;
  std::uint8_t covers_ = kScriptSets[0].covers;
};

// The ASCII that a line shows in Latin letters: the letters, and the bytes written as \xHH.
bool showsLatin(std::uint8_t b) noexcept {
  const auto lower = static_cast<std::uint8_t>(b | 0x20);
  return (lower >= 'a' && lower <= 'z') || b < 0x20 || b == 0x7f || b == '\\';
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
  bool escaped;   // each of its bytes written as \xHH
  char32_t code;  // the code point, where well-formed (else 0)
};

Character nextCharacter(const std::uint8_t* s, std::size_t size) noexcept {
  constexpr Character kByte = {1, true, 0};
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
  return {length, isEscapedCharacter(c), c};
}

char* putEscaped(char* out, std::uint8_t b) noexcept {
  *out++ = '\\';
  *out++ = 'x';
  return putHex(out, b);
}

}  // namespace

char* linkAddressText(std::span<const std::uint8_t> address, char* out) noexcept {
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) *out++ = ':';
    out = putHex(out, address[i]);
  }
  return out;
}

namespace {

bool isPrintableAscii(std::uint8_t b) noexcept {
  return b >= 0x20 && b < 0x7f && b != '\\';
}

// Writes the name from bytes[from], its first byte from 0x80 up, at out; returns the end. Its characters
// are met against one another's scripts as they are written; when they turn out to mix, the name is
// written again from there, every byte from 0x80 up escaped. Kept out of line, so that the loop over an
// ASCII name stays as short as it was before scripts were looked up (callgrind counts it so).
[[gnu::noinline]] char* putNonAsciiName(char* const out, const std::uint8_t* bytes, std::size_t size,
                                        std::size_t from) noexcept {
  ScriptFit fit;
  char* end = out;
  for (std::size_t i = from; i < size;) {
    const std::uint8_t b = bytes[i];
    if (isPrintableAscii(b)) {
      *end++ = static_cast<char>(b);
      ++i;
      continue;
    }
    Character c = nextCharacter(bytes + i, size - i);
    if (b >= 0x80) {
      // A mark first would be drawn on the space before the name.
      if (i == 0 && !c.escaped && inRanges(kMarkRanges, c.code)) c.escaped = true;
      fit.meet(c.escaped ? kScriptSets[kLatinSet] : scriptsOf(c.code));  // \xHH reads as Latin
    }
    if (!c.escaped) {
      end = std::copy_n(bytes + i, c.length, end);
      i += c.length;
      continue;
    }
    for (const std::size_t last = i + c.length; i < last; ++i) end = putEscaped(end, bytes[i]);
  }
  if (std::any_of(bytes, bytes + size, [](std::uint8_t b) { return b < 0x80 && showsLatin(b); }))
    fit.meet(kScriptSets[kLatinSet]);
  if (fit.holds()) return end;
  end = out;
  for (std::size_t i = from; i < size; ++i) {
    const std::uint8_t b = bytes[i];
    if (isPrintableAscii(b)) {
      *end++ = static_cast<char>(b);
    } else {
      end = putEscaped(end, b);
    }
  }
  return end;
}

}  // namespace

std::string_view interfaceLine(std::string& line, std::string_view name, std::span<const std::uint8_t> address) {
  // Room for the longest line these can make (every name byte escaped). The buffer only grows, so that
  // from one line to the next nothing is allocated, filled or cut.
  const std::size_t longest = kPrefix.size() + 4 * name.size() + 1 + 3 * address.size() + 1;
  if (line.size() < longest) line.resize(longest);
  char* const begin = line.data();
  char* out = kPrefix.copy(begin, kPrefix.size()) + begin;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (isPrintableAscii(b)) {  // most names are printable ASCII throughout
      *out++ = static_cast<char>(b);
    } else if (b < 0x80) {
      out = putEscaped(out, b);
    } else {  // the rest of the name, its scripts looked up
      out = putNonAsciiName(out, bytes, name.size(), i);
      break;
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
