// Tests of the FFT plan cache, the centring flips and the helpers around them.
#include "reconstruct/fft_plan_cache.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "reconstruct/fft_helpers.hpp"
#include "shared/error.hpp"
#include "support/error_message.hpp"
#include "support/fft_plan_cache_probe.hpp"

namespace vell {
namespace {

using cd = std::complex<double>;
using probe = test::fft_plan_cache_probe;

// Extents innermost first; unused extents are 1.
struct extents {
  // Extents default to 1, so a rank-1 or rank-2 case fills only the leading fields and total()
  // still equals the element count.
  std::int32_t n0 = 1, n1 = 1, n2 = 1;
  // n0 is cast to size_t first, so the product is formed in size_t rather than int32; for example
  // {5, 3} gives 15 and {6, 6, 6} gives 216.
  std::size_t total() const { return static_cast<std::size_t>(n0) * n1 * n2; }
};

// Unscaled DFT straight from the definition, in double precision; sign -1
// forward, +1 backward.
std::vector<cd> direct_dft(const std::vector<cfloat>& x, extents e, int sign) {
  // The output uses the same innermost-first layout as the input, so it can be compared element by
  // element with what the cache writes.
  std::vector<cd> out(e.total());
  // Each term's phase is w times the sum over axes of k·i/n. With sign -1 this is e^(-2πi k·x/n),
  // the forward kernel; with +1 it is the backward one.
  const double w = 2.0 * std::numbers::pi * sign;
  for (std::int32_t k2 = 0; k2 < e.n2; ++k2)
    for (std::int32_t k1 = 0; k1 < e.n1; ++k1)
      for (std::int32_t k0 = 0; k0 < e.n0; ++k0) {
        cd sum = 0;
        // at walks the input in storage order. The three input loops must stay nested with i0
        // innermost so that at always equals i0 + n0·(i1 + n1·i2).
        std::size_t at = 0;
        for (std::int32_t i2 = 0; i2 < e.n2; ++i2)
          for (std::int32_t i1 = 0; i1 < e.n1; ++i1)
            for (std::int32_t i0 = 0; i0 < e.n0; ++i0, ++at) {
              // Each axis ratio is formed in double before the sum. An unused extent of 1
              // contributes 0, because its only index is 0.
              const double phase =
                  w * (static_cast<double>(k0) * i0 / e.n0 + static_cast<double>(k1) * i1 / e.n1 +
                       static_cast<double>(k2) * i2 / e.n2);
              sum += cd(x[at].re, x[at].im) * std::polar(1.0, phase);
            }
        // Writes in the same innermost-first order as the input: k0 + n0·(k1 + n1·k2).
        out[k0 + static_cast<std::size_t>(e.n0) * (k1 + static_cast<std::size_t>(e.n1) * k2)] = sum;
      }
  return out;
}

// The generator is seeded per call, so the same seed always reproduces the same data. Both parts
// lie in [-1, 1).
std::vector<cfloat> random_data(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<cfloat> v(count);
  // A braced list evaluates its elements left to right, so the real part is always drawn before
  // the imaginary part.
  for (auto& c : v) c = {dist(gen), dist(gen)};
  return v;
}

// Divides each reference value by scale: the count for the cache's forward transforms, 1 for
// backward ones. ASSERT_NEAR in this void helper returns only from the helper at the first
// mismatch; the calling test goes on.
void expect_close(const cfloat* got, const std::vector<cd>& want, double scale, double tol,
                  const std::string& what) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    const cd w = want[i] / scale;
    ASSERT_NEAR(got[i].re, w.real(), tol) << what << " element " << i;
    ASSERT_NEAR(got[i].im, w.imag(), tol) << what << " element " << i;
  }
}

enum class kind { forward, backward };

// Runs the cache's transform of one rank; for 2D the cache takes (size_a,
// size_b) with size_b innermost, so n1 is passed first.
void run(fft_plan_cache& cache, kind k, int rank, cfloat* in, cfloat* out, extents e) {
  const bool fw = k == kind::forward;
  switch (rank) {
    case 1:
      // Both branches of the conditional are void calls, so it is used only for its effect.
      fw ? cache.fft1d_forward(in, out, e.n0) : cache.fft1d_backward(in, out, e.n0);
      break;
    case 2:
      fw ? cache.fft2d_forward(in, out, e.n1, e.n0) : cache.fft2d_backward(in, out, e.n1, e.n0);
      break;
    // Rank 3 and any other rank fall through to the 3D transforms.
    default:
      fw ? cache.fft3d_forward(in, out, e.n0, e.n1, e.n2)
         : cache.fft3d_backward(in, out, e.n0, e.n1, e.n2);
  }
}

struct transform_case {
  int rank;
  extents e;
};

