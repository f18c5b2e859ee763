// Tests of the map tool's Gaussian low-pass and B-factor filters.
#include "maptool/fourier_filters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "thread_counts.hpp"

namespace vell {
namespace {

using cd = std::complex<double>;

std::vector<float> random_map(std::int64_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> m(n * n * n);
  for (float& v : m) v = u(gen);
  return m;
}

// A real plane wave cos(2 pi (X x + Y y + Z z) / n): its flipped transform
// holds the two coefficients of centred frequency (X, Y, Z) and its negative,
// which lie at the same radius and so get the same weight.
std::vector<float> plane_wave(std::int64_t n, std::int64_t fx, std::int64_t fy, std::int64_t fz,
                              float amplitude) {
  std::vector<float> m(n * n * n);
  for (std::int64_t z = 0; z < n; ++z) {
    for (std::int64_t y = 0; y < n; ++y) {
      for (std::int64_t x = 0; x < n; ++x) {
        const std::int64_t t = ((fx * x + fy * y + fz * z) % n + n) % n;
        const double phase =
            2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n);
        m[x + n * (y + n * z)] = amplitude * static_cast<float>(std::cos(phase));
      }
    }
  }
  return m;
}

double worst_difference(const std::vector<float>& got, const std::vector<float>& want) {
  double worst = 0.0;
  for (std::size_t j = 0; j < want.size(); ++j) {
    worst = std::max(worst, std::abs(static_cast<double>(got[j]) - want[j]));
  }
  return worst;
}

std::vector<float> scaled(std::vector<float> m, double factor) {
  for (float& v : m) v = static_cast<float>(v * factor);
  return m;
}

// The whole filter in double precision from the definitions: flip, 3D DFT
// with the positive exponent, weight of every element's centred frequency,
// division by n^3, DFT with the negative exponent, real part, flip.
std::vector<float> reference_filter(const std::vector<float>& map, std::int64_t n,
                                    const std::function<double(std::int64_t)>& weight) {
  const std::int64_t total = n * n * n, h = n / 2;
  auto flip_sign = [&](std::int64_t j) {
    return ((j % n + (j / n) % n + j / (n * n)) % 2 == 0) ? 1.0 : -1.0;
  };
  std::vector<cd> v(total);
  for (std::int64_t j = 0; j < total; ++j) v[j] = map[j] * flip_sign(j);
  auto dft_axis = [&](int axis, int sign) {
    const std::int64_t stride = axis == 0 ? 1 : axis == 1 ? n : n * n;
    std::vector<cd> line(n);
    for (std::int64_t start = 0; start < total; ++start) {
      if ((start / stride) % n != 0) continue;  // first element of a line along `axis`
      for (std::int64_t k = 0; k < n; ++k) {
        cd s = 0.0;
        for (std::int64_t j = 0; j < n; ++j) {
          s += v[start + j * stride] *
               std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) /
                                   static_cast<double>(n));
        }
        line[k] = s;
      }
      for (std::int64_t k = 0; k < n; ++k) v[start + k * stride] = line[k];
    }
  };
  for (int axis = 0; axis < 3; ++axis) dft_axis(axis, 1);
  for (std::int64_t j = 0; j < total; ++j) {
    const std::int64_t x = j % n - h, y = (j / n) % n - h, z = j / (n * n) - h;
    v[j] *= weight(x * x + y * y + z * z) / static_cast<double>(total);
  }
  for (int axis = 0; axis < 3; ++axis) dft_axis(axis, -1);
  std::vector<float> out(total);
  for (std::int64_t j = 0; j < total; ++j) out[j] = static_cast<float>(v[j].real() * flip_sign(j));
  return out;
}

TEST(FourierFilters, LowpassWeightsAtTheNyquistFaceAndCorner) {
  worker_pool pool(1);
  const std::int64_t n = 64;
  // (-32, 0, 0): r = 32 = lp. The wave (-1)^x.
  std::vector<float> face = plane_wave(n, 32, 0, 0, 1.0f);
  const std::vector<float> face0 = face;
  ASSERT_EQ(lowpass_map(face, n, 32.0f, pool), fft_result::done);
  EXPECT_LE(worst_difference(face, scaled(face0, std::exp(-0.5))), 2e-6);
  // (-32, -32, -32): r^2 = 3 lp^2. The wave (-1)^(x+y+z).
  std::vector<float> corner = plane_wave(n, 32, 32, 32, 1.0f);
  const std::vector<float> corner0 = corner;
  ASSERT_EQ(lowpass_map(corner, n, 32.0f, pool), fft_result::done);
  EXPECT_LE(worst_difference(corner, scaled(corner0, std::exp(-1.5))), 2e-6);
}

TEST(FourierFilters, SharpeningMultipliesAPlaneWaveByItsWeight) {
  worker_pool pool(1);
  // n = 100, apix 1, B = -150: frequency 10 is s = 0.1 per angstrom, so the
  // weight is exp(150/4 * 0.01) = exp(0.375); the Gaussian of a huge lp is 1.
  const std::int64_t n = 100;
  std::vector<float> m = plane_wave(n, 10, 0, 0, 2.0f);
  const std::vector<float> m0 = m;
  ASSERT_EQ(apply_bfactor(m, n, bfactor_params{1.0e6f, 1.0f, -150.0f}, pool), fft_result::done);
  // The wave's own component, by projection onto it.
  double along = 0.0, norm = 0.0;
  for (std::size_t j = 0; j < m.size(); ++j) {
    along += static_cast<double>(m[j]) * m0[j];
    norm += static_cast<double>(m0[j]) * m0[j];
  }
  EXPECT_NEAR(along / norm, std::exp(0.375), 2e-6);
  // What else is left are the rounding residues of the other coefficients,
  // raised by their weights (up to e^28 at the corners): small, not zero.
  EXPECT_LE(worst_difference(m, scaled(m0, std::exp(0.375))), 1e-3);
}

