// Direct Fourier insertion: one prepared particle image spread into the 3D Fourier grids.
#include "reconstruct/insertion.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define VELL_HAVE_SSE 1
#endif

#include "shared/error.hpp"
#include "shared/euler.hpp"

namespace vell {

namespace {

constexpr float pi_f = 3.1415927f;
constexpr float two_pi_f = 6.2831855f;

// sin(pi d) / (pi d) in single precision.
inline float sinc_factor(float d) {
  const float x = pi_f * d;
  return std::sin(x) / x;
}

// Per-axis factor of the two sinc forms: 1 within the cut-off.
inline float sinc_factor_below(float d) {
  return d < 0.02f ? 1.0f : sinc_factor(d);
}
inline float sinc_factor_at_or_below(float d) {
  return d <= 1e-7f ? 1.0f : sinc_factor(d);
}

// Weight forms of the radius r2 (forms 1 to 4).
//
// The linear form is the hot one. About half of the neighbours lie beyond
// the ridge, so a branch on max(0, t) is mispredicted all the time; the SSE
// forms give the same bits without a branch: sqrtss is the correctly rounded
// square root that std::sqrt computes (minus the errno check, moot for the
// sum of squares), and maxss(t, 0) returns t when t > 0 and +0 otherwise,
// NaN included, exactly as `t > 0 ? t : 0`.
inline float linear_weight(float r2, float ridge) {
#ifdef VELL_HAVE_SSE
  const float t = ridge - _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(r2)));
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(t), _mm_setzero_ps()));
#else
  const float t = ridge - std::sqrt(r2);
  return t > 0.0f ? t : 0.0f;
#endif
}
inline float power2_weight(float r2, float s) {
  return std::pow(2.0f, -r2 / (s * s));
}
inline float exp_weight(float r2, float s) {
  return std::exp(r2 / -s);
}
inline float cubic_weight(float r2, float s) {
  const float t = s * r2;
  return 1.0f / (t * t * t + 1.0f);
}

// floor() for values well inside the int32 range, exact like std::floor,
// without a branch on the sign (the rotated components are negative half the
// time).
inline std::int32_t floor_to_int(float v) {
  const auto i = static_cast<std::int32_t>(v);
  return i - static_cast<std::int32_t>(static_cast<float>(i) > v);
}

// The weight forms as the hot loop sees them.
enum class form { sinc_02, linear, power2, exp, cubic, sinc_tiny, zero };

form form_of(std::int32_t wfun) {
  switch (wfun) {
    case 0:
      return form::sinc_02;
    case 1:
      return form::linear;
    case 2:
      return form::power2;
    case 3:
      return form::exp;
    case 4:
      return form::cubic;
    case 5:
      return form::sinc_tiny;
    default:
      return form::zero;
  }
}

// The grids and operators as the spreading loop sees them, fixed for a particle.
struct spread_target {
  const float* ops;  // nsym slots of 9, column by column
  std::int32_t nsym;
  float limit;  // 3D limit L
  float ridge;
  float param;
  cfloat* fourier;
  float* weight;
  std::int64_t N;   // grid edge
  std::int64_t Nh;  // N/2
  std::int64_t NN;  // N*N
};

spread_target make_spread_target(const fourier_grids& grids, const float* ops, std::int32_t nsym,
                                 float limit, const weight_function& wf) {
  const std::int64_t N = grids.edge;
  return spread_target{ops,           nsym,         limit, wf.ridgeLen, wf.param,
                       grids.fourier, grids.weight, N,     N / 2,       N * N};
}

// Adds one weighted sample at grid position e.
inline void accumulate(const spread_target& T, std::int64_t e, float w, float c, cfloat F) {
  const float wc = w * c;
  T.fourier[e].re += wc * F.re;
  T.fourier[e].im += wc * F.im;
  T.weight[e] += wc * c;
}

