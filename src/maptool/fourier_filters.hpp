// The map tool's Fourier-space filters: Gaussian low-pass and B-factor weighting.
#pragma once

#include <cstdint>
#include <span>

#include "maptool/mixed_radix_fft.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// The B-factor step's settings: lp in Fourier pixels, apix in angstrom per
// pixel, bfactor in square angstrom (negative sharpens).
struct bfactor_params {
  float lp = 0.0f;
  float apix = 1.0f;
  float bfactor = 0.0f;
};

// Both filters take the n x n x n map (x fastest), reserve their own n^3
// imaginary parts, flip, transform forward along x, y, z, weight every
// coefficient by a factor of its centred frequency (X, Y, Z), each of X, Y, Z
// running over x - n/2 for x = 0..n-1, divide by n^3, transform back, flip
// again and keep the real parts. An edge the transform refuses leaves the map
// unchanged and gives fft_result::refused. lp must be above 0 (the callers
// check it up front). Every step shares its planes or lines among the pool's
// members; each value is computed as on one thread.

// Weight exp(-r^2 / (2 lp^2)), 2 lp^2 formed once as a 32-bit float.
fft_result lowpass_map(std::span<float> map, std::int64_t n, float lp, worker_pool& pool);

// Weight exp(-(B/4) r^2 / (apix n)^2) * exp(-r^2 / (2 lp^2)), with B/4,
// (apix n)^2 and 2 lp^2 each formed once as 32-bit floats. With B = 0 it
// gives exactly the low-pass of the same lp.
fft_result apply_bfactor(std::span<float> map, std::int64_t n, const bfactor_params& p,
                         worker_pool& pool);

// The B-factor weight of squared radius r2 (a coefficient's X^2 + Y^2 + Z^2),
// as apply_bfactor evaluates it.
float bfactor_weight(std::int64_t r2, std::int64_t n, const bfactor_params& p);

// True when the weight at the highest frequency apply_bfactor visits (the
// corners, r^2 = 3 (n/2)^2) is finite; every other weight then is too. A
// sharpening below about -473 apix^2 overflows 32-bit floats there.
bool bfactor_weights_finite(std::int64_t n, float lp, float apix, float bfactor);

}  // namespace vell
