// Tests of the Fourier insertion: index functions, limits, phase shift and whole particles.
#include "reconstruct/insertion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/slab_spreader.hpp"
#include "shared/error.hpp"
#include "shared/euler.hpp"
#include "shared/sym_ops.hpp"
#include "shared/worker_pool.hpp"
#include "support/small_grids.hpp"

namespace vell {
namespace {

using test::small_grids;

// ---------------------------------------------------------------------------
// Index functions

TEST(IndexFunctions, OneBasedPositionsInSixtyFourBits) {
  // pixel_index(x, y, n) gives x + n y + 1, so (3, 2, 8) is 3 + 16 + 1 = 20. Callers subtract 1 to
  // get a vector offset, as the tests below do.
  EXPECT_EQ(pixel_index(0, 0, 8), 1);
  EXPECT_EQ(pixel_index(3, 2, 8), 20);
  EXPECT_EQ(pixel_index(7, 7, 8), 64);
  // grid_index(x, y, z, N) gives 1 + x + N (y + N z). For (1, 2, 3, 8) that is 1 + 8 * 26 + 1 =
  // 210, and the last cell of an 8-cube is 512.
  EXPECT_EQ(grid_index(0, 0, 0, 8), 1);
  EXPECT_EQ(grid_index(1, 2, 3, 8), 1 + 8 * (2 + 8 * 3) + 1);
  EXPECT_EQ(grid_index(7, 7, 7, 8), 512);
  // small_grid_index uses the same layout: (103, 103, 103, 104) gives 103 + 104 * 103 + 104^2 *
  // 103 + 1 = 104^3.
  EXPECT_EQ(small_grid_index(5, 0, 1, 6), 5 + 6 * 6 + 1);
  EXPECT_EQ(small_grid_index(103, 103, 103, 104), 1124864);
  // Beyond 2^31: edges above 1290 must still address their last element.
  EXPECT_EQ(grid_index(1299, 1299, 1299, 1300), std::int64_t{1300} * 1300 * 1300);
  // 1600^2 * 1500 + 1 is about 3.84e9, so 32-bit arithmetic anywhere in the index would wrap
  // before the result is returned.
  EXPECT_EQ(grid_index(0, 0, 1500, 1600), std::int64_t{1600} * 1600 * 1500 + 1);
  EXPECT_EQ(small_grid_index(1999, 1999, 1999, 2000), std::int64_t{8000000000});
  EXPECT_EQ(pixel_index(99999, 99999, 100000), std::int64_t{10000000000});
}

// ---------------------------------------------------------------------------
// Limits

TEST(InsertionLimits, RadiusEdgeAndOperatorCount) {
  // One row per call of check_insertion_limits: the variant, image edge n, radius maxFR, operator
  // count nsym, the grid edge passed, and whether it must pass.
  struct limit_case {
    insertion_variant variant;
    std::int32_t n, maxFR, nsym, edge;
    bool ok;
  };
  // Short names keep the table below readable.
  const auto N = insertion_variant::normal;
  const auto P = insertion_variant::partial;
  // Normal rows: maxFR up to 7 passes for both n 16 and n 15, the edge must equal n, and nsym must
  // lie in 1..60. Partial rows: maxFR 8 passes at n 16, one more than normal allows, and the edge
  // must be 2 maxFR + 4 (20 for 8, 6 for 1). Zero and negative radii are not refused.
  const limit_case cases[] = {
      {N, 16, 7, 1, 16, true},  {N, 16, 8, 1, 16, false},  {N, 15, 7, 60, 15, true},
      {N, 15, 8, 1, 15, false}, {N, 16, 0, 1, 16, true},   {N, 16, -3, 1, 16, true},
      {N, 16, 7, 1, 15, false}, {P, 16, 8, 1, 20, true},   {P, 16, 9, 1, 22, false},
      {P, 16, 8, 1, 16, false}, {P, 16, 1, 1, 6, true},    {P, 16, 0, 1, 4, true},
      {N, 16, 7, 0, 16, false}, {N, 16, 7, 61, 16, false}, {N, 16, 7, 60, 16, true},
  };
  for (const limit_case& c : cases) {
    insertion_params s;
    s.n = c.n;
    s.maxFR = c.maxFR;
    s.nsym = c.nsym;
    // Names the case in any failure message, since one loop runs every row.
    const std::string what = std::string(c.variant == N ? "normal" : "partial") +
                             " n=" + std::to_string(c.n) + " maxFR=" + std::to_string(c.maxFR) +
                             " nsym=" + std::to_string(c.nsym) + " edge=" + std::to_string(c.edge);
    if (c.ok) {
      EXPECT_NO_THROW(check_insertion_limits(s, c.variant, c.edge)) << what;
    } else {
      EXPECT_THROW(check_insertion_limits(s, c.variant, c.edge), error) << what;
    }
  }
}

// The command line refuses such a radius first, so reaching the inserter with
// it is a fault of the program, reported as one and never as the user's option.
TEST(InsertionLimits, TooLargeRadiusIsAnInternalError) {
  insertion_params s;
  s.n = 16;
  s.maxFR = 8;
  // The whole message is compared, so the internal-error prefix and the stated bound 7 are both
  // part of what is checked.
  try {
    check_insertion_limits(s, insertion_variant::normal, 16);
    FAIL() << "maxFR 8 accepted for n 16";
  } catch (const error& e) {
    EXPECT_EQ(std::string(e.what()),
              "internal error: particle_inserter: maxFR 8 is above 7, the largest radius that "
              "images of edge 16 allow")
        << e.what();
  }
}

// ---------------------------------------------------------------------------
// Phase shift and the particle transform

std::vector<cfloat> random_transform(std::int32_t n, unsigned seed) {
  // A fixed seed makes each transform repeatable. Both parts are drawn from [-1, 1).
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<cfloat> t(static_cast<std::size_t>(n) * n);
  for (cfloat& e : t) e = cfloat{u(rng), u(rng)};
  return t;
}

// With no shift the phase angle is (kx h + ky h) 2 pi / n = pi (kx + ky), so each element is
// multiplied by +1 or -1 according to the parity of kx + ky. For n 16, h 8, kx 1, ky 0 this gives
// pi, a sign flip.
TEST(ShiftPhase, ZeroShiftAlternatesTheSign) {
  for (std::int32_t n : {8, 16, 6}) {
    const std::vector<cfloat> before = random_transform(n, 7);
    std::vector<cfloat> t = before;
    shift_phase(t, n, 0.0f, 0.0f);
    const std::int32_t h = n / 2;
    // For even n the range -h..h-1 covers all n frequencies in each direction.
    for (std::int32_t ky = -h; ky < h; ++ky) {
      for (std::int32_t kx = -h; kx < h; ++kx) {
        // pixel_index is 1-based, hence the minus 1.
        const auto p = static_cast<std::size_t>(pixel_index(kx + h, ky + h, n) - 1);
        const float sign = ((kx + ky) % 2 == 0) ? 1.0f : -1.0f;
        // phi is a multiple of pi only up to its float32 rounding.
        EXPECT_NEAR(t[p].re, sign * before[p].re, 1e-5) << n << ": " << kx << " " << ky;
        EXPECT_NEAR(t[p].im, sign * before[p].im, 1e-5) << n << ": " << kx << " " << ky;
      }
    }
  }
}

TEST(ShiftPhase, OddEdgeLeavesLastRowAndColumn) {
  // For n 9, h is 4 and frequencies run only over -4..3. That maps to indices 0..7, so index 8 in
  // each direction is never visited.
  const std::int32_t n = 9;
  const std::vector<cfloat> before = random_transform(n, 11);
  std::vector<cfloat> t = before;
  shift_phase(t, n, 0.7f, -1.3f);
  std::size_t changed = 0;
  for (std::int32_t y = 0; y < n; ++y) {
    for (std::int32_t x = 0; x < n; ++x) {
      const auto p = static_cast<std::size_t>(x + n * y);
      if (x == n - 1 || y == n - 1) {
        EXPECT_EQ(std::memcmp(&t[p], &before[p], sizeof(cfloat)), 0) << x << " " << y;
      } else if (t[p].re != before[p].re || t[p].im != before[p].im) {
        ++changed;
      }
    }
  }
  // 64 is the 8 by 8 visited block; elements whose angle rounds to exactly 0 stay bitwise equal.
  EXPECT_GT(changed, 60u);  // of the 64 inner elements, all but those with phi = 0
}

// A single bright pixel at (h + a, h + b): once the insertion's first steps
// refer the phase to the centre (h + sx, h + sy), frequency k holds
// e^(-2 pi i (kx (sx - a) + ky (sy - b)) / n) / n^2. With the shift equal to
// the pixel's offset the transform is flat.
TEST(ParticleTransform, PhaseReferredToTheParticleCentre) {
  struct shift_case {
    std::int32_t n, a, b;
    float sx, sy;
  };
  const shift_case cases[] = {
      {16, 0, 0, 0.0f, 0.0f},   {16, 3, -2, 3.0f, -2.0f}, {16, -5, 4, -5.0f, 4.0f},
      {16, 3, -2, 4.0f, -2.0f}, {16, 0, 0, 0.5f, 0.0f},   {16, 2, 1, 2.0f, -0.25f},
      {8, 1, 1, 1.0f, 1.0f},
  };
  for (const shift_case& c : cases) {
    fft_plan_cache fft;
    const std::int32_t n = c.n;
    const std::int32_t h = n / 2;
    std::vector<float> image(static_cast<std::size_t>(n) * n, 0.0f);
    // A single unit pixel at offset (a, b) from the centre (h, h). Its transform has magnitude
    // 1/n^2 at every frequency, as checked below.
    image[static_cast<std::size_t>((h + c.a) + n * (h + c.b))] = 1.0f;
    std::vector<cfloat> work(image.size());
    // The plan is made for the work buffer before the transform uses it.
    fft.fft2d_plan(work.data(), work.data(), n, n);
    orientation_record rec;
    rec.shift_x = c.sx;
    rec.shift_y = c.sy;
    // The workspace needs an operator set, though only the transform steps run here.
    sym_ops unused;
    transform_particle_image(image, rec, insertion_workspace{work, {}, &unused, &fft}, n, n / 2);
    const double pi = 3.14159265358979323846;
    for (std::int32_t ky = -h; ky < h; ++ky) {
      for (std::int32_t kx = -h; kx < h; ++kx) {
        // When sx equals a and sy equals b the phase is 0 at every k, so the expected transform is
        // the constant 1/n^2.
        const double phase = -2 * pi * (kx * (double{c.sx} - c.a) + ky * (double{c.sy} - c.b)) / n;
        const std::complex<double> want = std::polar(1.0 / (n * n), phase);
        const cfloat got = work[static_cast<std::size_t>((kx + h) + n * (ky + h))];
        EXPECT_NEAR(got.re, want.real(), 1e-7) << "case a=" << c.a << " b=" << c.b << " sx=" << c.sx
                                               << " sy=" << c.sy << " k=" << kx << "," << ky;
        EXPECT_NEAR(got.im, want.imag(), 1e-7) << "case a=" << c.a << " b=" << c.b << " sx=" << c.sx
                                               << " sy=" << c.sy << " k=" << kx << "," << ky;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Whole particles against a plain transcription of the algorithm

// Straightforward insertion: every weight from interp_weight, every position
// from the 1-based index functions, every addition made, bounds checked.
void reference_insert(const std::vector<float>& image, const orientation_record& rec,
                      std::vector<cfloat>& fourier, std::vector<float>& weight, std::int32_t N,
                      insertion_variant variant, const insertion_params& s, const sym_ops& ops,
                      const std::vector<float>& ctf, fft_plan_cache& fft) {
  const std::int32_t n = s.n;
  std::vector<cfloat> T(static_cast<std::size_t>(n) * n);
  // The real image goes into the real parts, with imaginary parts 0.
  for (std::size_t i = 0; i < T.size(); ++i) T[i] = cfloat{image[i], 0.0f};
  checker_cplx2d(T.data(), n, n);
  fft.fft2d_forward(T.data(), T.data(), n, n);
  // Negating the imaginary parts conjugates the transform after the forward step. The order of
  // these steps fixes the bits the insertion must match.
  for (cfloat& e : T) e.im = -e.im;
  {
    const std::int32_t h = n / 2;
    for (std::int32_t ky = -h; ky <= h - 1; ++ky) {
      for (std::int32_t kx = -h; kx <= h - 1; ++kx) {
        // The angle uses the shift plus h, so the phase is referred to the particle centre (h +
        // sx, h + sy) rather than to pixel 0.
        const float phi = (static_cast<float>(kx) * (rec.shift_x + static_cast<float>(h)) +
                           static_cast<float>(ky) * (rec.shift_y + static_cast<float>(h))) *
                          6.2831855f / static_cast<float>(n);
        cfloat& e = T.at(static_cast<std::size_t>(pixel_index(kx + h, ky + h, n) - 1));
        const cfloat old = e;
        // (re cos + im sin) + i (im cos - re sin) is the element times e^(-i phi).
        e.re = old.re * std::cos(phi) + old.im * std::sin(phi);
        e.im = old.im * std::cos(phi) - old.re * std::sin(phi);
      }
    }
  }
  mat3 R;
  // The angles are altered (phi negated, psi plus 180) before the matrix is built, exactly as the
  // insertion is expected to do.
  float theta = rec.theta, phi = -rec.phi, psi = rec.psi + 180.0f;
  euler_to_matrix(R, theta, phi, psi);
  // Without the CTF every sample and weight is scaled by c = -1; the CTF test below checks that a
  // table of -1 gives the same bits.
  float c = -1.0f;
  const bool normal = variant == insertion_variant::normal;
  // The 3D limit is maxFR for normal insertion and maxFR - 1 for partial. For partial maxFR 1 it
  // is 0, and since the test below is strict, nothing is admitted.
  const float L = static_cast<float>(normal ? s.maxFR : s.maxFR - 1);
  const weight_function wf = s.wf;
  // Both variants walk the square -maxFR..maxFR-1 of frequencies. Only the normal variant also
  // drops pixels outside the 2D circle of radius maxFR.
  for (std::int32_t k = -s.maxFR; k <= s.maxFR - 1; ++k) {
    for (std::int32_t m = -s.maxFR; m <= s.maxFR - 1; ++m) {
      if (normal && !(static_cast<float>(s.maxFR) >= std::sqrt(static_cast<float>(m * m + k * k))))
        continue;
      // Frequencies are centred at n/2. For n 16 and maxFR 7, m + 8 runs over 1..14, inside the
      // image.
      const auto p = static_cast<std::size_t>(pixel_index(m + n / 2, k + n / 2, n) - 1);
      const cfloat F = T.at(p);
      if (s.applyCTF) c = ctf.at(p);
      const float u[3] = {static_cast<float>(m), static_cast<float>(k), 0.0f};
      float v[3];
      // u lies in the plane z = 0, so only the first two columns of R contribute.
      for (int i = 1; i <= 3; ++i) v[i - 1] = at(R, i, 1) * u[0] + at(R, i, 2) * u[1];
      for (std::int32_t op = 1; op <= s.nsym; ++op) {
        float w3[3];
        for (int i = 1; i <= 3; ++i) {
          w3[i - 1] = ops.at(op, i, 1) * v[0] + ops.at(op, i, 2) * v[1] + ops.at(op, i, 3) * v[2];
        }
        // Written as a negated strict test, so a distance exactly at L, or a NaN distance, is
        // skipped.
        if (!(std::sqrt(w3[0] * w3[0] + w3[1] * w3[1] + w3[2] * w3[2]) < L)) continue;
        // The floored coordinates give the lower corner of the 2x2x2 cell block that receives the
        // sample.
        const auto x0 = static_cast<std::int32_t>(std::floor(w3[0]));
        const auto y0 = static_cast<std::int32_t>(std::floor(w3[1]));
        const auto z0 = static_cast<std::int32_t>(std::floor(w3[2]));
        for (std::int32_t z = z0; z <= z0 + 1; ++z) {
          for (std::int32_t y = y0; y <= y0 + 1; ++y) {
            for (std::int32_t x = x0; x <= x0 + 1; ++x) {
              const float dx = std::fabs(static_cast<float>(x) - w3[0]);
              const float dy = std::fabs(static_cast<float>(y) - w3[1]);
              const float dz = std::fabs(static_cast<float>(z) - w3[2]);
              const float w = interp_weight(wf, dx, dy, dz);
              // The N/2 offset puts frequency 0 at the grid centre; partial grids use
              // small_grid_index.
              const std::int64_t e1 = normal ? grid_index(x + N / 2, y + N / 2, z + N / 2, N)
                                             : small_grid_index(x + N / 2, y + N / 2, z + N / 2, N);
              const auto e = static_cast<std::size_t>(e1 - 1);
              // w c is formed first and then multiplied by F; a different grouping can change the
              // last bit. Every neighbour is added even when w is 0, so a NaN in F still reaches
              // the grid.
              fourier.at(e).re += (w * c) * F.re;
              fourier.at(e).im += (w * c) * F.im;
              // The weight gains w c^2, which is w itself when c is -1.
              weight.at(e) += (w * c) * c;
            }
          }
        }
      }
    }
  }
}

// Bit for bit, except that any two NaNs match (their payloads are not kept
// by arithmetic).
bool same_floats(const float* a, const float* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Two NaNs count as equal regardless of payload; any other pair must match byte for byte.
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

struct particle_case {
  const char* what;
  insertion_variant variant;
  std::int32_t n;
  std::int32_t maxFR;
  std::int32_t wfun;
  float ridge;
  float param;
  char sym;
  bool ctf;
  bool shrink = false;     // operator 1 halves v: samples beyond maxFR pass the 3D limit
  bool nan_pixel = false;  // one non-finite pixel: every sample is NaN
};

// Three particles are inserted by four routes into separate grids and compared with the
// transcription. Accumulating several particles into the same grids also checks the order of
// additions.
TEST(InsertParticle, MatchesPlainTranscriptionBitForBit) {
  const auto N = insertion_variant::normal;
  const auto P = insertion_variant::partial;
  const particle_case cases[] = {
      {"linear, C1", N, 16, 7, 1, 1.0f, 0.4f, '\0', false},
      {"linear, icosahedral, CTF", N, 16, 7, 1, 1.0f, 0.4f, 'I', true},
      {"linear, wide ridge, octahedral", N, 12, 4, 1, 1.6f, 0.4f, 'O', false},
      {"sinc 0.02, tetrahedral", N, 16, 6, 0, 1.0f, 0.4f, 'T', true},
      {"power of two", N, 16, 7, 2, 1.0f, 0.4f, 'D', false},
      {"exponential, odd edge", N, 15, 7, 3, 1.0f, 0.3f, '\0', true},
      {"cubic", N, 16, 5, 4, 1.0f, 0.7f, 'I', false},
      {"sinc tiny", N, 16, 7, 5, 1.0f, 0.4f, '\0', false},
      {"form 6", N, 8, 3, 6, 1.0f, 0.4f, 'I', false},
      {"form -1", N, 8, 3, -1, 1.0f, 0.4f, '\0', true},
      {"largest radius, edge 8", N, 8, 3, 1, 1.0f, 0.4f, 'I', false},
      {"largest radius, edge 9", N, 9, 4, 1, 1.0f, 0.4f, 'I', false},
      {"partial, linear", P, 16, 6, 1, 1.0f, 0.4f, '\0', false},
      {"partial, largest radius, icosahedral, CTF", P, 16, 8, 1, 1.0f, 0.4f, 'I', true},
      {"partial, sinc 0.02", P, 12, 5, 0, 1.0f, 0.4f, 'D', false},
      {"partial, radius 1", P, 8, 1, 1, 1.0f, 0.4f, '\0', false},
      {"normal, shrinking operator", N, 16, 5, 1, 1.0f, 0.4f, '\0', false, true},
      {"partial, shrinking operator", P, 16, 5, 2, 1.0f, 0.4f, '\0', true, true},
      {"non-finite pixel, linear", N, 8, 3, 1, 1.0f, 0.4f, 'T', false, false, true},
      {"non-finite pixel, form 6", N, 8, 3, 6, 1.0f, 0.4f, '\0', true, false, true},
  };
  // Fixed seeds make every case repeatable; angles beyond -180..180 exercise wrap-around.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<float> angle(-180.0f, 360.0f);
  for (const particle_case& c : cases) {
    insertion_params s;
    s.n = c.n;
    s.maxFR = c.maxFR;
    s.wf = weight_function{c.wfun, c.ridge, c.param};
    s.nsym = nsym_for_letter(c.sym);
    s.applyCTF = c.ctf;
    sym_ops ops;
    fill_driver_sym_ops(ops, c.sym);
    // Replaces the diagonal of operator 1 with 0.5.
    if (c.shrink) {
      for (int i = 1; i <= 3; ++i) ops.at(1, i, i) = 0.5f;
    }
    // The grid edge is n for normal insertion and 2 maxFR + 4 for partial, e.g. 2 * 8 + 4 = 20.
    const std::int32_t edge = c.variant == N ? c.n : 2 * c.maxFR + 4;
    const auto cells = static_cast<std::size_t>(edge) * edge * edge;
    // Normal grids start with weight 0.01 and partial grids with 0, so "touched" below compares
    // against the right start value.
    const float w0 = c.variant == N ? 0.01f : 0.0f;
    std::vector<cfloat> fourier(cells, cfloat{0.0f, 0.0f}), ref_fourier = fourier;
    std::vector<float> weight(cells, w0), ref_weight = weight;
    // The same particles by the plain path and by a team of three threads
    // that locate cells and apply them slab by slab.
    std::vector<cfloat> plain_fourier = fourier, team_fourier = fourier;
    std::vector<float> plain_weight = weight, team_weight = weight;
    // One inserter serves every particle; sample_count sizes the buffer that rotate_samples fills.
    const particle_inserter inserter(s, c.variant, ops, edge);
    std::vector<rotated_sample> samples(inserter.sample_count());
    worker_pool team(3);
    slab_spreader spreader(s.nsym, edge, 3);
    const auto pixels = static_cast<std::size_t>(c.n) * c.n;
    std::vector<float> image(pixels), ctf(pixels);
    std::vector<cfloat> work(pixels);
    fft_plan_cache fft;
    fft.fft2d_plan(work.data(), work.data(), c.n, c.n);
    const insertion_workspace ws{work, ctf, &ops, &fft};
    // All three particles go into the same grids, so a difference in summation order between
    // routes would show in the bits.
    for (int particle = 0; particle < 3; ++particle) {
      for (float& x : image) x = u(rng);
      if (c.nan_pixel) image[5] = std::numeric_limits<float>::quiet_NaN();
      for (float& x : ctf) x = u(rng);
      orientation_record rec;
      rec.theta = angle(rng);
      rec.phi = angle(rng);
      rec.psi = angle(rng);
      rec.shift_x = 3 * u(rng);
      rec.shift_y = 3 * u(rng);
      // The copy checks afterwards that insert_particle leaves the record unchanged.
      const orientation_record kept = rec;
      insert_particle(image, rec, fourier_grids{fourier.data(), weight.data(), edge}, c.variant, ws,
                      s);
      EXPECT_EQ(std::memcmp(&rec, &kept, sizeof rec), 0) << c.what << ": record changed";
      reference_insert(image, rec, ref_fourier, ref_weight, edge, c.variant, s, ops, ctf, fft);
      // Rotated samples are computed once and spread twice: over all planes 0..edge by one call,
      // and by the team of three.
      inserter.rotate_samples(image, rec, ws, samples);
      inserter.kernel().spread(fourier_grids{plain_fourier.data(), plain_weight.data(), edge},
                               samples, plane_range{0, edge}, kernel_path::plain);
      spreader.spread(team, inserter.kernel(),
                      fourier_grids{team_fourier.data(), team_weight.data(), edge}, samples);
    }
    const struct {
      const char* route;
      const std::vector<cfloat>& fourier;
      const std::vector<float>& weight;
    } routes[] = {{"insert_particle", fourier, weight},
                  {"plain path", plain_fourier, plain_weight},
                  {"team of three", team_fourier, team_weight}};
    for (const auto& r : routes) {
      // Each complex grid is compared as 2 cells floats, real and imaginary parts in turn.
      EXPECT_TRUE(same_floats(reinterpret_cast<const float*>(r.fourier.data()),
                              reinterpret_cast<const float*>(ref_fourier.data()), 2 * cells))
          << c.what << ", " << r.route;
      EXPECT_TRUE(same_floats(r.weight.data(), ref_weight.data(), cells))
          << c.what << ", " << r.route;
    }
    std::size_t touched = 0;
    for (float w : weight) touched += w != w0;
    // Forms 0..5 add weight to many cells. Forms 6 and -1, and partial with maxFR 1 (limit 0),
    // must leave every weight at its start value.
    if (c.wfun >= 0 && c.wfun <= 5 && !(c.variant == P && c.maxFR == 1)) {
      EXPECT_GT(touched, 50u) << c.what;
    } else {
      EXPECT_EQ(touched, 0u) << c.what;
    }
    if (c.nan_pixel) {
      // Even a zero weight carries a NaN sample into the grid.
      const auto nans = std::count_if(fourier.begin(), fourier.end(),
                                      [](const cfloat& e) { return std::isnan(e.re); });
      EXPECT_GT(nans, 0) << c.what;
    }
  }
}

// A small particle set-up of edge n for the property tests below.
struct particle_bench {
  // Shared inputs for the property tests: a seeded random image, a CTF table of 1, a planned
  // transform and a fixed orientation with fractional shifts.
  insertion_params s;
  sym_ops ops;
  std::vector<float> image, ctf;
  std::vector<cfloat> work;
  fft_plan_cache fft;
  orientation_record rec;

  particle_bench(std::int32_t n, std::int32_t maxFR, char sym) {
    s.n = n;
    s.maxFR = maxFR;
    s.nsym = nsym_for_letter(sym);
    fill_driver_sym_ops(ops, sym);
    const auto pixels = static_cast<std::size_t>(n) * n;
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    image.resize(pixels);
    for (float& x : image) x = u(rng);
    ctf.assign(pixels, 1.0f);
    work.resize(pixels);
    fft.fft2d_plan(work.data(), work.data(), n, n);
    rec.theta = 37.0f;
    rec.phi = -112.5f;
    rec.psi = 201.0f;
    rec.shift_x = 1.25f;
    rec.shift_y = -0.5f;
  }
  // The workspace refers to the bench's own buffers, so the bench must outlive every insertion
  // made through it.
  insertion_workspace workspace() { return insertion_workspace{work, ctf, &ops, &fft}; }
  void insert(small_grids& g, insertion_variant variant) {
    insert_particle(image, rec, g.view(), variant, workspace(), s);
  }
};

bool same_bits(const small_grids& a, const small_grids& b) {
  return a.fourier.size() == b.fourier.size() &&
         std::memcmp(a.fourier.data(), b.fourier.data(), a.fourier.size() * sizeof(cfloat)) == 0 &&
         std::memcmp(a.weight.data(), b.weight.data(), a.weight.size() * sizeof(float)) == 0;
}

TEST(InsertParticle, NoPositiveRadiusVisitsNothing) {
  for (std::int32_t maxFR : {0, -1, -5}) {
    particle_bench b(16, maxFR, 'I');
    small_grids normal(16, 0.01f);
    const small_grids normal_before = normal;
    b.insert(normal, insertion_variant::normal);
    EXPECT_TRUE(same_bits(normal, normal_before)) << "normal, maxFR " << maxFR;
    // N3 is 4, 2 and -6 for maxFR 0, -1 and -5; a negative edge cannot size a grid, so that case
    // is skipped.
    const std::int32_t N3 = 2 * maxFR + 4;
    if (N3 >= 0) {
      small_grids partial(N3);
      const small_grids partial_before = partial;
      b.insert(partial, insertion_variant::partial);
      EXPECT_TRUE(same_bits(partial, partial_before)) << "partial, maxFR " << maxFR;
    }
  }
  // maxFR 1 in the partial variant visits the square but its limit 0 admits nothing.
  particle_bench b(16, 1, 'I');
  small_grids partial(6);
  const small_grids before = partial;
  b.insert(partial, insertion_variant::partial);
  EXPECT_TRUE(same_bits(partial, before));
}

// With the CTF off, each sample adds (w c) F to the Fourier grid and w c^2 to the weight grid. A
// zero image therefore leaves the Fourier grid at 0 and the weights as with any image.
TEST(InsertParticle, ZeroImageWithoutCtfAddsOnlyWeights) {
  particle_bench b(16, 7, 'I');
  small_grids from_image(16, 0.01f);
  b.insert(from_image, insertion_variant::normal);

  std::fill(b.image.begin(), b.image.end(), 0.0f);
  small_grids from_zero(16, 0.01f);
  b.insert(from_zero, insertion_variant::normal);
  for (const cfloat& e : from_zero.fourier) {
    ASSERT_EQ(e.re, 0.0f);
    ASSERT_EQ(e.im, 0.0f);
  }
  // Weights do not depend on the image when the CTF is off.
  EXPECT_EQ(std::memcmp(from_zero.weight.data(), from_image.weight.data(),
                        from_zero.weight.size() * sizeof(float)),
            0);
  double grown = 0;
  for (float w : from_zero.weight) grown += w - 0.01f;
  // The weights must actually have grown, so the comparison above is not one between two untouched
  // grids.
  EXPECT_GT(grown, 100.0);
}

TEST(InsertParticle, CtfFactorReplacesMinusOne) {
  particle_bench b(16, 7, 'D');
  small_grids plain(16);
  b.insert(plain, insertion_variant::normal);

  // A table of -1 is what the insertion uses without the CTF.
  b.s.applyCTF = true;
  std::fill(b.ctf.begin(), b.ctf.end(), -1.0f);
  small_grids minus_one(16);
  b.insert(minus_one, insertion_variant::normal);
  EXPECT_TRUE(same_bits(plain, minus_one));

  // A table of 2: samples scale by -2, weights by 4, exactly.
  std::fill(b.ctf.begin(), b.ctf.end(), 2.0f);
  small_grids two(16);
  b.insert(two, insertion_variant::normal);
  for (std::size_t e = 0; e < two.weight.size(); ++e) {
    ASSERT_EQ(two.fourier[e].re, -2.0f * plain.fourier[e].re) << e;
    ASSERT_EQ(two.fourier[e].im, -2.0f * plain.fourier[e].im) << e;
    ASSERT_EQ(two.weight[e], 4.0f * plain.weight[e]) << e;
  }

  // The table is read at the sample's own frequency: with c = 0 everywhere
  // but at frequency (m, k) = (2, -3), and nsym 1, only that sample's eight
  // neighbours receive anything.
  b.s.nsym = 1;
  const std::int32_t n = 16, h = 8;
  std::fill(b.ctf.begin(), b.ctf.end(), 0.0f);
  // Frequency (2, -3) sits at pixel (10, 5): offset 10 + 16 * 5 = 90.
  b.ctf[static_cast<std::size_t>(pixel_index(2 + h, -3 + h, n) - 1)] = -1.0f;
  small_grids one(16);
  b.insert(one, insertion_variant::normal);
  mat3 R;
  // The same angle changes as in the insertion, so v is where the sample lands.
  float theta = b.rec.theta, phi = -b.rec.phi, psi = b.rec.psi + 180.0f;
  euler_to_matrix(R, theta, phi, psi);
  float v[3];
  for (int i = 1; i <= 3; ++i) v[i - 1] = at(R, i, 1) * 2.0f + at(R, i, 2) * -3.0f;
  std::set<std::size_t> expected;
  for (int z = 0; z < 2; ++z) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        expected.insert(one.at(static_cast<int>(std::floor(v[0])) + x,
                               static_cast<int>(std::floor(v[1])) + y,
                               static_cast<int>(std::floor(v[2])) + z));
      }
    }
  }
  std::set<std::size_t> touched;
  for (std::size_t e = 0; e < one.weight.size(); ++e) {
    if (one.weight[e] != 0.0f) touched.insert(e);
  }
  // Linear weights: the farthest neighbours may get 0, never an outsider.
  EXPECT_GE(touched.size(), 3u);
  for (std::size_t e : touched) EXPECT_TRUE(expected.count(e)) << e;
}

TEST(InsertParticle, IcosahedralSetInsertsSixtyTimesTheSamples) {
  // A constant image has only the frequency-0 sample; its weight at the
  // origin counts the operators that inserted it.
  for (char sym : {'\0', 'I'}) {
    // A constant image of 3 has only frequency 0 after the transform, with value 3 * 256 / 256 = 3
    // for n 16. With c = -1, each operator then adds -3 to the origin's Fourier value and 1 to its
    // weight.
    particle_bench b(16, 7, sym);
    std::fill(b.image.begin(), b.image.end(), 3.0f);
    b.rec.shift_x = b.rec.shift_y = 0.0f;
    small_grids g(16);
    b.insert(g, insertion_variant::normal);
    const std::size_t origin = g.at(0, 0, 0);
    const float nsym = static_cast<float>(b.s.nsym);
    EXPECT_NEAR(g.weight[origin], nsym, 1e-4f) << "nsym " << b.s.nsym;
    EXPECT_NEAR(g.fourier[origin].re, -3.0f * nsym, 1e-4f) << "nsym " << b.s.nsym;
    double total = 0;
    for (float w : g.weight) total += w;
    // Every admitted sample adds the same weights under each operator, up to
    // where rounding puts its rotated copies.
    if (sym == 'I') {
      particle_bench b1(16, 7, '\0');
      small_grids g1(16);
      b1.insert(g1, insertion_variant::normal);
      double total1 = 0;
      for (float w : g1.weight) total1 += w;
      // With no shift the icosahedral set should give about 60 times the total weight of one
      // operator; the margin of 1 allows for rounding of the rotated copies.
      EXPECT_NEAR(total / total1, 60.0, 1.0);
    }
  }
}

TEST(InsertParticle, WrongSizesAreRefused) {
  particle_bench b(16, 7, '\0');
  small_grids g(16);
  // 100 pixels where n 16 needs 256.
  std::vector<float> short_image(100);
  EXPECT_THROW(
      insert_particle(short_image, b.rec, g.view(), insertion_variant::normal, b.workspace(), b.s),
      error);
  small_grids wrong_edge(14);
  // Normal insertion needs edge 16. Partial needs 2 * 7 + 4 = 18, so the 16-edge grid is refused
  // as well.
  EXPECT_THROW(b.insert(wrong_edge, insertion_variant::normal), error);
  EXPECT_THROW(b.insert(g, insertion_variant::partial), error);
}

}  // namespace
}  // namespace vell
