// The map tool's transform frame: centring flip, three axis passes, division by the element count.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "maptool/mixed_radix_fft.hpp"
#include "maptool/work_array.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// Multiplies element (x, y, z) of the n x n x n array (x fastest) by
// (-1)^(x+y+z). Before a forward transform of an even edge it puts frequency 0
// at index n/2 on each axis; after the inverse one it restores the layout.
// The planes are shared among the pool's members.
void centring_flip(std::span<float> map, std::int64_t n, worker_pool& pool);

// The three calls of fft over the n x n x n array of real parts `re` and
// imaginary parts `im`: the x axis (nspan n), the y axis (n^2), then the z
// axis (n^3), each with `isn` (+1 forward, positive exponent; -1 inverse).
// Unscaled. A refused edge changes nothing. Each call shares its lines among
// the pool's members.
fft_result transform_map(float* re, float* im, std::int64_t n, int isn, worker_pool& pool);

// Every value divided by n^3, the count taken as a 32-bit float; the values
// are shared among the pool's members.
void divide_by_count(std::span<float> values, std::int64_t n, worker_pool& pool);

// n^3 zeros for the imaginary parts of a transform. An array that cannot be
// reserved ends the run through fail(), naming `option` (the option whose
// step needs it) and the size.
// The zeros are written by the pool's members, each on its share.
work_array reserve_imaginary(std::int64_t n, std::string_view option, worker_pool& pool);

}  // namespace vell
