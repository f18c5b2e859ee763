// Tests of the map tool's mixed-radix transform: factor order, length rule, accuracy, layouts.
#include "maptool/mixed_radix_fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vell {
namespace {

using cd = std::complex<double>;

// Relative L2 error bound of one transformed line against the exact DFT of
// the same float input. The float transform's error grows with the number
// of passes and, for the larger odd factors, with the direct sums inside the
// kernel; the worst observed over every length tested here is about 2.2e-7.
constexpr double line_error_bound = 1e-6;

std::vector<float> random_values(std::int64_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(count));
  for (float& x : v) x = u(gen);
  return v;
}

// Exact (double) DFT of one line with exponent sign `sign`, unscaled.
class direct_dft {
 public:
  explicit direct_dft(std::int64_t n) : n_(n), c_(n), s_(n) {
    for (std::int64_t m = 0; m < n; ++m) {
      const double phi = 2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n);
      c_[m] = std::cos(phi);
      s_[m] = std::sin(phi);
    }
  }
  cd coefficient(const std::vector<cd>& x, std::int64_t k, int sign) const {
    cd sum = 0.0;
    for (std::int64_t j = 0; j < n_; ++j) {
      const std::int64_t m = (j * k) % n_;
      sum += x[j] * cd(c_[m], sign * s_[m]);
    }
    return sum;
  }
  std::vector<cd> line(const std::vector<cd>& x, int sign) const {
    std::vector<cd> out(n_);
    for (std::int64_t k = 0; k < n_; ++k) out[k] = coefficient(x, k, sign);
    return out;
  }

 private:
  std::int64_t n_;
  std::vector<double> c_, s_;
};

double relative_error(const std::vector<cd>& got, const std::vector<cd>& want) {
  double e = 0.0, r = 0.0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    e += std::norm(got[k] - want[k]);
    r += std::norm(want[k]);
  }
  return r == 0.0 ? std::sqrt(e) : std::sqrt(e / r);
}

// A 3D complex array of extents e0 x e1 x e2 (first innermost) in two float
// arrays, or interleaved in one when `interleaved` (then isn = +-2).
struct array3 {
  std::int64_t e[3];
  bool interleaved = false;
  std::vector<float> re, im, both;

  array3(std::int64_t e0, std::int64_t e1, std::int64_t e2, bool il, std::uint32_t seed)
      : e{e0, e1, e2}, interleaved(il) {
    const std::int64_t t = total();
    re = random_values(t, seed);
    im = random_values(t, seed + 1);
    if (il) {
      both.resize(2 * static_cast<std::size_t>(t));
      for (std::int64_t j = 0; j < t; ++j) {
        both[2 * j] = re[j];
        both[2 * j + 1] = im[j];
      }
    }
  }
  std::int64_t total() const { return e[0] * e[1] * e[2]; }
  cd at(std::int64_t j) const {
    return interleaved ? cd(both[2 * j], both[2 * j + 1]) : cd(re[j], im[j]);
  }
  // Transforms dimension `axis` as the map tool does: nspan = e0, e0 e1, e0 e1 e2.
  fft_result transform(int axis, int sign) {
    std::int64_t nspan = 1;
    for (int d = 0; d <= axis; ++d) nspan *= e[d];
    if (interleaved) return fft(both.data(), both.data() + 1, total(), e[axis], nspan, 2 * sign);
    return fft(re.data(), im.data(), total(), e[axis], nspan, sign);
  }
  // The values of the line along `axis` through the other two indices.
  std::vector<cd> line(int axis, std::int64_t u, std::int64_t v) const {
    const std::int64_t stride[3] = {1, e[0], e[0] * e[1]};
    const int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
    std::vector<cd> out(e[axis]);
    for (std::int64_t k = 0; k < e[axis]; ++k) {
      out[k] = at(k * stride[axis] + u * stride[o1] + v * stride[o2]);
    }
    return out;
  }
};

// Transforms one axis of `a` and checks every line against the exact DFT.
// Returns the worst relative error seen.
double check_axis(array3 a, int axis, int sign) {
  const int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
  std::vector<std::vector<cd>> before;
  for (std::int64_t v = 0; v < a.e[o2]; ++v) {
    for (std::int64_t u = 0; u < a.e[o1]; ++u) before.push_back(a.line(axis, u, v));
  }
  EXPECT_EQ(a.transform(axis, sign), fft_result::done);
  const direct_dft dft(a.e[axis]);
  double worst = 0.0;
  std::size_t idx = 0;
  for (std::int64_t v = 0; v < a.e[o2]; ++v) {
    for (std::int64_t u = 0; u < a.e[o1]; ++u) {
      worst = std::max(worst, relative_error(a.line(axis, u, v), dft.line(before[idx++], sign)));
    }
  }
  return worst;
}

