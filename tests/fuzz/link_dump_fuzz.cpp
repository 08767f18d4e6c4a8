// Feeds the command's link-dump parser a dump of arbitrary datagrams (the format is in dump_input.h) and
// checks what the parser promises for any bytes at all, well formed or not. Each datagram is copied into
// an allocation of its own, exactly its size, so that AddressSanitizer catches a read past it: in the
// sanitize preset, the only one that builds the fuzzer proper, and its corpus replay with it. The replay
// that the other presets build has no sanitizers; there only the checks below and a crash can fail it.
// What a line may hold is checked against tables of the fuzzer's own, read from the Unicode data at
// start (unicode_classes.h): no character that reorders, hides or fakes text, no mark first, no mix of
// scripts beyond UTS #39's Highly Restrictive level; and, before the first input, every character
// alone as a name and after ASCII of either case and stray bytes, and every pair of characters of two
// lists of scripts, with ASCII letters of either case beside them.

#include "cmd/wirepeek/listing.h"
#include "platform/link_dump.h"
#include "tests/fuzz/dump_input.h"
#include "tests/fuzz/unicode_classes.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "link dump parser broke a promise: %s\n", what);
  std::abort();
}

// Whether text is valid UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past U+10FFFF) holding no
// C0 or C1 control and no DEL. Decoded by value, not by the listing's table of byte ranges.
bool isPrintableUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : std::countl_one(b);
    if (length == 1 && b >= 0x80) return false;  // a continuation byte first
    if (length > 4 || i + static_cast<std::size_t>(length) > text.size()) return false;
    char32_t c = length == 1 ? b : b & (0x7fU >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xc0) != 0x80) return false;
      c = c << 6 | (next & 0x3fU);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return false;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// The code points of text, valid UTF-8.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : std::countl_one(b);
    char32_t c = length == 1 ? b : b & (0x7fU >> length);
    for (int k = 1; k < length; ++k)
      c = c << 6 | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3fU);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// A shown name with each \xHH undone; nothing when a backslash starts anything else.
std::optional<std::string> decodedName(std::string_view shown) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    if (shown.size() - i < 4 || shown[i + 1] != 'x') return std::nullopt;
    const std::size_t high = kHex.find(shown[i + 2]);
    const std::size_t low = kHex.find(shown[i + 3]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    i += 3;
  }
  return out;
}

// The Unicode data named by WIREPEEK_UNICODE_DATA, by default the tree's copy, whose version the listing's
// tables are made from: another version's classes differ from them by design.
std::string unicodeData() {
  const char* dir = std::getenv("WIREPEEK_UNICODE_DATA");
  return dir != nullptr && *dir != '\0' ? dir : WIREPEEK_TREE_UNICODE_DATA;
}

// A table read from the Unicode data, or the end of the run when it cannot be read: the tree has the data.
std::vector<bool> needed(std::vector<bool> table) {
  if (!table.empty()) return table;
  (void)std::fprintf(stderr, "FAIL: no Unicode data in %s\n", unicodeData().c_str());
  std::exit(1);
}

// The characters no line may hold raw, the marks, the scripts; each made once, before the first input.
const std::vector<bool>& unescapable() {
  static const std::vector<bool> flagged = needed(wirepeek::fuzz::loadUnescapableCharacters(unicodeData()));
  return flagged;
}

const std::vector<bool>& marks() {
  static const std::vector<bool> flagged = needed(wirepeek::fuzz::loadMarks(unicodeData()));
  return flagged;
}

const wirepeek::fuzz::Scripts& scripts() {
  static const wirepeek::fuzz::Scripts loaded = [] {
    wirepeek::fuzz::Scripts s;
    if (!s.load(unicodeData())) (void)needed({});
    return s;
  }();
  return loaded;
}

// Whether text, valid UTF-8, opens on a mark or mixes scripts beyond the Highly Restrictive level.
bool misleads(std::string_view text) {
  const std::vector<char32_t> characters = codePoints(text);
  return (!characters.empty() && marks()[characters.front()]) || !scripts().highlyRestrictive(characters);
}

