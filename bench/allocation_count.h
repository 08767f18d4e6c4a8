// The benchmarks' and the listing test's count of heap allocations (operator new is replaced to count).
#pragma once

#include <cstdint>

// How many times operator new has run in this process so far; the benchmarks replace it to count.
std::uint64_t allocationCount() noexcept;
