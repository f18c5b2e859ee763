// Spherical shell mask with cosine edges 6 pixels wide, filling inside and outside with edge means.
#pragma once

#include <cstdint>
#include <span>

#include "maptool/mask_radii.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// Four passes over every voxel in storage order, r = sqrt(X^2 + Y^2 + Z^2)
// in double, ri = radii.inner, ro = radii.outer:
//  1. mi = mean of the voxels with ri < r <= ri + 6 (0 when there is none);
//  2. those voxels become w v + (1 - w) mi with t = (r - (ri + 6)) pi / 6,
//     voxels with r <= ri become mi;
//  3. mo = mean of the voxels with ro <= r < ro + 6 of the map left by 2;
//  4. those voxels become w v + (1 - w) mo with t = (r - ro) pi / 6, voxels
//     with r >= ro + 6 become mo.
// w = (cos t + 1) / 2 and pi = 3.1415927f. Means are summed in double and
// rounded to float; edge weights and blends are evaluated in double and the
// result stored as float. Radii beyond every voxel leave the map unchanged.
// The blends (2 and 4) share the planes among the pool's members; the means
// are summed on the calling thread.
void soft_mask(std::span<float> map, std::int64_t n, mask_radii radii, worker_pool& pool);

}  // namespace vell
