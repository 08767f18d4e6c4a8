// Interface indexes chosen against a Fibonacci-hashed table, the duplicate rule's structure until it was a
// sort: shared by the unit test that bounds the rule's work and the benchmark that times it.
#pragma once

#include <cstdint>
#include <vector>

namespace wirepeek::bench {

// The first count indexes from 2 up (1 is the loopback's) whose product with the golden-ratio multiplier
// 0x9e3779b97f4a7c15 has its top topBits bits zero: in an open-addressing table of 2^topBits slots or
// fewer, hashed as (index * multiplier) >> (64 - log2 slots), each of them lands in slot 0, and in one of
// 2^(k - topBits) first slots of a table of 2^k. About one index in 2^topBits qualifies, and an owner can
// give any index below 2^31.
inline std::vector<std::uint32_t> fibonacciCollisions(std::size_t count, int topBits) {
  std::vector<std::uint32_t> out;
  out.reserve(count);
  const int shift = 64 - topBits;
  for (std::uint64_t index = 2; out.size() < count && index < (std::uint64_t{1} << 31); ++index) {
    if ((index * 0x9e3779b97f4a7c15ULL) >> shift == 0) out.push_back(static_cast<std::uint32_t>(index));
  }
  return out;
}

}  // namespace wirepeek::bench
