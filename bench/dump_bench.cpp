// Microbenchmarks of the dump parser and of the report lines. The parser's input is a real dump of this
// network namespace, captured through the dump's system-call seam when the benchmark starts and then
// replayed from memory; bench/micro.sh runs it in a namespace with thousands of links. Each benchmark also
// reports the heap allocations it makes per record or per line.

#include "allocation_count.h"
#include "listing.h"
#include "platform/fd.h"
#include "platform/link_dump.h"
#include "tools/dump_recorder.h"

#include <benchmark/benchmark.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Capture {
  wirepeek::tools::DumpRecording dump;  // of the last request, as received
  std::size_t links = 0;
};

const Capture& capturedDump() {
  static const Capture capture = [] {
    Capture c;
    const auto [fd, err] = wirepeek::openSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (err != 0) {
      (void)std::fprintf(stderr, "cannot open a netlink socket: %s\n", std::strerror(err));
      std::exit(1);
    }
    const wirepeek::UniqueFd socket(fd);
    const wirepeek::LinkList list = wirepeek::tools::recordLinkDump(socket.get(), c.dump);
    if (list.err != 0) {
      (void)std::fprintf(stderr, "the dump failed: %s\n", std::strerror(list.err));
      std::exit(1);
    }
    c.links = list.links.size();
    return c;
  }();
  return capture;
}

void perRecord(benchmark::State& state, std::uint64_t allocationsBefore, std::size_t records) {
  const auto done = static_cast<double>(state.iterations()) * static_cast<double>(records);
  state.SetItemsProcessed(static_cast<std::int64_t>(done));
  state.counters["allocs/record"] = static_cast<double>(allocationCount() - allocationsBefore) / done;
}

void BM_ParseDump(benchmark::State& state) {
  const Capture& c = capturedDump();
  std::size_t bytes = 0;
  for (const Bytes& d : c.dump.datagrams) bytes += d.size();
  state.counters["links"] = static_cast<double>(c.links);
  state.counters["datagrams"] = static_cast<double>(c.dump.datagrams.size());
  state.counters["bytes/link"] = static_cast<double>(bytes) / static_cast<double>(c.links);

  const std::uint64_t before = allocationCount();
  for ([[maybe_unused]] auto _ : state) {
    wirepeek::LinkDumpParser parser(c.dump.seq, c.dump.portId);
    for (const Bytes& d : c.dump.datagrams) {
      if (!parser.feed(d)) break;
    }
    benchmark::DoNotOptimize(parser.links().data());
    if (!parser.complete() || parser.links().size() != c.links) state.SkipWithError("the replay differs");
  }
  perRecord(state, before, c.links);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParseDump)->Unit(benchmark::kMicrosecond);

// The whole line for each captured link, as the listing builds it before its write, in one reused buffer.
void BM_InterfaceLines(benchmark::State& state) {
  const Capture& c = capturedDump();
  wirepeek::LinkDumpParser parser(c.dump.seq, c.dump.portId);
  for (const Bytes& d : c.dump.datagrams) {
    if (!parser.feed(d)) break;
  }
  const std::vector<wirepeek::Link>& links = parser.links();
  std::string line;
  const std::uint64_t before = allocationCount();
  for ([[maybe_unused]] auto _ : state) {
    for (const wirepeek::Link& e : links) {
      const std::string_view text = wirepeek::interfaceLine(line, e.name, e.address.bytes());
      benchmark::DoNotOptimize(text.data());
    }
  }
  perRecord(state, before, links.size());
}
BENCHMARK(BM_InterfaceLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