bool holdsUnescapable(std::string_view text) {
  const std::vector<bool>& flagged = unescapable();
  return std::ranges::any_of(codePoints(text), [&flagged](char32_t c) { return flagged[c]; });
}

std::string escapedBytes(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) {
    char hex[5];
    (void)std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(b));
    out += hex;
  }
  return out;
}

std::string utf8(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  constexpr unsigned kLead[] = {0, 0, 0xc0, 0xe0, 0xf0};
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  std::string out(1, static_cast<char>(kLead[length] | c >> (6 * (length - 1))));
  for (int k = length - 2; k >= 0; --k) out += static_cast<char>(0x80U | ((c >> (6 * k)) & 0x3fU));
  return out;
}

// Whether the fuzzer's tables escape a character first in a name, and after Latin.
struct Verdicts {
  bool first;
  bool afterLatin;
};

// DEL, the C1 controls and the surrogates (in the form UTF-8 forbids) are escaped byte by byte anywhere.
Verdicts verdictsOf(char32_t c) {
  const bool never = (c >= 0x7f && c < 0xa0) || (c >= 0xd800 && c <= 0xdfff);
  const bool always = never || c == U'\\' || unescapable()[c];
  return {always || (c >= 0x80 && marks()[c]), always || (c >= 0x80 && !scripts().highlyRestrictive({U'x', c}))};
}

// Every character alone as a name, after a Latin letter of either case and after an escaped byte (the
// backslash, ASCII controls at both ends and DEL, stray bytes at both ends), checked against the fuzzer's own tables:
// written as it is, or every byte escaped, as they say (the listing's tables against the data, code point by code
// point). Alone, a mark is escaped; after the letter or the escape's \x, a character whose scripts hold no Latin (a
// Cyrillic letter, U+064B, Arabic and Syriac by Script_Extensions).
void checkEveryCharacter() {
  struct Before {
    std::string_view bytes;
    std::string_view shown;  // read as Latin but when empty
  };
  constexpr Before kBefore[] = {{"", ""},          {"a", "a"},        {"Z", "Z"},
                                {"\\", "\\x5c"},   {"\x01", "\\x01"}, {"\x1f", "\\x1f"},
                                {"\x7f", "\\x7f"}, {"\x80", "\\x80"}, {"\xff", "\\xff"}};
  std::string buffer;
  std::string name;
  std::string expected;
  for (char32_t c = 0x20; c <= wirepeek::fuzz::kLastCodePoint; ++c) {
    const std::string character = utf8(c);
    const Verdicts escape = verdictsOf(c);
    const std::string escapedCharacter = escape.first || escape.afterLatin ? escapedBytes(character) : "";
    for (const Before& before : kBefore) {
      const bool escaped = before.bytes.empty() ? escape.first : escape.afterLatin;
      name.assign(before.bytes).append(character);
      expected.assign(before.shown).append(escaped ? escapedCharacter : character);
      const std::string_view line = wirepeek::interfaceLine(buffer, name, {});
      const std::string_view shown = line.substr(11, line.size() - 13);
      if (shown == expected) continue;
      (void)std::fprintf(stderr, "U+%04X after \"%.*s\" is shown as \"%.*s\"; the Unicode data says to %s it\n",
                         static_cast<unsigned>(c), static_cast<int>(before.shown.size()), before.shown.data(),
                         static_cast<int>(shown.size()), shown.data(), escaped ? "escape" : "keep");
      std::abort();
    }
  }
}

// What a printable name, of no backslash and no character the line must escape, is shown as: as it is,
// but a mark first escaped, and then, if what is shown mixes scripts, every byte from 0x80 up escaped.
std::string expectedShown(std::string_view name) {
  const std::vector<char32_t> characters = codePoints(name);
  std::string shown(name);
  if (!characters.empty() && marks()[characters.front()]) {
    const std::string first = utf8(characters.front());
    shown = escapedBytes(first) + shown.substr(first.size());
  }
  if (scripts().highlyRestrictive(codePoints(shown))) return shown;
  shown.clear();
  for (const char b : name) shown += static_cast<unsigned char>(b) < 0x80 ? std::string(1, b) : escapedBytes({&b, 1});
  return shown;
}