// One rotated sample v, every operator, eight neighbours each. The target
// comes by value: its pointers then stay in registers across the stores.
template <form W>
inline void spread(const spread_target T, float vx, float vy, float vz, cfloat F, float c) {
  // With weight 0 everywhere a finite sample adds only zeros, which change no
  // grid value but a negative zero (and the grids never hold one: they start
  // at 0 or 0.01, and a sum reaches zero only as +0). A NaN or infinite
  // sample still leaves its trace, as the plain loop would.
  if constexpr (W == form::zero) {
    if (std::isfinite(F.re) && std::isfinite(F.im) && std::isfinite(c)) return;
  }
  const float* S = T.ops;
  for (std::int32_t op = 0; op < T.nsym; ++op, S += 9) {
    // S(i, j) is S[(i-1) + 3 (j-1)].
    const float px = S[0] * vx + S[3] * vy + S[6] * vz;
    const float py = S[1] * vx + S[4] * vy + S[7] * vz;
    const float pz = S[2] * vx + S[5] * vy + S[8] * vz;
    if (!(std::sqrt(px * px + py * py + pz * pz) < T.limit)) continue;
    const std::int32_t x0 = floor_to_int(px);
    const std::int32_t y0 = floor_to_int(py);
    const std::int32_t z0 = floor_to_int(pz);

    // Per-axis parts of the weight for the two neighbours on each axis, each
    // exactly what the neighbour loop would compute afresh: squared distances
    // for the radial forms, sinc factors for the product forms.
    float ax[2], ay[2], az[2];
    for (int i = 0; i < 2; ++i) {
      const float dx = std::fabs(static_cast<float>(x0 + i) - px);
      const float dy = std::fabs(static_cast<float>(y0 + i) - py);
      const float dz = std::fabs(static_cast<float>(z0 + i) - pz);
      if constexpr (W == form::sinc_02) {
        ax[i] = sinc_factor_below(dx);
        ay[i] = sinc_factor_below(dy);
        az[i] = sinc_factor_below(dz);
      } else if constexpr (W == form::sinc_tiny) {
        ax[i] = sinc_factor_at_or_below(dx);
        ay[i] = sinc_factor_at_or_below(dy);
        az[i] = sinc_factor_at_or_below(dz);
      } else {
        ax[i] = dx * dx;
        ay[i] = dy * dy;
        az[i] = dz * dz;
      }
    }

    const std::int64_t base = (x0 + T.Nh) + T.N * (y0 + T.Nh) + T.NN * (z0 + T.Nh);
    for (int iz = 0; iz < 2; ++iz) {
      for (int iy = 0; iy < 2; ++iy) {
        for (int ix = 0; ix < 2; ++ix) {
          float w = 0.0f;
          if constexpr (W == form::sinc_02 || W == form::sinc_tiny) {
            w = ax[ix] * ay[iy] * az[iz];
          } else if constexpr (W != form::zero) {
            const float r2 = ax[ix] + ay[iy] + az[iz];
            if constexpr (W == form::linear) w = linear_weight(r2, T.ridge);
            if constexpr (W == form::power2) w = power2_weight(r2, T.param);
            if constexpr (W == form::exp) w = exp_weight(r2, T.param);
            if constexpr (W == form::cubic) w = cubic_weight(r2, T.param);
          }
          accumulate(T, base + ix + T.N * iy + T.NN * iz, w, c, F);
        }
      }
    }
  }
}

// The 2D samples of one particle, fixed for the particle.
struct sample_source {
  const cfloat* transform;
  const float* ctf;  // null: c = -1
  std::int32_t n;
  std::int32_t maxFR;
  mat3 r;
};

template <form W, bool cut_2d>
void run_samples(const sample_source& src, const spread_target& T) {
  const std::int32_t n = src.n;
  const std::int32_t h = n / 2;
  const float max_f = static_cast<float>(src.maxFR);
  const float r11 = at(src.r, 1, 1), r12 = at(src.r, 1, 2);
  const float r21 = at(src.r, 2, 1), r22 = at(src.r, 2, 2);
  const float r31 = at(src.r, 3, 1), r32 = at(src.r, 3, 2);
  for (std::int32_t k = -src.maxFR; k < src.maxFR; ++k) {
    for (std::int32_t m = -src.maxFR; m < src.maxFR; ++m) {
      if constexpr (cut_2d) {
        const std::int64_t rr = std::int64_t{m} * m + std::int64_t{k} * k;
        if (!(max_f >= std::sqrt(static_cast<float>(rr)))) continue;
      }
      const std::int64_t p = (m + h) + std::int64_t{n} * (k + h);
      const cfloat F = src.transform[p];
      const float c = src.ctf ? src.ctf[p] : -1.0f;
      const float mf = static_cast<float>(m);
      const float kf = static_cast<float>(k);
      spread<W>(T, r11 * mf + r12 * kf, r21 * mf + r22 * kf, r31 * mf + r32 * kf, F, c);
    }
  }
}