// The cases mix powers of two with odd and mixed extents such as 7, 5 x 3 and 3 x 5 x 2. Their
// totals are 8, 7, 16, 15, 256, 60, 64, 30, 216 and 24.
const transform_case transform_cases[] = {
    {1, {8}},     {1, {7}},       {2, {4, 4}},    {2, {5, 3}},    {2, {16, 16}},
    {2, {6, 10}}, {3, {4, 4, 4}}, {3, {3, 5, 2}}, {3, {6, 6, 6}}, {3, {4, 2, 3}},
};

// The forward transform is divided by the count, so a constant c maps to c at the origin and zero
// elsewhere. Each case gets a fresh cache, so no plan carries over between cases.
TEST(FftPlanCache, ForwardOfConstantIsConstantAtOriginOnly) {
  const float c = 2.5f;
  for (const auto& tc : transform_cases) {
    fft_plan_cache cache;
    std::vector<cfloat> data(tc.e.total(), cfloat{c, 0.0f});
    // Runs in place, with the same array as input and output.
    run(cache, kind::forward, tc.rank, data.data(), data.data(), tc.e);
    SCOPED_TRACE("rank " + std::to_string(tc.rank) + " total " + std::to_string(tc.e.total()));
    // The unscaled sum at the origin, 2.5 times the count, is exact, and so is
    // its quotient by the count: exactly c. Multiplying by the reciprocal of
    // the count instead misses c by one unit in the last place for the
    // counts 15, 30 and 60 of the table.
    EXPECT_EQ(data[0].re, c);
    EXPECT_NEAR(data[0].im, 0.0f, 1e-6);
    for (std::size_t i = 1; i < data.size(); ++i) {
      ASSERT_NEAR(data[i].re, 0.0f, 1e-6) << i;
      ASSERT_NEAR(data[i].im, 0.0f, 1e-6) << i;
    }
  }
}

// The backward transform is unscaled. A single value at the origin has phase 0 against every
// frequency, so every output element equals that value.
TEST(FftPlanCache, BackwardOfDeltaIsUnscaledConstant) {
  const cfloat c{3.0f, -1.5f};
  for (const auto& tc : transform_cases) {
    fft_plan_cache cache;
    std::vector<cfloat> data(tc.e.total(), cfloat{0.0f, 0.0f});
    data[0] = c;
    run(cache, kind::backward, tc.rank, data.data(), data.data(), tc.e);
    SCOPED_TRACE("rank " + std::to_string(tc.rank) + " total " + std::to_string(tc.e.total()));
    for (std::size_t i = 0; i < data.size(); ++i) {
      ASSERT_NEAR(data[i].re, c.re, 1e-6) << i;
      ASSERT_NEAR(data[i].im, c.im, 1e-6) << i;
    }
  }
}

// Every transform below makes its plans inside the call, on arrays that
// already hold the data: the result must still be the transform of that data.
TEST(FftPlanCache, TransformsMatchDirectSumAndKeepDataWhilePlanning) {
  // The seed advances for each sub-run, so each of the 40 runs (10 cases × 2 directions × 2
  // placements) gets its own data.
  unsigned seed = 1;
  for (const auto& tc : transform_cases) {
    for (kind k : {kind::forward, kind::backward}) {
      for (bool in_place : {true, false}) {
        const std::vector<cfloat> input = random_data(tc.e.total(), seed++);
        const std::vector<cd> want = direct_dft(input, tc.e, k == kind::forward ? -1 : 1);
        const double scale = k == kind::forward ? static_cast<double>(tc.e.total()) : 1.0;
        std::vector<cfloat> in = input;
        // out is prefilled with 7s so that any element an out-of-place run fails to write shows up
        // as a mismatch.
        std::vector<cfloat> out(tc.e.total(), cfloat{7.0f, 7.0f});
        // A fresh cache per run forces planning to happen inside the transform call, on arrays
        // that already hold the data.
        fft_plan_cache cache;
        cfloat* dst = in_place ? in.data() : out.data();
        run(cache, k, tc.rank, in.data(), dst, tc.e);
        // The tolerance grows with the square root of the count: 256 elements allow 2e-5 · 16 =
        // 3.2e-4.
        expect_close(dst, want, scale, 2e-5 * std::sqrt(static_cast<double>(tc.e.total())),
                     "rank " + std::to_string(tc.rank) +
                         (k == kind::forward ? " forward" : " backward") +
                         (in_place ? " in place" : " out of place"));
      }
    }
  }
}

