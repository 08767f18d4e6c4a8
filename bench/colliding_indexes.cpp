// colliding-indexes COUNT: prints COUNT interface indexes, one a line, that a Fibonacci-hashed table of up to
// 2^17 slots puts in its first 8 (bench/index_cost.sh makes links with them).
#include "colliding_indexes.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: colliding-indexes COUNT\n", stderr);
    return 2;
  }
  const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const auto indexes = wirepeek::bench::fibonacciCollisions(count, 14);
  if (indexes.size() != count) {
    (void)std::fprintf(stderr, "colliding-indexes: only %zu such indexes below 2^31\n", indexes.size());
    return 1;
  }
  for (const std::uint32_t index : indexes) std::printf("%u\n", index);
  return 0;
}