// The refusal rule stated once more, from a plain prime factorisation: every
// prime at most 23, and the primes of odd multiplicity, when there are two or
// more, multiply to at most 210.
bool rule_accepts(std::int64_t n) {
  std::vector<std::int64_t> odd_primes;
  std::int64_t rest = n;
  for (std::int64_t p = 2; p <= rest; ++p) {
    int times = 0;
    while (rest % p == 0) {
      rest /= p;
      ++times;
    }
    if (times > 0 && p > 23) return false;
    if (times % 2 == 1) odd_primes.push_back(p);
  }
  std::int64_t product = 1;
  for (std::int64_t p : odd_primes) product *= p;
  return odd_primes.size() < 2 || product <= 210;
}

std::vector<std::int64_t> factor_vector(std::int64_t n) {
  const fft_factor_list fl = fft_factors(n);
  return std::vector<std::int64_t>(fl.factor.begin(), fl.factor.begin() + fl.count);
}

TEST(MixedRadixFft, FactorOrderPutsSquaresAroundTheSquareFreePart) {
  struct factor_case {
    std::int64_t n;
    std::vector<std::int64_t> factors;
    int squares;
  };
  const std::vector<factor_case> cases = {
      {128, {4, 2, 2, 2, 4}, 2},
      {12, {2, 3, 2}, 1},
      {36, {3, 4, 3}, 1},
      {420, {2, 3, 5, 7, 2}, 1},
      {210, {2, 3, 5, 7}, 0},
      {1024, {4, 4, 4, 4, 4}, 2},
      {2, {2}, 0},
      {4, {4}, 0},
      {16, {4, 4}, 1},
      {529, {23, 23}, 1},
      {1000, {5, 2, 2, 5, 2, 5}, 2},
  };
  for (const factor_case& c : cases) {
    EXPECT_EQ(factor_vector(c.n), c.factors) << "n = " << c.n;
    EXPECT_EQ(fft_factors(c.n).square_count, c.squares) << "n = " << c.n;
  }
  EXPECT_TRUE(factor_vector(1).empty());
  EXPECT_FALSE(fft_factors(157463).too_many);
  EXPECT_TRUE(fft_factors(157464).too_many);  // 2^3 3^9: 3,3,3,3,2, 2,3, 2,3,3,3,3
}

TEST(MixedRadixFft, RefusesExactlyTheLengthsOutsideTheRule) {
  int refused = 0;
  for (std::int64_t n = 2; n <= 1024; ++n) {
    std::vector<float> re(n, 1.0f), im(n, 0.5f);
    const fft_result r = fft(re.data(), im.data(), n, n, n, 1);
    const bool expected = rule_accepts(n);
    EXPECT_EQ(r == fft_result::done, expected) << "n = " << n;
    EXPECT_EQ(fft_accepts_length(n), expected) << "n = " << n;
    if (r == fft_result::refused) {
      ++refused;
      // Refused before anything is touched.
      EXPECT_EQ(re, std::vector<float>(n, 1.0f)) << "n = " << n;
      EXPECT_EQ(im, std::vector<float>(n, 0.5f)) << "n = " << n;
    }
  }
  EXPECT_EQ(refused, 714);
  for (std::int64_t n :
       {58, 221, 230, 231, 286, 330, 390, 462, 510, 546, 570, 690, 770, 841, 920}) {
    EXPECT_FALSE(fft_accepts_length(n)) << "n = " << n;
  }
  for (std::int64_t n : {210, 420, 529, 1000, 512}) EXPECT_TRUE(fft_accepts_length(n)) << n;
  // Beyond 11 factors: refused by the rule and by the transform alike.
  EXPECT_FALSE(fft_accepts_length(157464));
  EXPECT_TRUE(fft_accepts_length(std::int64_t{1} << 20));  // ten factors 4
}

TEST(MixedRadixFft, RefusalsOtherThanLength) {
  std::vector<float> re = random_values(24, 1), im = random_values(24, 2);
  const std::vector<float> re0 = re, im0 = im;
  EXPECT_EQ(fft(re.data(), im.data(), 24, 24, 24, 0), fft_result::refused);  // isn = 0
  EXPECT_EQ(fft(re.data(), im.data(), 24, 5, 5, 1), fft_result::refused);    // 5 does not divide 24
  EXPECT_EQ(fft(re.data(), im.data(), 24, 4, 6, 1), fft_result::refused);    // 4 does not divide 6
  EXPECT_EQ(fft(re.data(), im.data(), 24, 8, 4, 1), fft_result::refused);    // nspan < n
  EXPECT_EQ(re, re0);
  EXPECT_EQ(im, im0);
}