// Plans made for arrays of one alignment may not run on arrays of another.
// An array offset by one element has an alignment no fresh library allocation
// has: its plans cannot be made on scratch memory and are made on the array
// itself. Both orders of meeting the two alignments must come out right.
TEST(FftPlanCache, ArraysOfOtherAlignmentWithEqualSizes) {
  const extents e{16, 16};
  // One spare element keeps all 256 elements in bounds when the array starts one element in.
  std::vector<cfloat> storage(e.total() + 1);
  cfloat* odd = storage.data() + 1;
  // Checks the premise that the shifted pointer really has a different alignment. If it does not,
  // the test stops here.
  ASSERT_NE(fftwf_alignment_of(reinterpret_cast<float*>(odd)),
            fftwf_alignment_of(reinterpret_cast<float*>(storage.data())));
  const std::vector<cfloat> input = random_data(e.total(), 99);
  const std::vector<cd> want = direct_dft(input, e, -1);
  const double count = static_cast<double>(e.total());

  for (bool odd_first : {false, true}) {
    SCOPED_TRACE(odd_first ? "odd alignment first" : "usual alignment first");
    fft_plan_cache cache;
    std::vector<cfloat> usual = input;
    std::copy(input.begin(), input.end(), odd);
    for (int step = 0; step < 2; ++step) {
      // For odd_first, step 0 takes odd and step 1 takes usual; otherwise the order is reversed.
      // Each array is transformed exactly once.
      cfloat* p = (step == 0) == odd_first ? odd : usual.data();
      cache.fft2d_forward(p, p, e.n1, e.n0);
      expect_close(p, want, count, 1e-5, p == odd ? "odd" : "usual");
    }
    // Both calls use 16 x 16, so the recorded sizes stay the same across the alignment change. The
    // unused third slot records 0.
    EXPECT_EQ(probe::recorded_sizes(cache, 2), (std::array<std::int32_t, 3>{16, 16, 0}));
  }
}

TEST(FftPlanCache, PlanOperationPlansOnceAndKeepsData) {
  fft_plan_cache cache;
  const extents e{8, 8};
  const std::vector<cfloat> input = random_data(e.total(), 5);
  std::vector<cfloat> data = input;
  // Plans in place on an array that already holds data. The checks that follow require planning to
  // leave every value as it was.
  cache.fft2d_plan(data.data(), data.data(), 8, 8);
  EXPECT_EQ(data[3].re, input[3].re);
  EXPECT_TRUE(probe::planned(cache, 2));
  EXPECT_EQ(probe::recorded_sizes(cache, 2), (std::array<std::int32_t, 3>{8, 8, 0}));
  // Exactly one plan creation is counted for this rank after the plan operation.
  EXPECT_EQ(probe::plans_made(cache), 1);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(data[i].re, input[i].re);
    ASSERT_EQ(data[i].im, input[i].im);
  }

  // A plan operation on a planned rank does nothing, even for other sizes.
  std::vector<cfloat> other(16 * 4);
  // The rank is already planned, so this call with 4 x 16 changes neither the recorded sizes nor
  // the count.
  cache.fft2d_plan(other.data(), other.data(), 4, 16);
  EXPECT_EQ(probe::recorded_sizes(cache, 2), (std::array<std::int32_t, 3>{8, 8, 0}));
  EXPECT_EQ(probe::plans_made(cache), 1);

  // Equal sizes reuse the plans.
  cache.fft2d_forward(data.data(), data.data(), 8, 8);
  // Forward divided by the count, followed by unscaled backward, gives back the input, hence the
  // comparison with input to 1e-5.
  cache.fft2d_backward(data.data(), data.data(), 8, 8);
  EXPECT_EQ(probe::plans_made(cache), 1);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_NEAR(data[i].re, input[i].re, 1e-5);
    ASSERT_NEAR(data[i].im, input[i].im, 1e-5);
  }

  // Other sizes (one extent only) re-plan before the transform runs.
  const std::vector<cfloat> input2 = random_data(16 * 4, 6);
  other = input2;
  cache.fft2d_forward(other.data(), other.data(), 4, 16);
  EXPECT_EQ(probe::recorded_sizes(cache, 2), (std::array<std::int32_t, 3>{4, 16, 0}));
  EXPECT_EQ(probe::plans_made(cache), 2);
  // size_b = 16 is innermost, so the reference uses extents {16, 4}. The scale of 64 is 16 · 4.
  expect_close(other.data(), direct_dft(input2, {16, 4}, -1), 64.0, 1e-5, "re-planned");

  // Other ranks are untouched by all this.
  EXPECT_FALSE(probe::planned(cache, 1));
  EXPECT_FALSE(probe::planned(cache, 3));
  EXPECT_EQ(probe::recorded_sizes(cache, 3), (std::array<std::int32_t, 3>{0, 0, 0}));
}