// Every pair of characters, one of each list of scripts the data gives (a mark, Common, Inherited, an
// unassigned code point among them), alone and with an ASCII letter of either case before or after:
// shown as the fuzzer's tables say (expectedShown), so that the meeting of scripts is checked for
// characters side by side, not only one by one beside Latin.
void checkPairs() {
  const std::vector<char32_t> ones = scripts().oneOfEachList([](char32_t c) { return !unescapable()[c]; });
  constexpr std::string_view kBeside[] = {"A", "Z", "a", "z"};
  std::string buffer;
  std::vector<std::string> names;
  for (const char32_t first : ones) {
    for (const char32_t second : ones) {
      const std::string pair = utf8(first).append(utf8(second));
      names.assign({pair});
      for (const std::string_view ascii : kBeside) {
        names.push_back(std::string(ascii).append(pair));
        names.push_back(pair + std::string(ascii));
      }
      for (const std::string& name : names) {
        const std::string_view line = wirepeek::interfaceLine(buffer, name, {});
        const std::string_view shown = line.substr(11, line.size() - 13);
        const std::string expected = expectedShown(name);
        if (shown == expected) continue;
        (void)std::fprintf(stderr, "U+%04X U+%04X in \"%s\" is shown as \"%.*s\"; the Unicode data says \"%s\"\n",
                           static_cast<unsigned>(first), static_cast<unsigned>(second), escapedBytes(name).c_str(),
                           static_cast<int>(shown.size()), shown.data(), expected.c_str());
        std::abort();
      }
    }
  }
}

// What every line promises of the name and address it was made from; returns the name as shown.
std::string_view checkLine(std::string_view line, std::string_view name, std::span<const std::uint8_t> address) {
  const std::size_t addressText = address.empty() ? 0 : 3 * address.size() - 1;
  const std::string_view prefix = "Interface: ";
  check(line.starts_with(prefix) && line.back() == '\n', "a line without its prefix or its line feed");
  const std::size_t shownName = line.size() - prefix.size() - 1 - addressText - 1;
  check(line.size() >= prefix.size() + name.size() + 1 + addressText + 1 && shownName <= 4 * name.size(),
        "a line of the wrong length");
  check(line[prefix.size() + shownName] == ' ', "no space between the name and the address");
  const std::string_view shown = line.substr(prefix.size(), shownName);
  // A name that is printable UTF-8 already, of no character the line must escape, is written as it is,
  // unless it opens on a mark or mixes scripts.
  if (isPrintableUtf8(name) && name.find('\\') == std::string_view::npos && !holdsUnescapable(name))
    check(shown == expectedShown(name),
          misleads(name) ? "a name that opens on a mark or mixes scripts is not escaped" : "a printable name changed");
  // Nothing in a line but its end reaches a terminal as a control code, whatever its encoding; nothing
  // in it reorders, hides or fakes text; and its name reads back to the name's bytes, so that no two
  // names give the same line.
  check(isPrintableUtf8(std::string_view(line).substr(0, line.size() - 1)), "a line not printable UTF-8");
  check(!holdsUnescapable(line), "a line holds a character that reorders, hides or fakes text");
  check(!misleads(shown), "a line shows a name that opens on a mark or mixes scripts");
  check(decodedName(shown) == std::string(name), "a name does not read back from its line");
  return shown;
}

std::uint64_t log2Ceil(std::size_t n) {
  return n < 2 ? 1 : static_cast<std::uint64_t>(std::bit_width(n - 1));
}

