// What a plan cache has recorded, read from outside for tests: planned ranks, their sizes, plans
// made.
#pragma once

#include <array>
#include <cstdint>

#include "reconstruct/fft_plan_cache.hpp"

namespace vell::test {

struct fft_plan_cache_probe {
  // Whether a rank (1, 2 or 3) holds plans, and the sizes they were made for
  // (zeros when unplanned).
  static bool planned(const fft_plan_cache& cache, int rank);
  static std::array<std::int32_t, 3> recorded_sizes(const fft_plan_cache& cache, int rank);
  // How many forward/backward plan pairs the cache has made so far, over all
  // ranks: shows whether a transform reused its plans or made new ones.
  static std::int64_t plans_made(const fft_plan_cache& cache);
};

}  // namespace vell::test