TEST(FftPlanCache, ThreeDimensionalSizeChangeInOneExtentReplans) {
  struct step {
    std::array<std::int32_t, 3> sizes;
    std::int64_t plans_after;
  };
  // Repeating the sizes keeps the count; changing any one extent adds one. Returning to 4 x 4 x 4
  // at the end adds a fifth plan, so only the latest sizes per rank are kept.
  const step steps[] = {
      {{4, 4, 4}, 1}, {{4, 4, 4}, 1}, {{4, 4, 6}, 2}, {{4, 6, 6}, 3},
      {{5, 6, 6}, 4}, {{5, 6, 6}, 4}, {{4, 4, 4}, 5},
  };
  fft_plan_cache cache;
  unsigned seed = 20;
  for (const auto& st : steps) {
    const extents e{st.sizes[0], st.sizes[1], st.sizes[2]};
    const std::vector<cfloat> input = random_data(e.total(), seed++);
    std::vector<cfloat> data = input;
    // The 3D backward transform is unscaled, so it is compared with scale 1 and a looser tolerance
    // of 1e-4.
    cache.fft3d_backward(data.data(), data.data(), e.n0, e.n1, e.n2);
    EXPECT_EQ(probe::recorded_sizes(cache, 3), st.sizes);
    EXPECT_EQ(probe::plans_made(cache), st.plans_after);
    expect_close(data.data(), direct_dft(input, e, 1), 1.0, 1e-4, "3D step");
  }
}

TEST(FftPlanCache, OneDimensionalPlanReleaseAndReset) {
  fft_plan_cache cache;
  std::vector<cfloat> a(12);
  cache.fft1d_plan(a.data(), a.data(), 12);
  EXPECT_TRUE(probe::planned(cache, 1));
  // A 1D plan records its length in the first slot and 0 in the other two.
  EXPECT_EQ(probe::recorded_sizes(cache, 1), (std::array<std::int32_t, 3>{12, 0, 0}));
  cache.fft1d_release();
  EXPECT_FALSE(probe::planned(cache, 1));
  // Release clears both the planned flag and the recorded sizes.
  EXPECT_EQ(probe::recorded_sizes(cache, 1), (std::array<std::int32_t, 3>{0, 0, 0}));

  std::vector<cfloat> g(4 * 4 * 4);
  // The 2D plan of 4 x 4 uses only the first 16 elements of the 64-element array.
  cache.fft2d_plan(g.data(), g.data(), 4, 4);
  cache.fft3d_plan(g.data(), g.data(), 4, 4, 4);
  // Releasing rank 3 leaves the rank-2 plan in place.
  cache.fft3d_release();
  EXPECT_TRUE(probe::planned(cache, 2));
  EXPECT_FALSE(probe::planned(cache, 3));
  cache.fft1d_plan(a.data(), a.data(), 12);
  cache.fft3d_plan(g.data(), g.data(), 4, 4, 4);
  // Reset clears all three ranks at once, whether or not each one was planned.
  cache.fft_plans_reset();
  for (int rank = 1; rank <= 3; ++rank) {
    EXPECT_FALSE(probe::planned(cache, rank)) << rank;
    EXPECT_EQ(probe::recorded_sizes(cache, rank), (std::array<std::int32_t, 3>{0, 0, 0})) << rank;
  }
  // A transform after the reset plans afresh.
  const std::int64_t before = probe::plans_made(cache);
  cache.fft2d_forward(g.data(), g.data(), 4, 4);
  EXPECT_EQ(probe::plans_made(cache), before + 1);
}

// Every extent reaching the cache was checked where it was read, so a zero
// one is the program's own fault; nothing is planned for it.
TEST(FftPlanCache, PlanThatCannotBeMadeEndsTheRun) {
  fft_plan_cache cache;
  std::vector<cfloat> data(16);
  // error_message_of returns the text of the error raised inside the call, or "(no error)" when
  // the call returns normally.
  EXPECT_EQ(test::error_message_of([&] { cache.fft2d_forward(data.data(), data.data(), 0, 4); }),
            "internal error: FFT plan cache: cannot make a plan for a 2D transform of 0 x 4");
  // A failed plan leaves the rank unplanned, so later calls do not see a half-made state.
  EXPECT_FALSE(probe::planned(cache, 2));
}

// Running the 2D plans as they stand needs plans made for these sizes and
// arrays; a caller that skipped planning gets an internal error, not a plan.
TEST(FftPlanCache, PlannedForwardRefusesArraysItHasNoPlanFor) {
  fft_plan_cache cache;
  std::vector<cfloat> data(8 * 8, cfloat{1.0f, 0.0f});
  const std::string refusal =
      "internal error: FFT plan cache: no plan made for this 2D transform of 8 x 8 and its arrays";
  auto message_of = [&](cfloat* in, cfloat* out) {
    return test::error_message_of([&] { cache.fft2d_forward_planned(in, out, 8, 8); });
  };
  // The planned-only call makes no plan of its own, so with nothing planned it is refused.
  EXPECT_EQ(message_of(data.data(), data.data()), refusal);  // nothing planned yet
  cache.fft2d_plan(data.data(), data.data(), 8, 8);
  std::vector<cfloat> apart(8 * 8);
  EXPECT_EQ(message_of(data.data(), apart.data()), refusal);  // planned in place only
  // After planning on these same in-place arrays, the planned call runs.
  EXPECT_EQ(message_of(data.data(), data.data()), "(no error)");
  EXPECT_NEAR(data[0].re, 1.0f, 1e-6);  // the constant's transform, divided by the count
  EXPECT_NEAR(data[1].re, 0.0f, 1e-6);
}