// The same datagrams read as replies to four requests for one link each, from the dump's number on:
// only those numbers, and from a datagram that breaks a length, nothing.
void checkReplies(const wirepeek::fuzz::DumpInput& input) {
  for (const auto d : input.datagrams) {
    const std::vector<std::uint8_t> exact(d.begin(), d.end());
    std::vector<wirepeek::LinkReply> replies;
    const int err = wirepeek::readLinkReplies(exact, input.portId, input.seq, input.seq + 4, replies);
    check(err == 0 || replies.empty(), "replies kept from a datagram that failed");
    check(replies.size() * 16 <= exact.size(), "more replies than the datagram can hold");
    for (const wirepeek::LinkReply& reply : replies) {
      check(reply.seq - input.seq < 4, "a reply to a request not made");
      check(reply.err >= 0 && (reply.err == 0 || reply.link.name.empty()), "a reply both a record and an error");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  checkEveryCharacter();
  checkPairs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wirepeek;
  const auto input = fuzz::splitDumpInput({data, size});
  if (!input) return -1;  // too short to name a request; not worth keeping

  LinkDumpParser parser(input->seq, input->portId);
  bool wanted = true;
  std::size_t messageBytes = 0;
  for (const auto d : input->datagrams) {
    const std::vector<std::uint8_t> exact(d.begin(), d.end());
    messageBytes += exact.size();
    wanted = parser.feed(exact);
    if (!wanted) break;
  }

  if (wanted) {
    check(!parser.complete() && parser.err() == 0, "wants more datagrams after it finished");
  } else {
    check(parser.complete() != (parser.err() != 0), "finished neither complete nor failed, or both");
    // Once finished it takes nothing more.
    const std::size_t count = parser.links().size();
    check(!parser.feed(input->datagrams.front()), "took a datagram after it finished");
    check(parser.links().size() == count, "added links after it finished");
  }

  // Each datagram given twice in a row lists nothing more: the second copy's links carry indexes that the
  // first listed already, and a copy of whatever ended or failed the dump is never read. (A dump that did
  // not complete still holds its repeats; they are dropped here as a complete one drops them.)
  LinkDumpParser twice(input->seq, input->portId);
  for (const auto d : input->datagrams) {
    const std::vector<std::uint8_t> exact(d.begin(), d.end());
    if (!twice.feed(exact) || !twice.feed(exact)) break;
  }
  const std::size_t received = twice.links().size();
  const std::uint64_t comparisons = keepFirstOfEachIndex(twice.links());
  check(comparisons <= 3 * received * log2Ceil(received),
        "dropping repeated indexes took more than 3 n log2 n comparisons");
  if (!parser.complete()) (void)keepFirstOfEachIndex(parser.links());
  std::vector<std::uint32_t> indexes;
  for (const Link& link : parser.links()) indexes.push_back(link.index);
  std::ranges::sort(indexes);
  check(std::ranges::adjacent_find(indexes) == indexes.end(), "an interface index listed twice");
  check(twice.complete() == parser.complete() && twice.err() == parser.err(), "a repeated datagram changed the end");
  check(twice.links().size() == parser.links().size(), "a repeated datagram listed an interface index twice");
  for (std::size_t i = 0; i < parser.links().size(); ++i) {
    const Link& a = parser.links()[i];
    const Link& b = twice.links()[i];
    check(a.name == b.name && a.index == b.index && std::ranges::equal(a.address.bytes(), b.address.bytes()),
          "a repeated datagram changed a link");
  }

  // Every link came from a message of at least a header, an ifinfomsg and its own attributes.
  check(parser.links().size() * (16 + 16) <= messageBytes, "more links than the datagrams can hold");
  std::string buffer;  // one for every line, as the listing has
  std::map<std::string, std::string, std::less<>> nameShownAs;
  for (const Link& link : parser.links()) {
    const std::span<const std::uint8_t> address = link.address.bytes();
    check(link.name.find('\0') == std::string::npos, "a name holds a NUL");
    check(address.empty() || !isAllZero(address), "an all-zero address is shown");
    check(link.name.size() + address.size() <= messageBytes, "a link holds more bytes than it was given");
    const std::string_view line = interfaceLine(buffer, link.name, address);
    const std::string_view shown = checkLine(line, link.name, address);
    const auto [at, added] = nameShownAs.emplace(shown, link.name);
    check(added || at->second == link.name, "two names shown alike");
  }
  checkReplies(*input);
  return 0;
}
