// The last steps shared by the normal driver and the merge run: weighted grid to real-space map.
#include "reconstruct/fourier_to_map.hpp"

namespace vell {

void divide_by_weights(cfloat* fourier, const float* weight, std::int64_t count) {
  for (std::int64_t e = 0; e < count; ++e) {
    fourier[e].re = fourier[e].re / weight[e];
    fourier[e].im = fourier[e].im / weight[e];
  }
}

void centred_grid_to_map(cfloat* fourier, float* map, std::int32_t n, fft_plan_cache& fft) {
  const std::int64_t count = static_cast<std::int64_t>(n) * n * n;
  for (std::int64_t e = 0; e < count; ++e) fourier[e].im = -fourier[e].im;
  checker_cplx3d(fourier, n, n, n);
  fft.fft3d_backward(fourier, fourier, n, n, n);
  checker_cplx3d(fourier, n, n, n);
  for (std::int64_t e = 0; e < count; ++e) map[e] = fourier[e].re;
}

}  // namespace vell