// ---- centring flips ----

float parity_sign(std::int64_t s) {
  // Returns (-1)^s. It also holds for negative s, since an odd negative remainder is -1, not 0.
  return (s % 2 == 0) ? 1.0f : -1.0f;
}

// The sign is (-1)^(x+y) with zero-based x and y, even for odd extents. The centre (1, 1) has sum
// 2 and keeps its sign.
TEST(CentringFlips, TwoDimensionalOddExtentsUseZeroBasedExponents) {
  // 3 x 3: the four edge centres change sign, corners and centre do not.
  std::vector<cfloat> g(9);
  std::vector<float> r(9);
  for (int i = 0; i < 9; ++i) {
    g[i] = {static_cast<float>(i + 1), static_cast<float>(-(i + 1))};
    r[i] = static_cast<float>(i + 1);
  }
  // The complex and real variants must flip identically; the complex one flips both parts.
  checker_cplx2d(g.data(), 3, 3);
  checker_real2d(r.data(), 3, 3);
  // The expected values for element x + 3y, with the sign already applied.
  const float want[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(g[i].re, want[i]) << i;
    EXPECT_EQ(g[i].im, -want[i]) << i;
    EXPECT_EQ(r[i], want[i]) << i;
  }
}

TEST(CentringFlips, GridsOfMixedExtents) {
  const std::array<std::int32_t, 3> cases[] = {{3, 2, 5}, {4, 3, 3}, {1, 2, 2}, {5, 5, 1}};
  for (const auto& sz : cases) {
    const std::size_t total = static_cast<std::size_t>(sz[0]) * sz[1] * sz[2];
    std::vector<cfloat> g(total);
    // r2 is a 2D grid of sz0 x sz1. Its storage index matches at only on the slab k == 0, which is
    // the only slab checked against it.
    std::vector<float> r(total), r2(static_cast<std::size_t>(sz[0]) * sz[1]);
    for (std::size_t i = 0; i < total; ++i) {
      g[i] = {static_cast<float>(i) + 1.0f, 0.5f};
      r[i] = static_cast<float>(i) + 1.0f;
    }
    for (std::size_t i = 0; i < r2.size(); ++i) r2[i] = static_cast<float>(i) + 1.0f;
    checker_cplx3d(g.data(), sz[0], sz[1], sz[2]);
    checker_real3d(r.data(), sz[0], sz[1], sz[2]);
    checker_real2d(r2.data(), sz[0], sz[1]);
    std::size_t at = 0;
    for (std::int32_t k = 0; k < sz[2]; ++k)
      for (std::int32_t j = 0; j < sz[1]; ++j)
        for (std::int32_t i = 0; i < sz[0]; ++i, ++at) {
          // Parity of the zero-based i + j + k on every grid shape, including extents of 1.
          const float f = parity_sign(i + j + k);
          ASSERT_EQ(g[at].re, f * (static_cast<float>(at) + 1.0f)) << i << j << k;
          ASSERT_EQ(g[at].im, f * 0.5f);
          ASSERT_EQ(r[at], f * (static_cast<float>(at) + 1.0f));
          if (k == 0) {
            ASSERT_EQ(r2[at], parity_sign(i + j) * (static_cast<float>(at) + 1.0f));
          }
        }
  }
}

// Flips are taken relative to half = count / 2. For count 5 (half 2), elements 0..3 get + - + -
// and element 4 is untouched. For count 1 nothing changes.
TEST(CentringFlips, OneDimensionalRelativeToTheMiddle) {
  for (std::int32_t count : {1, 2, 3, 4, 5, 6, 7}) {
    std::vector<float> r(count);
    std::vector<cfloat> c(count);
    for (std::int32_t e = 0; e < count; ++e) {
      r[e] = static_cast<float>(e + 1);
      c[e] = {static_cast<float>(e + 1), 2.0f};
    }
    checker_real1d(r.data(), count);
    checker_cplx1d(c.data(), count);
    const std::int32_t half = count / 2;
    for (std::int32_t e = 0; e < count; ++e) {
      // Adding 2·count keeps the argument non-negative without changing its parity.
      const float f = e < 2 * half ? parity_sign(e - half + 2 * count) : 1.0f;
      EXPECT_EQ(r[e], f * static_cast<float>(e + 1)) << "count " << count << " e " << e;
      EXPECT_EQ(c[e].re, f * static_cast<float>(e + 1));
      EXPECT_EQ(c[e].im, f * 2.0f);
    }
  }
}

