// One rotated sample spread into whole grids: the insertion's kernel driven a sample at a time.
#pragma once

#include <array>
#include <cstdint>

#include "reconstruct/grid_types.hpp"
#include "reconstruct/spread_kernel.hpp"
#include "shared/sym_ops.hpp"

namespace vell::test {

// The rotated sample v with value F and CTF factor c, for each of the first
// nsym operators S whose S v lies closer than `limit` to the origin, spread
// over the eight grid points around S v: fourier += (w c) F, weight += (w c) c.
// Positions are not checked: the neighbours reach frequency ceil(limit) on each
// axis, which must not pass edge - 1 - edge/2.
void spread_sample(const fourier_grids& grids, const sym_ops& ops, std::int32_t nsym, float limit,
                   const weight_function& wf, const std::array<float, 3>& v, cfloat F, float c);

}  // namespace vell::test
