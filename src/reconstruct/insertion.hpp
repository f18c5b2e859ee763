// Direct Fourier insertion: one prepared particle image spread into the 3D Fourier grids.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/run_settings.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

// 1-based linear positions of 0-based coordinates, in 64-bit so that grids of
// any edge that fits in memory can be addressed.
// pixel_index: n x n image, CTF table or image transform.
inline std::int64_t pixel_index(std::int32_t x, std::int32_t y, std::int32_t n) {
  return x + std::int64_t{n} * y + 1;
}
// grid_index: the normal driver's grids of edge n.
inline std::int64_t grid_index(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t n) {
  return x + std::int64_t{n} * (y + std::int64_t{n} * z) + 1;
}
// small_grid_index: the partial driver's grids of edge N3.
inline std::int64_t small_grid_index(std::int32_t x, std::int32_t y, std::int32_t z,
                                     std::int32_t N3) {
  return x + std::int64_t{N3} * (y + std::int64_t{N3} * z) + 1;
}

// The interpolation weight in use: `wfun` selects the form, `ridgeLen` serves
// the linear form (1), `param` (the value given with option wfun) the others.
struct weight_function {
  std::int32_t wfun = 1;
  float ridgeLen = 1.0f;
  float param = 0.4f;
};
weight_function weight_function_of(const run_settings& s);

// Weight of a grid point at the non-negative distances (dx, dy, dz) from a
// rotated sample. 0: product of sinc factors, 1 below a distance of 0.02;
// 1: max(0, ridgeLen - r); 2: 2^(-r2 / param^2); 3: e^(r2 / -param);
// 4: 1 / ((param r2)^3 + 1); 5: product of sinc factors, 1 at or below 1e-7;
// any other value: 0. The parameter is used as given, negative values included.
float interp_weight(const weight_function& f, float dx, float dy, float dz);

// The sinc product of form 0 on its own.
float sinc_weight(float dx, float dy, float dz);

// Multiplies the centred n x n transform by e^(-i phi), phi = 2 pi (kx (sx + h) +
// ky (sy + h)) / n with h = n/2, which moves the particle centre (h + sx, h + sy)
// to the origin. For odd n the last row and column are left as they are.
void shift_phase(std::span<cfloat> transform, std::int32_t n, float shift_x, float shift_y);

// The two drivers insert the same way and differ only here:
// normal: grid edge n, samples cut at |(m, k)| <= maxFR in 2D, operators kept
//         while |v'| < maxFR;
// partial: grid edge N3 = 2 maxFR + 4, the whole square of samples, operators
//          kept while |v'| < maxFR - 1.
enum class insertion_variant { normal, partial };

// The two accumulators of edge `edge`, x fastest, frequency 0 at edge/2.
// With a weight form outside 0..5 nothing is added for finite samples, which
// matters only to a grid holding a negative zero (the drivers' grids never do).
struct fourier_grids {
  cfloat* fourier = nullptr;
  float* weight = nullptr;
  std::int32_t edge = 0;
};

// What a driver pass lends each insertion: the n x n work array, the CTF
// table of the particle's group (read only with applyCTF), the operator table
// (first nsym used) and the plans (the 2D plan made on image_transform).
struct insertion_workspace {
  std::span<cfloat> image_transform;
  std::span<const float> ctf_table;
  const sym_ops* ops = nullptr;
  fft_plan_cache* fft = nullptr;
};

// Fails unless maxFR, nsym and the grid edge let the variant stay inside its
// arrays: normal maxFR + n/2 <= n - 1 and edge n; partial maxFR <= n/2 and
// edge 2 maxFR + 4. A maxFR of 0 or below visits nothing and always passes
// the radius check.
void check_insertion_limits(const run_settings& s, insertion_variant variant,
                            std::int32_t grid_edge);

// The first steps of an insertion: image_transform becomes the centred,
// scaled, conjugated 2D transform of the n x n image, phase-shifted so that
// the particle centre (n/2 + shift_x, n/2 + shift_y) lies at the origin.
void transform_particle_image(std::span<const float> image, const orientation_record& particle,
                              const insertion_workspace& work, std::int32_t n);

// The rotated sample v with value F and CTF factor c, for each of the first
// nsym operators S whose S v lies closer than `limit` to the origin, spread
// over the eight grid points around S v: fourier += (w c) F, weight += (w c) c.
// Positions are not checked: the neighbours reach frequency ceil(limit) on each
// axis, which must not pass edge - 1 - edge/2.
void spread_sample(const fourier_grids& grids, const sym_ops& ops, std::int32_t nsym, float limit,
                   const weight_function& wf, const std::array<float, 3>& v, cfloat F, float c);

// Transforms the prepared n x n image of one particle and adds its samples,
// weighted and CTF-multiplied, into both grids: fourier += (w c) F and
// weight += (w c) c, with c = -1 unless applyCTF is on. The record is not changed.
void insert_particle(std::span<const float> image, const orientation_record& particle,
                     const fourier_grids& grids, insertion_variant variant,
                     const insertion_workspace& work, const run_settings& s);

}  // namespace vell