// The integer and real variants must agree exactly on square and cubic grids of both parities.
TEST(CentringFlips, CentredGridFlipsIntegerAndRealPowerAgree) {
  for (std::int32_t n : {2, 4, 5, 6}) {
    const std::size_t n2 = static_cast<std::size_t>(n) * n;
    std::vector<cfloat> a(n2), b(n2), a3(n2 * n), b3(n2 * n);
    for (std::size_t i = 0; i < n2; ++i) a[i] = b[i] = {static_cast<float>(i) + 1.0f, -1.0f};
    for (std::size_t i = 0; i < n2 * n; ++i) a3[i] = b3[i] = {static_cast<float>(i) + 1.0f, 3.0f};
    checker_grid2d_i(a.data(), n);
    checker_grid2d_r(b.data(), n);
    checker_grid3d_i(a3.data(), n);
    checker_grid3d_r(b3.data(), n);
    const std::int32_t h = n / 2;
    // Indices at or beyond 2h (the last row and column of an odd grid) are untouched.
    auto factor = [&](std::initializer_list<std::int32_t> idx) {
      std::int32_t s = 0;
      for (std::int32_t i : idx) {
        if (i >= 2 * h) return 1.0f;
        s += i - h;
      }
      // 4n is even, so adding it makes the argument non-negative and leaves the parity alone.
      return parity_sign(s + 4 * n);
    };
    std::size_t at = 0;
    for (std::int32_t y = 0; y < n; ++y)
      for (std::int32_t x = 0; x < n; ++x, ++at) {
        const float f = factor({x, y});
        ASSERT_EQ(a[at].re, f * (static_cast<float>(at) + 1.0f)) << n << " " << x << "," << y;
        ASSERT_EQ(a[at].im, -f);
        // The real-power variant must match the integer one bit for bit, not merely within a
        // tolerance.
        ASSERT_EQ(b[at].re, a[at].re);
        ASSERT_EQ(b[at].im, a[at].im);
      }
    at = 0;
    for (std::int32_t z = 0; z < n; ++z)
      for (std::int32_t y = 0; y < n; ++y)
        for (std::int32_t x = 0; x < n; ++x, ++at) {
          const float f = factor({x, y, z});
          ASSERT_EQ(a3[at].re, f * (static_cast<float>(at) + 1.0f)) << n;
          ASSERT_EQ(a3[at].im, 3.0f * f);
          ASSERT_EQ(b3[at].re, a3[at].re);
          ASSERT_EQ(b3[at].im, a3[at].im);
        }
  }
}

// The map step: flip, unscaled backward 3D transform, flip. For even n the
// element at index p holds (-1)^(n/2) times the centred sum over the
// frequencies f of G(f) e^(+2 pi i f.x / n), x = p - n/2.
TEST(CentringFlips, FlipBackwardFlipGivesSignedCentredSum) {
  for (std::int32_t n : {2, 4, 6, 8, 10}) {
    const std::int32_t h = n / 2;
    const std::size_t total = static_cast<std::size_t>(n) * n * n;
    struct term {
      std::array<std::int32_t, 3> f;
      cd value;
    };
    // Frequencies run from -h to h - 1 on each axis.
    const std::vector<term> terms = {
        {{0, 0, 0}, {0.75, 0.0}},
        {{std::min(1, h - 1), 0, -1}, {1.0, -0.5}},
        {{-h, h - 1, 0}, {-0.25, 2.0}},
        {{0, -1, h - 1}, {0.5, 0.125}},
    };
    std::vector<cfloat> grid(total, cfloat{0.0f, 0.0f});
    auto index = [&](std::int32_t i, std::int32_t j, std::int32_t k) {
      return static_cast<std::size_t>(i) +
             static_cast<std::size_t>(n) * (j + static_cast<std::size_t>(n) * k);
    };
    for (const auto& t : terms) {
      // Frequency f is stored at index f + h, so -h lands at 0 and h - 1 at n - 1. Coinciding
      // terms add rather than overwrite.
      cfloat& g = grid[index(t.f[0] + h, t.f[1] + h, t.f[2] + h)];
      g.re += static_cast<float>(t.value.real());
      g.im += static_cast<float>(t.value.imag());
    }
    fft_plan_cache cache;
    // Planning is done before the first flip, on the grid already filled.
    cache.fft3d_plan(grid.data(), grid.data(), n, n, n);
    checker_cplx3d(grid.data(), n, n, n);
    cache.fft3d_backward(grid.data(), grid.data(), n, n, n);
    checker_cplx3d(grid.data(), n, n, n);

    // (-1)^h: n = 2 gives h = 1 and sign -1; n = 4 gives h = 2 and sign +1.
    const double sign = (h % 2 == 0) ? 1.0 : -1.0;
    for (std::int32_t p3 = 0; p3 < n; ++p3)
      for (std::int32_t p2 = 0; p2 < n; ++p2)
        for (std::int32_t p1 = 0; p1 < n; ++p1) {
          cd sum = 0;
          for (const auto& t : terms) {
            // Each axis position is referred to the centre, x = p - h.
            const double dot = static_cast<double>(t.f[0]) * (p1 - h) +
                               static_cast<double>(t.f[1]) * (p2 - h) +
                               static_cast<double>(t.f[2]) * (p3 - h);
            sum += t.value * std::polar(1.0, 2.0 * std::numbers::pi * dot / n);
          }
          const cfloat got = grid[index(p1, p2, p3)];
          ASSERT_NEAR(got.re, sign * sum.real(), 1e-5) << "n " << n;
          ASSERT_NEAR(got.im, sign * sum.imag(), 1e-5) << "n " << n;
        }
  }
}

