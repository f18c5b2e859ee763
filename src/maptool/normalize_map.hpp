// Bringing a map to mean 0 and root-mean-square 1.
#pragma once

#include <cstdint>
#include <span>

#include "shared/worker_pool.hpp"

namespace vell {

// mean = (double sum in storage order) / n^3; v := v - mean, stored as float;
// rms = sqrt((double sum of the new squares) / n^3); v := v / rms, stored as
// float. A map with rms 0 (all values equal) is left mean-subtracted, all
// zeros, instead of being divided by zero. The subtraction and the division
// share the values among the pool's members; both sums run on the calling
// thread in storage order.
void normalize_map(std::span<float> map, std::int64_t n, worker_pool& pool);

}  // namespace vell