TEST(MixedRadixFft, LengthsBelowTwoLeaveTheArraysUntouched) {
  std::vector<float> re = {1.5f, -2.0f, 3.0f}, im = {0.25f, 7.0f, -1.0f};
  const std::vector<float> re0 = re, im0 = im;
  for (std::int64_t n : {1, 0, -3}) {
    EXPECT_EQ(fft(re.data(), im.data(), 3, n, 3, 1), fft_result::done) << n;
    EXPECT_EQ(fft(re.data(), im.data(), 3, n, 3, -1), fft_result::done) << n;
  }
  EXPECT_EQ(re, re0);
  EXPECT_EQ(im, im0);
}

TEST(MixedRadixFft, SmallExamples) {
  for (int sign : {1, -1}) {
    std::vector<float> re = {3.0f, 5.0f}, im = {-1.0f, 2.0f};
    ASSERT_EQ(fft(re.data(), im.data(), 2, 2, 2, sign), fft_result::done);
    EXPECT_EQ(re, (std::vector<float>{8.0f, -2.0f}));
    EXPECT_EQ(im, (std::vector<float>{1.0f, -3.0f}));
  }
  // An impulse at j = 1 of length 4: powers of +-i.
  for (int sign : {1, -1}) {
    std::vector<float> re = {0, 1, 0, 0}, im = {0, 0, 0, 0};
    ASSERT_EQ(fft(re.data(), im.data(), 4, 4, 4, sign), fft_result::done);
    EXPECT_EQ(re, (std::vector<float>{1, 0, -1, 0}));
    EXPECT_EQ(im, (std::vector<float>{0, 1.0f * sign, 0, -1.0f * sign}));
  }
}

// Every accepted length up to 300 and a few larger ones, as one line, along
// each axis of a small 3D array, and interleaved (|isn| = 2).
TEST(MixedRadixFft, MatchesTheDirectTransform) {
  std::vector<std::int64_t> lengths;
  for (std::int64_t n = 2; n <= 300; ++n) {
    if (fft_accepts_length(n)) lengths.push_back(n);
  }
  for (std::int64_t n : {420, 512, 529, 1000}) lengths.push_back(n);
  double worst = 0.0;
  for (std::int64_t n : lengths) {
    const auto seed = static_cast<std::uint32_t>(n);
    for (int sign : {1, -1}) {
      worst = std::max(worst, check_axis(array3(n, 1, 1, false, seed), 0, sign));
      worst = std::max(worst, check_axis(array3(n, 1, 1, true, seed), 0, sign));
    }
    worst = std::max(worst, check_axis(array3(n, 3, 2, false, seed), 0, 1));
    worst = std::max(worst, check_axis(array3(2, n, 3, false, seed), 1, -1));
    worst = std::max(worst, check_axis(array3(3, 2, n, false, seed), 2, 1));
    worst = std::max(worst, check_axis(array3(3, n, 2, true, seed), 1, 1));
    ASSERT_LE(worst, line_error_bound) << "n = " << n;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_relative_error", text);
}

// Groups of lines wider than one work-area group, with a partial last group.
TEST(MixedRadixFft, ManyLinesAlongEachAxis) {
  EXPECT_LE(check_axis(array3(256, 100, 1, false, 7), 0, 1), line_error_bound);
  EXPECT_LE(check_axis(array3(100, 256, 1, false, 8), 1, -1), line_error_bound);
  EXPECT_LE(check_axis(array3(70, 3, 210, false, 9), 2, 1), line_error_bound);
}

// Lines longer than the work area are transformed where they lie; checked at
// sampled coefficients, and by the round trip.
TEST(MixedRadixFft, LongLines) {
  for (std::int64_t n : {65536, 68040}) {  // 68040 = 4 * 81 * 210: squares and a full middle
    array3 a(n, 1, 1, false, 11);
    const std::vector<cd> x = a.line(0, 0, 0);
    ASSERT_EQ(a.transform(0, 1), fft_result::done);
    const direct_dft dft(n);
    std::mt19937 gen(3);
    double e = 0.0, r = 0.0;
    for (int t = 0; t < 40; ++t) {
      const std::int64_t k = std::uniform_int_distribution<std::int64_t>(0, n - 1)(gen);
      const cd want = dft.coefficient(x, k, 1);
      e += std::norm(a.at(k) - want);
      r += std::norm(want);
    }
    EXPECT_LE(std::sqrt(e / r), line_error_bound) << "n = " << n;
    ASSERT_EQ(a.transform(0, -1), fft_result::done);
    double worst = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
      worst = std::max(worst, std::abs(a.at(j) / static_cast<double>(n) - x[j]));
    }
    EXPECT_LE(worst, 2e-5) << "n = " << n;
  }
}

