// capture_dump FILE [KEEP]: makes the command's own link dump in this network namespace and writes the
// datagrams the kernel answered with to FILE, in the dump fuzzer's input format (tests/fuzz/dump_input.h).
// With KEEP, only the first KEEP datagrams and the last one (which ends the dump) are written, so that a
// dump of many links makes a small seed.

#include "platform/fd.h"
#include "platform/link_dump.h"
#include "tests/fuzz/dump_input.h"
#include "tools/dump_recorder.h"

#include <linux/netlink.h>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// KEEP: a whole decimal count, or nullopt.
std::optional<long> keepCount(const char* text) {
  const char* const last = text + std::strlen(text);
  long keep = 0;
  const auto [end, ec] = std::from_chars(text, last, keep);
  if (ec != std::errc{} || end != last || keep < 0) return std::nullopt;
  return keep;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    (void)std::fprintf(stderr, "usage: capture_dump FILE [KEEP]\n");
    return 2;
  }
  long keep = -1;
  if (argc == 3) {
    const std::optional<long> count = keepCount(argv[2]);
    if (!count) {
      (void)std::fprintf(stderr, "capture_dump: KEEP must be a count of datagrams, not '%s'\n", argv[2]);
      return 2;
    }
    keep = *count;
  }

  const auto [fd, err] = wirepeek::openSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (err != 0) {
    (void)std::fprintf(stderr, "capture_dump: netlink socket: %s\n", std::strerror(err));
    return 1;
  }
  const wirepeek::UniqueFd socket(fd);
  wirepeek::tools::DumpRecording recording;
  const wirepeek::LinkList list = wirepeek::tools::recordLinkDump(socket.get(), recording);
  if (list.err != 0) {
    (void)std::fprintf(stderr, "capture_dump: the dump failed: %s\n", std::strerror(list.err));
    return 1;
  }

  const std::size_t all = recording.datagrams.size();
  auto& kept = recording.datagrams;
  if (keep >= 0 && all > static_cast<std::size_t>(keep) + 1) kept.erase(kept.begin() + keep, kept.end() - 1);
  const std::vector<std::uint8_t> out = wirepeek::fuzz::joinDumpInput(recording.seq, recording.portId, kept);

  std::FILE* f = std::fopen(argv[1], "wb");
  const bool written = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  const bool closed = f != nullptr && std::fclose(f) == 0;
  if (!written || !closed) {
    (void)std::fprintf(stderr, "capture_dump: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu links in %zu datagrams (%d requests), %zu datagrams kept, %zu bytes\n", argv[1],
              list.links.size(), all, recording.requests, kept.size(), out.size());
  return 0;
}
