// What a plan cache has recorded, read from outside for tests: planned ranks, their sizes, plans
// made.
#include "support/fft_plan_cache_probe.hpp"

namespace vell::test {

bool fft_plan_cache_probe::planned(const fft_plan_cache& cache, int rank) {
  return cache.ranks_.at(static_cast<std::size_t>(rank - 1)).planned;
}

std::array<std::int32_t, 3> fft_plan_cache_probe::recorded_sizes(const fft_plan_cache& cache,
                                                                 int rank) {
  return cache.ranks_.at(static_cast<std::size_t>(rank - 1)).sizes;
}

std::int64_t fft_plan_cache_probe::plans_made(const fft_plan_cache& cache) {
  return cache.plans_made_;
}

}  // namespace vell::test
