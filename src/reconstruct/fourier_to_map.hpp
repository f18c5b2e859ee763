// The last steps shared by the normal driver and the merge run: weighted grid to real-space map.
#pragma once

#include <cstdint>

#include "reconstruct/grid_types.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

class fft_plan_cache;

// Divides both parts of every Fourier element by the weight at the same
// position; with a team, each member takes one run of elements.
void divide_by_weights(cfloat* fourier, const float* weight, std::int64_t count,
                       worker_pool* team = nullptr);

// Conjugates the centred grid of edge n, flips it, transforms it backward
// (unscaled), flips it again and stores the real parts in `map` (n^3 floats,
// x fastest). `map` may be the weight grid's storage. The 3D plans must have
// been made for this grid; the result carries the factor (-1)^(n/2). With a
// team, the steps before and after the transform are shared plane by plane;
// every element gets the same operations either way.
void centred_grid_to_map(cfloat* fourier, float* map, std::int32_t n, fft_plan_cache& fft,
                         worker_pool* team = nullptr);

}  // namespace vell