template <bool cut_2d>
void run_samples_for(form f, const sample_source& src, const spread_target& T) {
  switch (f) {
    case form::sinc_02:
      return run_samples<form::sinc_02, cut_2d>(src, T);
    case form::linear:
      return run_samples<form::linear, cut_2d>(src, T);
    case form::power2:
      return run_samples<form::power2, cut_2d>(src, T);
    case form::exp:
      return run_samples<form::exp, cut_2d>(src, T);
    case form::cubic:
      return run_samples<form::cubic, cut_2d>(src, T);
    case form::sinc_tiny:
      return run_samples<form::sinc_tiny, cut_2d>(src, T);
    case form::zero:
      return run_samples<form::zero, cut_2d>(src, T);
  }
}

}  // namespace

weight_function weight_function_of(const run_settings& s) {
  return weight_function{s.wfun, s.ridgeLen, s.wfun_param};
}

float sinc_weight(float dx, float dy, float dz) {
  return sinc_factor_below(dx) * sinc_factor_below(dy) * sinc_factor_below(dz);
}

float interp_weight(const weight_function& f, float dx, float dy, float dz) {
  switch (f.wfun) {
    case 0:
      return sinc_weight(dx, dy, dz);
    case 5:
      return sinc_factor_at_or_below(dx) * sinc_factor_at_or_below(dy) *
             sinc_factor_at_or_below(dz);
    default:
      break;
  }
  const float r2 = dx * dx + dy * dy + dz * dz;
  switch (f.wfun) {
    case 1:
      return linear_weight(r2, f.ridgeLen);
    case 2:
      return power2_weight(r2, f.param);
    case 3:
      return exp_weight(r2, f.param);
    case 4:
      return cubic_weight(r2, f.param);
    default:
      return 0.0f;
  }
}

