// Microbenchmarks of the dump parser and of the report lines. The parser's input is a real dump of this
// network namespace, captured through the dump's system-call seam when the benchmark starts and then
// replayed from memory; bench/micro.sh runs it in a namespace with thousands of links. Each benchmark also
// reports the heap allocations it makes per record or per line.

#include "allocation_count.h"
#include "colliding_indexes.h"
#include "listing.h"
#include "platform/fd.h"
#include "platform/link_dump.h"
#include "tools/dump_recorder.h"

#include <benchmark/benchmark.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <algorithm>
#include <array>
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

// One name's line, no capture needed: an ASCII name of fifteen bytes takes no look-up in the Unicode
// tables; fifteen Cyrillic letters take one for each, and a Latin name with Cyrillic in it is written
// twice, the second time escaped.
void BM_NameLine(benchmark::State& state, std::string_view name) {
  const std::array<std::uint8_t, 6> address = {0x02, 0x00, 0x5e, 0x00, 0x45, 0x01};
  std::string line;
  for ([[maybe_unused]] auto _ : state) {
    const std::string_view text = wirepeek::interfaceLine(line, name, address);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_NameLine, ascii, std::string_view("eth0-uplink-a12"));
BENCHMARK_CAPTURE(
    BM_NameLine, cyrillic,
    std::string_view("\u0441\u0435\u0442\u044c\u0432\u043d\u0443\u0442\u0440\u0435\u043d\u043d\u044f\u044f\u044f"));
BENCHMARK_CAPTURE(BM_NameLine, mixed, std::string_view("eth-\u0441\u0435\u0442\u044c1"));

// The duplicate rule over links in the order a 6.1 kernel sends them, by hash bucket of the index (256
// buckets), which is not ascending, so the rule sorts: the kernel's numbering against indexes chosen
// against the hashed table the rule once was. Their cost must be the same.
void BM_KeepFirstOfEachIndex(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint32_t> indexes;
  if (state.range(1) != 0) {
    indexes = wirepeek::bench::fibonacciCollisions(n, 14);
  } else {
    for (std::uint32_t i = 0; i < n; ++i) indexes.push_back(i + 2);
  }
  std::stable_sort(indexes.begin(), indexes.end(),
                   [](std::uint32_t a, std::uint32_t b) { return (a & 255) < (b & 255); });
  std::vector<wirepeek::Link> links(n);
  for (std::size_t i = 0; i < n; ++i) links[i].index = indexes[i];
  std::uint64_t comparisons = 0;
  for ([[maybe_unused]] auto _ : state) {
    comparisons = wirepeek::keepFirstOfEachIndex(links);  // every index is distinct: the list stays as it is
    benchmark::DoNotOptimize(links.data());
  }
  state.counters["comparisons/link"] = static_cast<double>(comparisons) / static_cast<double>(n);
}
BENCHMARK(BM_KeepFirstOfEachIndex)
    ->ArgNames({"links", "colliding"})
    ->ArgsProduct({{20000, 65536}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
