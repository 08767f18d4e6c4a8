// Feeds the command's link-dump parser a dump of arbitrary datagrams (the format is in dump_input.h) and
// checks what the parser promises for any bytes at all, well formed or not. Each datagram is copied into
// an allocation of its own, exactly its size, so that AddressSanitizer catches a read past it: in the
// sanitize preset, the only one that builds the fuzzer proper, and its corpus replay with it. The replay
// that the other presets build has no sanitizers; there only the checks below and a crash can fail it.

#include "cmd/wirepeek/listing.h"
#include "platform/link_dump.h"
#include "tests/fuzz/dump_input.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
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
  for (const Link& link : parser.links()) {
    const std::span<const std::uint8_t> address = link.address.bytes();
    check(link.name.find('\0') == std::string::npos, "a name holds a NUL");
    check(address.empty() || !isAllZero(address), "an all-zero address is shown");
    check(link.name.size() + address.size() <= messageBytes, "a link holds more bytes than it was given");
    const std::string_view line = interfaceLine(buffer, link.name, address);
    const std::size_t addressText = address.empty() ? 0 : 3 * address.size() - 1;
    const std::string_view prefix = "Interface: ";
    check(line.starts_with(prefix) && line.back() == '\n', "a line without its prefix or its line feed");
    const std::size_t shownName = line.size() - prefix.size() - 1 - addressText - 1;
    check(line.size() >= prefix.size() + link.name.size() + 1 + addressText + 1 && shownName <= 4 * link.name.size(),
          "a line of the wrong length");
    check(line[prefix.size() + shownName] == ' ', "no space between the name and the address");
    // A name that is printable UTF-8 already is written as it is.
    if (isPrintableUtf8(link.name))
      check(line.substr(prefix.size(), shownName) == link.name, "a printable name changed");
    // Nothing in a line but its end reaches a terminal as a control code, whatever its encoding.
    check(isPrintableUtf8(std::string_view(line).substr(0, line.size() - 1)), "a line not printable UTF-8");
  }
  checkReplies(*input);
  return 0;
}
