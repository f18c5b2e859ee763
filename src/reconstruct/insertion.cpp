// Direct Fourier insertion: one prepared particle image spread into the 3D Fourier grids.
#include "reconstruct/insertion.hpp"

#include <algorithm>
#include <cmath>

#include "reconstruct/fft_plan_cache.hpp"
#include "shared/error.hpp"
#include "shared/euler.hpp"

namespace vell {

namespace {

// 2 pi in single precision, the constant the phase arithmetic is done with.
constexpr float two_pi_f = 6.2831855f;

// shift_phase restricted to the frequencies -radius .. radius - 1 on both
// axes (clamped to -h .. h - 1); each element it touches gets exactly the
// value that the whole-transform pass gives it.
void shift_phase_window(cfloat* transform, std::int32_t n, float shift_x, float shift_y,
                        std::int32_t radius) {
  const std::int32_t h = n / 2;
  // With n 64 (h 32), radius 20 gives frequencies -20 .. 19, while radius 40 is clamped to -32 ..
  // 31.
  const std::int32_t lo = std::max(-h, -radius);
  const std::int32_t hi = std::min(h, radius);
  const float hf = static_cast<float>(h);
  const float nf = static_cast<float>(n);
  const float cx = shift_x + hf;
  const float cy = shift_y + hf;
  for (std::int32_t ky = lo; ky < hi; ++ky) {
    const float ty = static_cast<float>(ky) * cy;
    // Frequency ky lies in row ky + h, since the zero frequency sits at index h after the centring
    // flip.
    cfloat* row = transform + std::int64_t{n} * (ky + h);
    for (std::int32_t kx = lo; kx < hi; ++kx) {
      // Phase 2 pi (kx cx + ky cy) / n, with the shift measured from the centre h. The element is
      // multiplied by cos(phi) - i sin(phi).
      const float phi = (static_cast<float>(kx) * cx + ty) * two_pi_f / nf;
      const float cs = std::cos(phi);
      const float sn = std::sin(phi);
      cfloat& e = row[kx + h];
      const float re = e.re;
      const float im = e.im;
      e.re = re * cs + im * sn;
      e.im = im * cs - re * sn;
    }
  }
}

}  // namespace

void transform_particle_image(std::span<const float> image, const orientation_record& particle,
                              const insertion_workspace& work, std::int32_t n,
                              std::int32_t radius) {
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  cfloat* T = work.image_transform.data();
  for (std::size_t i = 0; i < pixels; ++i) T[i] = cfloat{image[i], 0.0f};
  // The flip moves the zero frequency to index (h, h) of the forward transform.
  checker_cplx2d(T, n, n);
  // The planned path changes nothing in the plan cache, so several threads may run it at once. The
  // other path may re-plan the 2D rank.
  if (work.shared_plans) {
    work.fft->fft2d_forward_planned(T, T, n, n);
  } else {
    work.fft->fft2d_forward(T, T, n, n);
  }
  // Conjugation covers every pixel, before the phase shift touches only its window.
  for (std::size_t i = 0; i < pixels; ++i) T[i].im = -T[i].im;
  shift_phase_window(T, n, particle.shift_x, particle.shift_y, radius);
}

void shift_phase(std::span<cfloat> transform, std::int32_t n, float shift_x, float shift_y) {
  // Radius h covers the whole range -h .. h - 1 on both axes.
  shift_phase_window(transform.data(), n, shift_x, shift_y, n / 2);
}

void check_insertion_limits(const insertion_params& p, insertion_variant variant,
                            std::int32_t grid_edge) {
  const std::int32_t n = p.n;
  if (n < 1) fail_internal("particle_inserter", "image edge ", n, " is not positive");
  if (p.nsym < 1 || p.nsym > sym_slots) {
    fail_internal("particle_inserter", "operator count ", p.nsym, " is outside 1..", sym_slots);
  }
  // The radius limit depends on the variant; the grid edge is then checked against the one the
  // variant and radius call for.
  const std::int64_t top = largest_maxFR(variant, n);
  if (p.maxFR > top) {
    fail_internal("particle_inserter", "maxFR ", p.maxFR, " is above ", top,
                  ", the largest radius that images of edge ", n, " allow",
                  variant == insertion_variant::normal ? "" : " with reclargimg");
  }
  const std::int64_t want_edge = grid_edge_for(variant, n, p.maxFR);
  if (grid_edge != want_edge) {
    fail_internal("particle_inserter", "grid edge ", grid_edge, " does not match the expected ",
                  want_edge);
  }
}

particle_inserter::particle_inserter(const insertion_params& p, insertion_variant variant,
                                     const sym_ops& ops, std::int32_t grid_edge)
    : n_(p.n),
      maxFR_(p.maxFR),
      use_ctf_(p.applyCTF),
      kernel_((check_insertion_limits(p, variant, grid_edge), ops), p.nsym,
              static_cast<float>(variant == insertion_variant::normal ? p.maxFR : p.maxFR - 1),
              p.wf) {
  const bool cut_2d = variant == insertion_variant::normal;
  const float max_f = static_cast<float>(maxFR_);
  const std::int32_t h = n_ / 2;
  // Positions cover the square -maxFR .. maxFR - 1 on both axes. The normal variant keeps only
  // those within distance maxFR. For example, with maxFR 2, (-2, -2) at distance 2.83 is dropped,
  // while (-2, 0) at distance 2 is kept.
  for (std::int32_t k = -maxFR_; k < maxFR_; ++k) {
    for (std::int32_t m = -maxFR_; m < maxFR_; ++m) {
      if (cut_2d) {
        const std::int64_t rr = std::int64_t{m} * m + std::int64_t{k} * k;
        if (!(max_f >= std::sqrt(static_cast<float>(rr)))) continue;
      }
      // Index into the centred transform. With n 8 (h 4), m = -2 and k = 1 give 2 + 8 * 5 = 42.
      const std::int64_t at = (m + h) + std::int64_t{n_} * (k + h);
      positions_.push_back(
          position{static_cast<float>(m), static_cast<float>(k), static_cast<std::int32_t>(at)});
    }
  }
}

void particle_inserter::rotate_samples(std::span<const float> image,
                                       const orientation_record& particle,
                                       const insertion_workspace& work,
                                       std::span<rotated_sample> out) const {
  const auto pixels = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
  if (image.size() != pixels || work.image_transform.size() != pixels ||
      (use_ctf_ && work.ctf_table.size() != pixels)) {
    fail_internal("particle_inserter", "image, work array or CTF table is not ", n_, " x ", n_);
  }
  // The caller sizes `out` from sample_count(), one sample per position.
  if (out.size() != positions_.size()) {
    fail_internal("particle_inserter", "sample buffer holds ", out.size(), " samples, not ",
                  positions_.size());
  }
  // The samples read the transform only at -maxFR .. maxFR - 1, so the
  // phase shift is spent there alone.
  transform_particle_image(image, particle, work, n_, maxFR_ > 0 ? maxFR_ : 0);

  mat3 r;
  // euler_to_matrix turns its angles into radians in place: hand it copies.
  float theta = particle.theta;
  float phi = -particle.phi;
  float psi = particle.psi + 180.0f;
  euler_to_matrix(r, theta, phi, psi);
  // The sample lies in the plane z = 0, so only the first two columns of the matrix enter its
  // rotated coordinates.
  const float r11 = at(r, 1, 1), r12 = at(r, 1, 2);
  const float r21 = at(r, 2, 1), r22 = at(r, 2, 2);
  const float r31 = at(r, 3, 1), r32 = at(r, 3, 2);
  const cfloat* transform = work.image_transform.data();
  const float* ctf = use_ctf_ ? work.ctf_table.data() : nullptr;
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    const position& q = positions_[i];
    const cfloat F = transform[q.at];
    // Each sample carries its rotated (x, y, z), the transform value and the CTF value at the same
    // pixel, or -1 when no CTF is applied.
    out[i] = rotated_sample{
        r11 * q.m + r12 * q.k,  r21 * q.m + r22 * q.k, r31 * q.m + r32 * q.k, F.re, F.im,
        ctf ? ctf[q.at] : -1.0f};
  }
}

void insert_particle(std::span<const float> image, const orientation_record& particle,
                     const fourier_grids& grids, insertion_variant variant,
                     const insertion_workspace& work, const insertion_params& p) {
  // A fresh inserter is made for each call, rebuilding the position list every time. The samples
  // are then spread over every plane of the grids, 0 .. edge - 1.
  const particle_inserter inserter(p, variant, *work.ops, grids.edge);
  std::vector<rotated_sample> samples(inserter.sample_count());
  inserter.rotate_samples(image, particle, work, samples);
  inserter.kernel().spread(grids, samples, plane_range{0, grids.edge});
}

}  // namespace vell
