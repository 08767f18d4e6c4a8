// Feeds the command's link-dump parser a dump of arbitrary datagrams (the format is in dump_input.h) and
// checks what the parser promises for any bytes at all, well formed or not. Each datagram is copied into
// an allocation of its own, exactly its size, so that AddressSanitizer catches a read past it: in the
// sanitize preset, the only one that builds the fuzzer proper, and its corpus replay with it. The replay
// that the other presets build has no sanitizers; there only the checks below and a crash can fail it.

#include "cmd/wirepeek/listing.h"
#include "platform/link_dump.h"
#include "tests/fuzz/dump_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "link dump parser broke a promise: %s\n", what);
  std::abort();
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
  // first listed already, and a copy of whatever ended or failed the dump is never read.
  LinkDumpParser twice(input->seq, input->portId);
  for (const auto d : input->datagrams) {
    const std::vector<std::uint8_t> exact(d.begin(), d.end());
    if (!twice.feed(exact) || !twice.feed(exact)) break;
  }
  check(twice.complete() == parser.complete() && twice.err() == parser.err(), "a repeated datagram changed the end");
  check(twice.links().size() == parser.links().size(), "a repeated datagram listed an interface index twice");
  for (std::size_t i = 0; i < parser.links().size(); ++i) {
    const Link& a = parser.links()[i];
    const Link& b = twice.links()[i];
    check(a.name == b.name && std::ranges::equal(a.address.bytes(), b.address.bytes()),
          "a repeated datagram changed a link");
  }

  // Every link came from a message of at least a header, an ifinfomsg and its own attributes.
  check(parser.links().size() * (16 + 16) <= messageBytes, "more links than the datagrams can hold");
  for (const Link& link : parser.links()) {
    const std::span<const std::uint8_t> address = link.address.bytes();
    check(link.name.find('\0') == std::string::npos, "a name holds a NUL");
    check(address.empty() || !isAllZero(address), "an all-zero address is shown");
    check(link.name.size() + address.size() <= messageBytes, "a link holds more bytes than it was given");
    const std::string line = interfaceLine(link.name, linkAddressText(address));
    const std::size_t addressText = address.empty() ? 0 : 3 * address.size() - 1;
    const auto controls = static_cast<std::size_t>(
        std::ranges::count_if(link.name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }));
    check(line.size() == 11 + link.name.size() + 3 * controls + 1 + addressText + 1 && line.back() == '\n',
          "a line of the wrong length");
    // Nothing in a line but its end reaches a terminal as a control code.
    check(std::ranges::none_of(line.substr(0, line.size() - 1),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
          "a control byte in a line");
  }
  return 0;
}
