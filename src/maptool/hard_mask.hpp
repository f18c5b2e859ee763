// Spherical shell mask with sharp edges: everything outside the shell becomes 0.
#pragma once

#include <cstdint>
#include <span>

#include "maptool/mask_radii.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// Sets every voxel with radius r > outer or r < inner to 0, in place; a voxel
// exactly on either radius keeps its value. Every voxel is visited, for odd n
// too (X = x - n/2 for x = 0..n-1). r = sqrt(X^2 + Y^2 + Z^2) in double.
// The planes are shared among the pool's members.
void hard_mask(std::span<float> map, std::int64_t n, mask_radii radii, worker_pool& pool);

}  // namespace vell
