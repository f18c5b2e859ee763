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

#include "support/float_bytes.hpp"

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

// The rule speaks of primes; the passes' tables are sized by the factor
// list. For every accepted length the list fits them (no more than 11
// entries, no factor above the largest prime, a middle of two or more
// factors multiplying to at most the largest middle), and for every refused
// one it does not.
TEST(MixedRadixFft, TheRuleAcceptsExactlyTheFactorListsThePassesHold) {
  for (std::int64_t n = 2; n <= 300000; ++n) {
    const fft_factor_list fl = fft_factors(n);
    bool fits = !fl.too_many;
    for (int i = 0; fits && i < fl.count; ++i) fits = fl.factor[i] <= fft_largest_prime;
    if (fits && fl.count - 2 * fl.square_count >= 2) {
      fits = fl.middle_product() <= fft_largest_middle;
    }
    ASSERT_EQ(fft_accepts_length(n), fits) << "n = " << n;
  }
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

// One layout's call with isn = +inc, then with -inc on its result; the hash
// of both results. The arrays hold ntot values, `inc` apart.
std::uint64_t forward_backward_hash(std::int64_t ntot, std::int64_t n, std::int64_t nspan,
                                    int inc) {
  const std::int64_t held = ntot * inc;
  std::vector<float> re = testing::sequence_values(held, static_cast<std::uint64_t>(n) * 3);
  std::vector<float> im = testing::sequence_values(held, static_cast<std::uint64_t>(n) * 3 + 1);
  float* b = im.data();
  if (inc == 2) {  // interleaved: imaginary parts right after the real ones
    for (std::int64_t j = 0; j < ntot; ++j) re[2 * j + 1] = im[2 * j];
    b = re.data() + 1;
  }
  EXPECT_EQ(fft(re.data(), b, ntot, n, nspan, inc), fft_result::done);
  const std::vector<float> forward_re = re, forward_im = im;
  EXPECT_EQ(fft(re.data(), b, ntot, n, nspan, -inc), fft_result::done);
  return inc == 2 ? testing::bytes_hash({&forward_re, &re})
                  : testing::bytes_hash({&forward_re, &forward_im, &re, &im});
}

// mapvell's maps carry this transform's exact bits, so they are pinned here:
// each radix alone, each odd factor up to 23, square factors around one
// middle factor and around several (the middle reordering), the largest
// short lengths and lines longer than the work area. Each row gives the
// hashes of 5 lines side by side and of a middle axis (3 neighbours, 2
// blocks), each with split arrays and with interleaved values (|isn| = 2). A
// differing hash means a change in float operations or their order.
TEST(MixedRadixFft, PinnedBitsForRepresentativeLengths) {
  struct pinned {
    std::int64_t n;
    std::uint64_t side_by_side, in_runs, interleaved_lines, interleaved_runs;
  };
  const pinned table[] = {
      {2, 0x59d57ffe5af1e06eu, 0xcc0c7e3f8bff5cffu, 0x9a96db5bda20aa09u, 0xe7d54c6cc427939bu},
      {3, 0xaa901a906b3e26ecu, 0x888aad30e2d59297u, 0xabfc8c1d022ab1cfu, 0xf5907736abb04ff5u},
      {4, 0x7f1b180af5fac545u, 0x80af5316bdce3452u, 0xd7efcbc706dc8184u, 0x645ea5823123eda6u},
      {5, 0xf455b4c28b2ceeb6u, 0x127fcf693b379235u, 0xb8fbeea67ddd27fbu, 0xb6280fa8462ef92bu},
      {7, 0x27df63ed795f1523u, 0x53196cc94416b0e2u, 0x68945948562ad7adu, 0x85b57e528f38a528u},
      {11, 0xb2383d5fc8972d38u, 0x82d1529dafe9c529u, 0x4c8a03b31881f610u, 0x48b06280559ba973u},
      {13, 0x97360040a3464446u, 0xd31722fcae8e57e5u, 0xbdee3dabde752e0cu, 0xd8dc33a36f9fa218u},
      {17, 0xc3929754dfbc504au, 0xc98756ec66ee1ee8u, 0xd7912e23c634df90u, 0xa0f9b20779fc0462u},
      {19, 0xd3eb74895d391313u, 0x9072793095c1f5c3u, 0x64ce14c9fc7ae809u, 0xe428df2b31290d04u},
      {23, 0xe46b67be2feee35bu, 0x9fd6f0de945ecd16u, 0x6ba6f7a6c784e072u, 0x1d14824afbd81885u},
      {8, 0xc12b1ac76dab2546u, 0x73123a1bd752b4b0u, 0xda95a2f2fdfb20a0u, 0x266146380894d2bcu},
      {12, 0x9ffbd0de0bc0380du, 0x7aa3d2dfc7255653u, 0x53d1daa56c38daa6u, 0xd3f7f91a3901c1f1u},
      {16, 0x91620f99a1959a08u, 0xc3d6a88cb188d399u, 0x9fcbeefe0006cdb9u, 0xf129b90199a63b85u},
      {45, 0x6fd99d9dffcf86a5u, 0x1fd5c253df10d6a2u, 0x49c62ea65f8bdf90u, 0x354fc8f698d969d5u},
      {100, 0x4071b55f8c6a8ca5u, 0x1a9b9399e70bccb0u, 0xa359f7c162e9f125u, 0xde9cbca108cfbda9u},
      {144, 0xc97c1e1846cfe5f4u, 0x471aa8bd08ab0988u, 0x867f7b2a9509e3c5u, 0xbad52d1c2cd334fbu},
      {210, 0x0a59c898c0c3c600u, 0x8d32f021cbceb7e1u, 0xde0eac09c58dbe4au, 0x93b427b77cf51fe9u},
      {420, 0x13acc574e8d11135u, 0xf466bcafcf030761u, 0x7c6ee9ec7725f329u, 0xd7ea2b5600cc691cu},
      {441, 0x7fec8ae7ea2e5b3du, 0x94345536a0d5d10bu, 0x28edebaa1f38d22bu, 0xfceca5fcb65da6c4u},
      {529, 0x8d0adca588b8372eu, 0xc3940a46ad1abf48u, 0x86996d015069dc71u, 0xc28b224db1aafb5eu},
      {693, 0x93085dc329210c2eu, 0xfd9b0197860951aau, 0x880078928d055669u, 0x6965f2a86bd28d95u},
      {1000, 0x723d935692b0d5ddu, 0x49a6c5c2cc01114du, 0xa04a29b4fa8eb797u, 0x9f2236400f56f7afu},
      {1024, 0xa61bd4c74e23376au, 0x347ef88db7f74e35u, 0xba8a7d7587adedb7u, 0xc333ad050074de2du},
      {40000, 0x8345cb99cf9acb68u, 0x508bedb7469c4468u, 0xca88d9ed2cacd8e2u, 0x88afa48b524edf4cu},
      {68040, 0xb5424868b860f097u, 0x0baddbb583809620u, 0x338e4d3c23a8b54du, 0x464a69332ac0ef48u},
  };
  for (const pinned& c : table) {
    const std::int64_t n = c.n;
    EXPECT_EQ(forward_backward_hash(5 * n, n, n, 1), c.side_by_side) << "n = " << n;
    EXPECT_EQ(forward_backward_hash(6 * n, n, 3 * n, 1), c.in_runs) << "n = " << n;
    EXPECT_EQ(forward_backward_hash(5 * n, n, n, 2), c.interleaved_lines) << "n = " << n;
    EXPECT_EQ(forward_backward_hash(6 * n, n, 3 * n, 2), c.interleaved_runs) << "n = " << n;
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