namespace {

// shift_phase restricted to the frequencies -radius .. radius - 1 on both
// axes (clamped to -h .. h - 1); each element it touches gets exactly the
// value that the whole-transform pass gives it.
void shift_phase_window(cfloat* transform, std::int32_t n, float shift_x, float shift_y,
                        std::int32_t radius) {
  const std::int32_t h = n / 2;
  const std::int32_t lo = std::max(-h, -radius);
  const std::int32_t hi = std::min(h, radius);
  const float hf = static_cast<float>(h);
  const float nf = static_cast<float>(n);
  const float cx = shift_x + hf;
  const float cy = shift_y + hf;
  for (std::int32_t ky = lo; ky < hi; ++ky) {
    const float ty = static_cast<float>(ky) * cy;
    cfloat* row = transform + std::int64_t{n} * (ky + h);
    for (std::int32_t kx = lo; kx < hi; ++kx) {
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

// Steps up to the phase shift, which is applied within `radius`.
void prepare_transform(std::span<const float> image, const orientation_record& particle,
                       const insertion_workspace& work, std::int32_t n, std::int32_t radius) {
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  cfloat* T = work.image_transform.data();
  for (std::size_t i = 0; i < pixels; ++i) T[i] = cfloat{image[i], 0.0f};
  checker_cplx2d(T, n, n);
  work.fft->fft2d_forward(T, T, n, n);
  for (std::size_t i = 0; i < pixels; ++i) T[i].im = -T[i].im;
  shift_phase_window(T, n, particle.shift_x, particle.shift_y, radius);
}

}  // namespace

void shift_phase(std::span<cfloat> transform, std::int32_t n, float shift_x, float shift_y) {
  shift_phase_window(transform.data(), n, shift_x, shift_y, n / 2);
}

void check_insertion_limits(const run_settings& s, insertion_variant variant,
                            std::int32_t grid_edge) {
  const std::int32_t n = s.box_size;
  if (n < 1) {
    fail(s.img_name.empty() ? std::string("image stack") : s.img_name,
         "image edge " + std::to_string(n) + " is not positive");
  }
  if (s.nsym < 1 || s.nsym > sym_slots) {
    fail("sym", "operator count " + std::to_string(s.nsym) + " is outside 1.." +
                    std::to_string(sym_slots));
  }
  const bool normal = variant == insertion_variant::normal;
  if (s.maxFR > 0) {
    const std::int32_t top = normal ? n - 1 - n / 2 : n / 2;
    if (s.maxFR > top) {
      fail("maxFR", std::to_string(s.maxFR) + " is above " + std::to_string(top) +
                        ", the largest radius that images of edge " + std::to_string(n) + " allow" +
                        (normal ? "" : " with reclargimg"));
    }
  }
  const std::int64_t want_edge = normal ? std::int64_t{n} : 2 * std::int64_t{s.maxFR} + 4;
  if (grid_edge != want_edge) {
    fail("insert_particle", "grid edge " + std::to_string(grid_edge) +
                                " does not match the expected " + std::to_string(want_edge));
  }
}

void transform_particle_image(std::span<const float> image, const orientation_record& particle,
                              const insertion_workspace& work, std::int32_t n) {
  prepare_transform(image, particle, work, n, n / 2);
}

void spread_sample(const fourier_grids& grids, const sym_ops& ops, std::int32_t nsym, float limit,
                   const weight_function& wf, const std::array<float, 3>& v, cfloat F, float c) {
  if (nsym < 0 || nsym > sym_slots) {
    fail("sym",
         "operator count " + std::to_string(nsym) + " is outside 0.." + std::to_string(sym_slots));
  }
  const spread_target T = make_spread_target(grids, ops.slot_ptr(1), nsym, limit, wf);
  switch (form_of(wf.wfun)) {
    case form::sinc_02:
      return spread<form::sinc_02>(T, v[0], v[1], v[2], F, c);
    case form::linear:
      return spread<form::linear>(T, v[0], v[1], v[2], F, c);
    case form::power2:
      return spread<form::power2>(T, v[0], v[1], v[2], F, c);
    case form::exp:
      return spread<form::exp>(T, v[0], v[1], v[2], F, c);
    case form::cubic:
      return spread<form::cubic>(T, v[0], v[1], v[2], F, c);
    case form::sinc_tiny:
      return spread<form::sinc_tiny>(T, v[0], v[1], v[2], F, c);
    case form::zero:
      return spread<form::zero>(T, v[0], v[1], v[2], F, c);
  }
}

void insert_particle(std::span<const float> image, const orientation_record& particle,
                     const fourier_grids& grids, insertion_variant variant,
                     const insertion_workspace& work, const run_settings& s) {
  const std::int32_t n = s.box_size;
  check_insertion_limits(s, variant, grids.edge);
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (image.size() != pixels || work.image_transform.size() != pixels ||
      (s.applyCTF && work.ctf_table.size() != pixels)) {
    fail("insert_particle",
         "image, work array or CTF table is not " + std::to_string(n) + " x " + std::to_string(n));
  }

  // The sample loops read the transform only at -maxFR .. maxFR - 1, so the
  // phase shift is spent there alone.
  prepare_transform(image, particle, work, n, s.maxFR > 0 ? s.maxFR : 0);

  sample_source src{};
  // euler_to_matrix turns its angles into radians in place: hand it copies.
  float theta = particle.theta;
  float phi = -particle.phi;
  float psi = particle.psi + 180.0f;
  euler_to_matrix(src.r, theta, phi, psi);
  src.transform = work.image_transform.data();
  src.ctf = s.applyCTF ? work.ctf_table.data() : nullptr;
  src.n = n;
  src.maxFR = s.maxFR;

  const bool normal = variant == insertion_variant::normal;
  const float limit = static_cast<float>(normal ? s.maxFR : s.maxFR - 1);
  const weight_function wf = weight_function_of(s);
  const spread_target T = make_spread_target(grids, work.ops->slot_ptr(1), s.nsym, limit, wf);
  const form f = form_of(wf.wfun);
  if (normal) {
    run_samples_for<true>(f, src, T);
  } else {
    run_samples_for<false>(f, src, T);
  }
}

}  // namespace vell
