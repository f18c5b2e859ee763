// The map tool's Fourier-space filters: Gaussian low-pass and B-factor weighting.
#include "maptool/fourier_filters.hpp"

#include <cmath>
#include <vector>

#include "maptool/transform_frame.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

namespace {

// The factors of both filters, their constants formed once per call.
struct gaussian {
  // The constant 2 lp^2 is kept so that each weight costs one division and one exp.
  float two_lp2;
  explicit gaussian(float lp) : two_lp2(2.0f * lp * lp) {}
  // For lp = 10, two_lp2 is 200, and r2 = 200 gives exp(-1) ≈ 0.368.
  float operator()(float r2) const { return std::exp(-(r2 / two_lp2)); }
};

struct bfactor_weighting {
  gaussian low;
  float b4;
  float an2;
  // For apix 1 and n 128, an2 is 16,384. A bfactor of -100 makes b4 = -25, which raises the weight
  // at larger radii.
  bfactor_weighting(std::int64_t n, const bfactor_params& p)
      : low(p.lp), b4(p.bfactor / 4.0f), an2(square(p.apix * static_cast<float>(n))) {}
  static float square(float v) { return v * v; }
  float operator()(float r2) const { return std::exp(-b4 * r2 / an2) * low(r2); }
};

// The frame around a weighting: `weight(r2)` gives the factor of a coefficient
// whose centred frequency has squared radius r2.
template <class Weight>
fft_result filter_map(std::span<float> map, std::int64_t n, const Weight& weight,
                      std::string_view option, worker_pool& pool) {
  // Refused before the imaginary array is reserved or the map flipped, so the map is left as it
  // was.
  if (!fft_accepts_length(n)) return fft_result::refused;
  work_array im = reserve_imaginary(n, option, pool);
  float* re = map.data();
  centring_flip(map, n, pool);
  transform_map(re, im.data(), n, 1, pool);
  const std::int64_t h = n / 2;
  // The shares split whole z planes, so every coefficient is scaled by exactly one share.
  for_each_share(pool, n, [&](std::int64_t z_begin, std::int64_t z_end) {
    for (std::int64_t z = z_begin; z < z_end; ++z) {
      const std::int64_t zz = (z - h) * (z - h);
      for (std::int64_t y = 0; y < n; ++y) {
        const std::int64_t yz = (y - h) * (y - h) + zz;
        const std::int64_t row = (z * n + y) * n;
        for (std::int64_t x = 0; x < n; ++x) {
          // The squared radius is summed exactly in integers and only then converted to float.
          const float f = weight(static_cast<float>((x - h) * (x - h) + yz));
          re[row + x] *= f;
          im[row + x] *= f;
        }
      }
    }
  });
  divide_by_count(map, n, pool);
  divide_by_count(im, n, pool);
  // Direction -1 runs the inverse passes. The second flip undoes the first, so the real parts come
  // back in the map's own layout.
  transform_map(re, im.data(), n, -1, pool);
  centring_flip(map, n, pool);
  return fft_result::done;
}

}  // namespace

fft_result lowpass_map(std::span<float> map, std::int64_t n, float lp, worker_pool& pool) {
  return filter_map(map, n, gaussian(lp), "lp", pool);
}

fft_result apply_bfactor(std::span<float> map, std::int64_t n, const bfactor_params& p,
                         worker_pool& pool) {
  return filter_map(map, n, bfactor_weighting(n, p), "Bfactor", pool);
}

// Builds a new weighting for each call, with the same constants apply_bfactor forms, so the value
// matches the filter's own.
float bfactor_weight(std::int64_t r2, std::int64_t n, const bfactor_params& p) {
  return bfactor_weighting(n, p)(static_cast<float>(r2));
}

bool bfactor_weights_finite(std::int64_t n, float lp, float apix, float bfactor) {
  const std::int64_t h = n / 2;
  // For n = 128, h is 64 and the corner radius is r2 = 3 * 64^2 = 12,288.
  return std::isfinite(bfactor_weight(3 * h * h, n, bfactor_params{lp, apix, bfactor}));
}

}  // namespace vell