TEST(FourierFilters, ZeroBfactorIsTheLowpass) {
  worker_pool pool(1);
  for (std::int64_t n : {16, 15}) {
    std::vector<float> a = random_map(n, 3), b = a;
    ASSERT_EQ(lowpass_map(a, n, 3.5f, pool), fft_result::done);
    ASSERT_EQ(apply_bfactor(b, n, bfactor_params{3.5f, 1.7f, 0.0f}, pool), fft_result::done);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "n = " << n;
  }
}

// Against the filter computed from its definition in double precision. For
// odd n every plane is weighted, the planes x, y or z = n - 1 included; a
// small lp makes their weights far from 1.
TEST(FourierFilters, MatchTheirDefinitionForEvenAndOddEdges) {
  worker_pool pool(1);
  for (std::int64_t n : {6, 7, 5}) {
    const std::vector<float> map = random_map(n, 9);
    const double lp = 1.6, apix = 1.3, b = 20.0;
    std::vector<float> low = map, sharp = map;
    ASSERT_EQ(lowpass_map(low, n, static_cast<float>(lp), pool), fft_result::done);
    ASSERT_EQ(apply_bfactor(sharp, n,
                            bfactor_params{static_cast<float>(lp), static_cast<float>(apix),
                                           static_cast<float>(b)},
                            pool),
              fft_result::done);
    auto gauss = [&](std::int64_t r2) {
      return std::exp(-static_cast<double>(r2) / (2 * lp * lp));
    };
    auto bf = [&](std::int64_t r2) {
      const double an = apix * static_cast<double>(n);
      return std::exp(-b / 4 * static_cast<double>(r2) / (an * an)) * gauss(r2);
    };
    EXPECT_LE(worst_difference(low, reference_filter(map, n, gauss)), 2e-6) << "n = " << n;
    EXPECT_LE(worst_difference(sharp, reference_filter(map, n, bf)), 2e-6) << "n = " << n;
  }
}

TEST(FourierFilters, ConstantMapComesBackUnchanged) {
  worker_pool pool(1);
  const std::int64_t n = 32;
  std::vector<float> a(n * n * n, 0.75f), b = a;
  ASSERT_EQ(lowpass_map(a, n, 4.0f, pool), fft_result::done);
  ASSERT_EQ(apply_bfactor(b, n, bfactor_params{4.0f, 1.0f, -100.0f}, pool), fft_result::done);
  EXPECT_LE(worst_difference(a, std::vector<float>(a.size(), 0.75f)), 1e-6);
  EXPECT_LE(worst_difference(b, std::vector<float>(b.size(), 0.75f)), 1e-6);
}

TEST(FourierFilters, RefusedEdgeLeavesTheMapUnchanged) {
  worker_pool pool(1);
  for (std::int64_t n : {58, 29}) {
    std::vector<float> a = random_map(n, 5);
    const std::vector<float> a0 = a;
    EXPECT_EQ(lowpass_map(a, n, 4.0f, pool), fft_result::refused);
    EXPECT_EQ(apply_bfactor(a, n, bfactor_params{4.0f, 1.0f, -50.0f}, pool), fft_result::refused);
    EXPECT_EQ(a, a0);
  }
}

TEST(FourierFilters, BfactorWeightsFiniteAtTheCorners) {
  struct finite_case {
    std::int64_t n;
    float lp, apix, b;
    bool finite;
  };
  // Even n: corner r^2 = 3 n^2 / 4, exponent -3 B / (16 apix^2); float
  // overflow past 88.72, i.e. B < -473.2 apix^2. Odd n = 65: corner
  // r^2 = 3 * 32^2, the limit moves to B < -488.1.
  const std::vector<finite_case> cases = {
      {64, 1e6f, 1.0f, -473.0f, true}, {64, 1e6f, 1.0f, -474.0f, false},
      {64, 1e6f, 0.6f, -170.0f, true}, {64, 1e6f, 0.6f, -171.0f, false},
      {65, 1e6f, 1.0f, -488.0f, true}, {65, 1e6f, 1.0f, -489.0f, false},
      {64, 5.0f, 1.0f, -473.0f, true}, {64, 5.0f, 1.0f, -600.0f, false},
      {64, 1e6f, 1.0f, 1e6f, true},    {1, 1.0f, 1.0f, -1e9f, true},
  };
  for (const finite_case& c : cases) {
    EXPECT_EQ(bfactor_weights_finite(c.n, c.lp, c.apix, c.b), c.finite)
        << "n " << c.n << " lp " << c.lp << " apix " << c.apix << " B " << c.b;
  }
  // The weight at the edge of finiteness is what apply_bfactor uses there.
  EXPECT_TRUE(std::isinf(bfactor_weight(3 * 32 * 32, 64, bfactor_params{1e6f, 1.0f, -474.0f})));
}

// Edges with factors 2, 3 and 5, one with square factors, an odd one.
TEST(FourierFilters, SameBytesForAnyThreadCount) {
  for (const std::int64_t n : {30, 36, 25}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<float> map = random_map(n, 12);
    testing::expect_same_bytes_for_any_pool(map, [&](std::vector<float>& m, worker_pool& pool) {
      ASSERT_EQ(lowpass_map(m, n, 4.0f, pool), fft_result::done);
    });
    testing::expect_same_bytes_for_any_pool(map, [&](std::vector<float>& m, worker_pool& pool) {
      ASSERT_EQ(apply_bfactor(m, n, bfactor_params{6.0f, 1.3f, -40.0f}, pool), fft_result::done);
    });
  }
}

}  // namespace
}  // namespace vell
