// One rotated sample spread into whole grids: the insertion's kernel driven a sample at a time.
#include "support/spread_sample.hpp"

#include <span>

namespace vell::test {

void spread_sample(const fourier_grids& grids, const sym_ops& ops, std::int32_t nsym, float limit,
                   const weight_function& wf, const std::array<float, 3>& v, cfloat F, float c) {
  const spread_kernel kernel(ops, nsym, limit, wf);
  const rotated_sample sample{v[0], v[1], v[2], F.re, F.im, c};
  kernel.spread(grids, std::span(&sample, 1), plane_range{0, grids.edge});
}

}  // namespace vell::test