// The image step: flip and scaled forward 2D transform put frequency
// (p - n/2, q - n/2) at index (p, q), phase referred to image index (0, 0).
TEST(CentringFlips, FlipForwardCentresImageFrequencies) {
  for (std::int32_t n : {4, 6, 8}) {
    const std::int32_t h = n / 2;
    const std::size_t total = static_cast<std::size_t>(n) * n;
    std::vector<cfloat> image = random_data(total, 40 + n);
    // Zeroing the imaginary parts makes the image real, matching the real-valued sum below.
    for (auto& v : image) v.im = 0.0f;
    std::vector<cfloat> work = image;
    fft_plan_cache cache;
    // Planning comes before the flip, as in the map step.
    cache.fft2d_plan(work.data(), work.data(), n, n);
    checker_cplx2d(work.data(), n, n);
    cache.fft2d_forward(work.data(), work.data(), n, n);
    for (std::int32_t q = 0; q < n; ++q)
      for (std::int32_t p = 0; p < n; ++p) {
        cd sum = 0;
        for (std::int32_t y = 0; y < n; ++y)
          for (std::int32_t x = 0; x < n; ++x) {
            // The frequency is shifted by h, but the image index x is not, so the phase is
            // referred to image index (0, 0).
            const double dot = static_cast<double>(p - h) * x + static_cast<double>(q - h) * y;
            sum += static_cast<double>(image[x + static_cast<std::size_t>(n) * y].re) *
                   std::polar(1.0, -2.0 * std::numbers::pi * dot / n);
          }
        // The cache's forward transform is divided by the count, so the reference is too.
        sum /= static_cast<double>(total);
        const cfloat got = work[p + static_cast<std::size_t>(n) * q];
        ASSERT_NEAR(got.re, sum.real(), 1e-6) << n << " " << p << "," << q;
        ASSERT_NEAR(got.im, sum.imag(), 1e-6) << n << " " << p << "," << q;
      }
  }
}

// ---- helpers ----

TEST(FftHelpers, SplitComplexReversesTheAxes) {
  const std::int32_t s1 = 2, s2 = 3, s3 = 4;
  const std::size_t total = s1 * s2 * s3;
  std::vector<float> a(total), b(total);
  for (std::size_t i = 0; i < total; ++i) {
    a[i] = static_cast<float>(i);
    b[i] = 100.0f + static_cast<float>(i);
  }
  std::vector<cfloat> c(total);
  // The last argument 1 packs A and B into C. The 0 further down unpacks them.
  split_complex(c.data(), a.data(), b.data(), s1, s2, s3, 1);
  for (std::int32_t r = 0; r < s3; ++r)
    for (std::int32_t q = 0; q < s2; ++q)
      for (std::int32_t p = 0; p < s1; ++p) {
        const std::size_t ab = p + s1 * (q + s2 * r);
        // C's innermost axis is r, of extent s3, and its outermost is p, so the three axes are
        // reversed.
        const std::size_t cr = r + s3 * (q + s2 * p);
        ASSERT_EQ(c[cr].re, a[ab]);
        ASSERT_EQ(c[cr].im, b[ab]);
      }
  // Spot values: A(1, 0, 0) is element 1 and lands at C(0, 0, 1), element 12.
  EXPECT_EQ(c[12].re, 1.0f);
  EXPECT_EQ(c[1].re, 6.0f);  // C(1, 0, 0) = A(0, 0, 1), element 6

  // Prefilled with -1 so that any element the unpack misses fails the equality.
  std::vector<float> a2(total, -1.0f), b2(total, -1.0f);
  split_complex(c.data(), a2.data(), b2.data(), s1, s2, s3, 0);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(b2, b);
}

struct roundtrip_case {
  std::int32_t s1, s2, s3;
  // For the 2D case s3 = 1, so C's index reduces to q + 6p, with extent 6 innermost over 4 rows.
  extents transform;  // the extents the cache transforms over, innermost first
};

