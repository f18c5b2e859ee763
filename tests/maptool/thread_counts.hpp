// A check shared by the map kernels' tests: the same bytes whatever the size of the worker pool.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/worker_pool.hpp"

namespace vell::testing {

// Pool sizes the kernels are run with: one (everything on the calling
// thread), two, three (shares of unequal size for most edges) and eight.
inline constexpr std::int32_t pool_sizes[] = {1, 2, 3, 8};

// `count` values uniform in [-1, 2), the same for the same seed.
inline std::vector<float> random_values(std::int64_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 2.0f);
  std::vector<float> v(static_cast<std::size_t>(count));
  for (float& x : v) x = u(gen);
  return v;
}

// Runs `kernel(values, pool)` on a fresh copy of `input` for every pool size
// and expects the bytes of every result to equal those of the one-thread
// result, which must also differ from the input (a kernel that did nothing
// would pass otherwise).
template <class Kernel>
void expect_same_bytes_for_any_pool(const std::vector<float>& input, Kernel&& kernel) {
  std::vector<float> first;
  for (const std::int32_t threads : pool_sizes) {
    SCOPED_TRACE("threads = " + std::to_string(threads));
    worker_pool pool(threads);
    std::vector<float> values = input;
    kernel(values, pool);
    if (threads == 1) {
      first = values;
      EXPECT_TRUE(first.size() != input.size() ||
                  std::memcmp(first.data(), input.data(), input.size() * sizeof(float)) != 0)
          << "the kernel left its input unchanged";
      continue;
    }
    ASSERT_EQ(values.size(), first.size());
    std::size_t differing = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
      differing += std::memcmp(&values[j], &first[j], sizeof(float)) != 0;
    }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace vell::testing
