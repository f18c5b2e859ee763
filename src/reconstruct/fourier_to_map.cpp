// The last steps shared by the normal driver and the merge run: weighted grid to real-space map.
#include "reconstruct/fourier_to_map.hpp"

#include "reconstruct/fft_plan_cache.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

void divide_by_weights(cfloat* fourier, const float* weight, std::int64_t count,
                       worker_pool* team) {
  for_each_share(team, count, [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t e = first; e < end; ++e) {
      fourier[e].re = fourier[e].re / weight[e];
      fourier[e].im = fourier[e].im / weight[e];
    }
  });
}

// The work is shared by planes: `plane` is n*n elements, and each share holds planes first .. end
// - 1. Conjugation and flip happen in the same pass, so no plane is visited twice before the
// transform.
void centred_grid_to_map(cfloat* fourier, float* map, std::int32_t n, fft_plan_cache& fft,
                         worker_pool* team) {
  const std::int64_t plane = static_cast<std::int64_t>(n) * n;
  for_each_share(team, n, [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t e = first * plane; e < end * plane; ++e) fourier[e].im = -fourier[e].im;
    checker_cplx3d_planes(fourier, n, n, first, end);
  });
  // The backward transform needs the whole grid, so it runs between the two shared passes, in
  // place, on the 3D plans already made.
  fft.fft3d_backward(fourier, fourier, n, n, n);
  for_each_share(team, n, [&](std::int64_t first, std::int64_t end) {
    checker_cplx3d_planes(fourier, n, n, first, end);
    // Only the real part of each flipped element is kept.
    for (std::int64_t e = first * plane; e < end * plane; ++e) map[e] = fourier[e].re;
  });
}

}  // namespace vell