TEST(MixedRadixFft, ForwardThenInverseMultipliesByTheCount) {
  for (std::int64_t n : {12, 15, 16, 21}) {
    array3 a(n, n, n, false, 5);
    const std::vector<float> re0 = a.re, im0 = a.im;
    for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(a.transform(axis, 1), fft_result::done);
    for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(a.transform(axis, -1), fft_result::done);
    const double n3 = static_cast<double>(n * n * n);
    double worst = 0.0;
    for (std::size_t j = 0; j < re0.size(); ++j) {
      worst = std::max(worst, std::abs(a.re[j] / n3 - re0[j]));
      worst = std::max(worst, std::abs(a.im[j] / n3 - im0[j]));
    }
    EXPECT_LE(worst, 1e-5) << "n = " << n;
  }
}

TEST(MixedRadixFft, AxisOrderDoesNotMatter) {
  array3 a(12, 20, 9, false, 21), b = a;
  for (int axis : {0, 1, 2}) ASSERT_EQ(a.transform(axis, 1), fft_result::done);
  for (int axis : {2, 0, 1}) ASSERT_EQ(b.transform(axis, 1), fft_result::done);
  double worst = 0.0, scale = 0.0;
  for (std::size_t j = 0; j < a.re.size(); ++j) {
    worst = std::max(worst, std::abs(cd(a.re[j], a.im[j]) - cd(b.re[j], b.im[j])));
    scale = std::max(scale, std::abs(cd(a.re[j], a.im[j])));
  }
  EXPECT_LE(worst, 1e-5 * scale);
}

// The arithmetic of a line does not depend on how many lines share its
// kernel loop: one line alone and the same line among many give the same bits.
TEST(MixedRadixFft, ALineGivesTheSameBitsAloneOrInAGroup) {
  for (std::int64_t n : {64, 105, 210, 243, 300}) {
    array3 many(37, n, 1, false, 31);
    array3 one(n, 1, 1, false, 0);
    const std::int64_t u = 29;
    for (std::int64_t k = 0; k < n; ++k) {
      one.re[k] = many.re[u + k * 37];
      one.im[k] = many.im[u + k * 37];
    }
    ASSERT_EQ(many.transform(1, -1), fft_result::done);
    ASSERT_EQ(one.transform(0, -1), fft_result::done);
    for (std::int64_t k = 0; k < n; ++k) {
      ASSERT_EQ(std::memcmp(&one.re[k], &many.re[u + k * 37], sizeof(float)), 0) << n << " " << k;
      ASSERT_EQ(std::memcmp(&one.im[k], &many.im[u + k * 37], sizeof(float)), 0) << n << " " << k;
    }
  }
}

// The pool's members take whole groups of lines; every layout (lines side by
// side, runs of neighbouring lines, lines longer than the work area, values
// two apart) must give the bytes of the call without a pool, for any pool.
TEST(MixedRadixFft, SameBytesOnAnyPoolAsWithout) {
  struct layout {
    std::int64_t ntot, n, nspan;
    int isn;
  };
  const layout layouts[] = {
      {30 * 150, 30, 30, 1},             // 150 lines side by side: three groups
      {36 * 150 * 2, 36, 36 * 150, -1},  // runs of 150 neighbours: three groups per block
      {3 * 40000, 40000, 3 * 40000, 1},  // three lines too long for the work area
      {21 * 21, 21, 21, 2},              // every second value
  };
  for (const layout& c : layouts) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", nspan = " + std::to_string(c.nspan));
    const std::int64_t held = c.ntot * std::abs(c.isn);
    const std::vector<float> re0 = random_values(held, 41), im0 = random_values(held, 42);
    std::vector<float> want_re = re0, want_im = im0;
    ASSERT_EQ(fft(want_re.data(), want_im.data(), c.ntot, c.n, c.nspan, c.isn), fft_result::done);
    for (const std::int32_t threads : {1, 2, 3, 8}) {
      worker_pool pool(threads);
      std::vector<float> re = re0, im = im0;
      ASSERT_EQ(fft(re.data(), im.data(), c.ntot, c.n, c.nspan, c.isn, pool), fft_result::done);
      EXPECT_EQ(std::memcmp(re.data(), want_re.data(), held * sizeof(float)), 0) << threads;
      EXPECT_EQ(std::memcmp(im.data(), want_im.data(), held * sizeof(float)), 0) << threads;
    }
  }
  // Refusals come before any member starts.
  worker_pool pool(3);
  std::vector<float> re = random_values(24, 1), im = random_values(24, 2);
  EXPECT_EQ(fft(re.data(), im.data(), 24, 5, 5, 1, pool), fft_result::refused);
  EXPECT_EQ(fft(re.data(), im.data(), 24, 24, 24, 0, pool), fft_result::refused);
}

}  // namespace
}  // namespace vell
