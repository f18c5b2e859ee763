// Direct Fourier insertion: one prepared particle image spread into the 3D Fourier grids.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reconstruct/grid_types.hpp"
#include "reconstruct/radius_limits.hpp"
#include "reconstruct/spread_kernel.hpp"
#include "shared/orientation_record.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

class fft_plan_cache;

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

// The insertion's settings: image edge n, maximum Fourier radius maxFR,
// whether the CTF table multiplies the samples (applyCTF), the number of
// operators in use (nsym) and the interpolation weight.
struct insertion_params {
  std::int32_t n = 0;
  std::int32_t maxFR = 0;
  bool applyCTF = false;
  std::int32_t nsym = 1;
  weight_function wf;
};

// Multiplies the centred n x n transform by e^(-i phi), phi = 2 pi (kx (sx + h) +
// ky (sy + h)) / n with h = n/2, which moves the particle centre (h + sx, h + sy)
// to the origin. For odd n the last row and column are left as they are.
void shift_phase(std::span<cfloat> transform, std::int32_t n, float shift_x, float shift_y);

// What a driver pass lends each insertion: the n x n work array, the CTF
// table of the particle's group (read only with applyCTF), the operator table
// (first nsym used) and the plans (the 2D plan made on image_transform).
// With `shared_plans` other threads use the same plans at the same time: the
// transform then runs the 2D plan as it stands, which must serve this array.
struct insertion_workspace {
  std::span<cfloat> image_transform;
  std::span<const float> ctf_table;
  const sym_ops* ops = nullptr;
  fft_plan_cache* fft = nullptr;
  bool shared_plans = false;
};

// Stops with an internal error unless maxFR, nsym and the grid edge let the
// variant stay inside its arrays (see radius_limits.hpp): the command line has
// refused every radius beyond them, so only a fault of the program trips it.
// A maxFR of 0 or below visits nothing and always passes the radius check.
void check_insertion_limits(const insertion_params& p, insertion_variant variant,
                            std::int32_t grid_edge);

// The first steps of an insertion: image_transform becomes the centred,
// scaled, conjugated 2D transform of the n x n image, phase-shifted so that
// the particle centre (n/2 + shift_x, n/2 + shift_y) lies at the origin. The
// shift is applied to the frequencies -radius .. radius - 1 on both axes
// (clamped to the transform), each element getting exactly what shift_phase
// gives it; a radius of n/2 or more shifts the whole transform.
void transform_particle_image(std::span<const float> image, const orientation_record& particle,
                              const insertion_workspace& work, std::int32_t n, std::int32_t radius);

// What stays fixed for every particle of a pass: the variant's limits, the
// 2D frequencies it visits in loop order (k outer, m inner; the normal
// variant's cut applied) and the kernel with the pass's operators and weight.
class particle_inserter {
 public:
  // Stops with an internal error unless the parameters and the grid edge pass
  // check_insertion_limits.
  particle_inserter(const insertion_params& p, insertion_variant variant, const sym_ops& ops,
                    std::int32_t grid_edge);

  // Samples per particle: what rotate_samples fills.
  std::size_t sample_count() const { return positions_.size(); }
  const spread_kernel& kernel() const { return kernel_; }

  // The steps before the spreading: the image's transform in
  // work.image_transform, then each visited frequency (m, k) as its rotated
  // sample R (m, k, 0) with F and c (the CTF table's value with applyCTF,
  // else -1). `out` holds sample_count() samples.
  void rotate_samples(std::span<const float> image, const orientation_record& particle,
                      const insertion_workspace& work, std::span<rotated_sample> out) const;

 private:
  struct position {
    float m, k;       // the frequency
    std::int32_t at;  // its 0-based position in the n x n transform
  };
  std::int32_t n_ = 0;
  std::int32_t maxFR_ = 0;
  bool use_ctf_ = false;
  std::vector<position> positions_;
  spread_kernel kernel_;
};

// Transforms the prepared n x n image of one particle and adds its samples,
// weighted and CTF-multiplied, into both grids: fourier += (w c) F and
// weight += (w c) c, with c = -1 unless applyCTF is on. The record is not changed.
void insert_particle(std::span<const float> image, const orientation_record& particle,
                     const fourier_grids& grids, insertion_variant variant,
                     const insertion_workspace& work, const insertion_params& p);

}  // namespace vell
