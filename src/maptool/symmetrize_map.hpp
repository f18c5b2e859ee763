// Point-group averaging of a map by trilinear sampling at the rotated positions of every voxel.
#pragma once

#include <cstdint>
#include <span>

#include "shared/worker_pool.hpp"

namespace vell {

// Replaces every voxel with X^2 + Y^2 + Z^2 <= R^2, R = n/2 - 2 (none when
// R < 0), by the mean over the operators of the letter's set (the table and
// count quorvex uses: I 60, O 24, T 6, D 4; any other character, compared
// case-sensitively, the identity alone) of the map as it was on entry,
// sampled trilinearly at p = M (X, Y, Z) + n/2. Per operator the eight
// corner terms (weights in double, corners x first, then y, then z) are
// summed in double and added to a float accumulator, one rounding per
// operator; the accumulator is divided by nsym in float. Every other voxel
// becomes 0. Reserves one n^3 float array for the call. The voxels are shared
// among the pool's members; each voxel's sum is the same whoever forms it.
void symmetrize_map(std::span<float> map, std::int64_t n, char sym_letter, worker_pool& pool);

}  // namespace vell