TEST(FftHelpers, RealRoundTripForward) {
  const roundtrip_case cases[] = {
      {4, 4, 4, {4, 4, 4}},  // 3D: size3 equals size2
      {4, 3, 4, {4, 3, 4}},  // 3D: size3 equals size1
      {4, 6, 1, {6, 4, 1}},  // 2D over size_a = 4 rows of size_b = 6
  };
  unsigned seed = 60;
  for (const auto& tc : cases) {
    const std::size_t total = static_cast<std::size_t>(tc.s1) * tc.s2 * tc.s3;
    // b starts at zero, so the reference input is A alone as a real signal.
    std::vector<float> a(total), b(total, 0.0f);
    std::vector<cfloat> as_complex(total);
    std::mt19937 gen(seed++);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (std::size_t i = 0; i < total; ++i) {
      a[i] = dist(gen);
      as_complex[i] = {a[i], 0.0f};
    }
    const std::vector<cd> want = direct_dft(as_complex, tc.transform, -1);
    // c is prefilled with 9s so any element left unwritten shows up.
    std::vector<cfloat> c(total, cfloat{9.0f, 9.0f});
    fft_plan_cache cache;
    fft_real_roundtrip(cache, c.data(), a.data(), b.data(), tc.s1, tc.s2, tc.s3, 1);
    for (std::size_t i = 0; i < total; ++i) {
      // The expected a + ib is the conjugate of the forward reference divided by the count. After
      // the call, c must hold exactly the values written to a and b.
      const cd w = std::conj(want[i]) / static_cast<double>(total);
      ASSERT_NEAR(a[i], w.real(), 1e-6) << tc.s1 << tc.s2 << tc.s3 << " " << i;
      ASSERT_NEAR(b[i], w.imag(), 1e-6) << tc.s1 << tc.s2 << tc.s3 << " " << i;
      ASSERT_EQ(c[i].re, a[i]);
      ASSERT_EQ(c[i].im, b[i]);
    }
  }
}

TEST(FftHelpers, RealRoundTripBackward) {
  const roundtrip_case cases[] = {
      {4, 4, 4, {4, 4, 4}},
      {4, 3, 4, {4, 3, 4}},
      {4, 6, 1, {6, 4, 1}},
  };
  unsigned seed = 80;
  for (const auto& tc : cases) {
    const std::size_t total = static_cast<std::size_t>(tc.s1) * tc.s2 * tc.s3;
    std::vector<float> a(total), b(total);
    std::mt19937 gen(seed++);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (std::size_t i = 0; i < total; ++i) {
      a[i] = dist(gen);
      b[i] = dist(gen);
    }
    // C as the axis-reversed arrangement of A + iB.
    std::vector<cfloat> filled(total);
    for (std::int32_t r = 0; r < tc.s3; ++r)
      for (std::int32_t q = 0; q < tc.s2; ++q)
        for (std::int32_t p = 0; p < tc.s1; ++p) {
          // ab indexes A and B with p innermost; the element is stored at C's reversed index.
          const std::size_t ab = p + static_cast<std::size_t>(tc.s1) * (q + tc.s2 * r);
          filled[r + static_cast<std::size_t>(tc.s3) * (q + tc.s2 * p)] = {a[ab], b[ab]};
        }
    // The backward reference is unscaled and works on C's layout. Only A is compared against it.
    const std::vector<cd> want = direct_dft(filled, tc.transform, 1);
    const std::vector<float> b_before = b;
    std::vector<cfloat> c(total);
    fft_plan_cache cache;
    fft_real_roundtrip(cache, c.data(), a.data(), b.data(), tc.s1, tc.s2, tc.s3, -1);
    for (std::size_t i = 0; i < total; ++i) {
      ASSERT_NEAR(a[i], want[i].real(), 1e-5) << tc.s1 << tc.s2 << tc.s3 << " " << i;
    }
    // The backward direction writes only A and leaves B exactly as it was.
    EXPECT_EQ(b, b_before);
  }
}

TEST(FftHelpers, RealRoundTripOtherDirectionDoesNothing) {
  std::vector<float> a = {1, 2, 3, 4, 5, 6, 7, 8}, b(8, 0.5f);
  std::vector<cfloat> c(8, cfloat{4.0f, 4.0f});
  fft_plan_cache cache;
  // Any direction other than 1 or -1 changes neither array nor C.
  for (int direction : {0, 2, -2}) {
    fft_real_roundtrip(cache, c.data(), a.data(), b.data(), 2, 2, 2, direction);
    EXPECT_EQ(a, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(b, std::vector<float>(8, 0.5f));
    EXPECT_EQ(c[5].re, 4.0f);
  }
  // No rank-3 plan is made for these directions.
  EXPECT_FALSE(probe::planned(cache, 3));
}

}  // namespace
}  // namespace vell
