#pragma once

// Writes a fuzzing seed that a unit test built into dir, named after the test and the seed's bytes, for
// tests/fuzz/remake_corpus.sh.

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace wirepeek::test {

inline void writeSeed(const char* dir, const std::vector<std::uint8_t>& seed) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const std::uint8_t b : seed) hash = (hash ^ b) * 1099511628211ULL;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char path[512];
  const int len = std::snprintf(path, sizeof path, "%s/fixture-%s.%s-%016llx", dir, test->test_suite_name(),
                                test->name(), static_cast<unsigned long long>(hash));
  ASSERT_TRUE(len > 0 && static_cast<std::size_t>(len) < sizeof path) << dir;
  std::FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(seed.data(), 1, seed.size(), f), seed.size()) << path;
  EXPECT_EQ(std::fclose(f), 0) << path;
}

}  // namespace wirepeek::test
