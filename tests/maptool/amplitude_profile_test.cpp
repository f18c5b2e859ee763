// Tests of the amplitude profile: shells, scaling, logarithm and the line form.
#include "maptool/amplitude_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "shared/free_format.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

TEST(AmplitudeProfile, ConstantMapHasOnlyTheZeroShell) {
  worker_pool pool(1);
  const std::int64_t n = 16;
  for (float c : {-1.5f, 2.25f}) {
    std::vector<float> map(n * n * n, c);
    const shell_profile p = amplitude_profile(map, n, false, pool);
    ASSERT_EQ(p.status, fft_result::done);
    ASSERT_EQ(p.values.size(), 9u);
    EXPECT_NEAR(p.values[0], std::abs(c), 1e-6 * std::abs(c));
    for (std::size_t k = 1; k < p.values.size(); ++k) EXPECT_LE(p.values[k], 1e-6f) << k;

    std::vector<float> again(n * n * n, c);
    const shell_profile l = amplitude_profile(again, n, true, pool);
    EXPECT_NEAR(l.values[0], std::log(std::abs(c)), 1e-6);
    // The others are the logarithms of rounding residues, or minus infinity.
    for (std::size_t k = 1; k < l.values.size(); ++k) EXPECT_LT(l.values[k], -13.0f) << k;
  }
}

// A wave of amplitude A at (2, 2, 0): its two coefficients A/2 (after the
// division by n^3) lie at r = sqrt(8), in shell 2 with 66 elements (r^2 = 4,
// 5, 6, 8: 6 + 24 + 24 + 12), so shell 2 = A/66 and the rest about 0.
TEST(AmplitudeProfile, PlaneWaveLandsInItsTruncatedShell) {
  worker_pool pool(1);
  const std::int64_t n = 32;
  const float a = 3.0f;
  std::vector<float> map(n * n * n);
  for (std::int64_t z = 0; z < n; ++z) {
    for (std::int64_t y = 0; y < n; ++y) {
      for (std::int64_t x = 0; x < n; ++x) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>((2 * x + 2 * y) % n) / n;
        map[x + n * (y + n * z)] = a * static_cast<float>(std::cos(phase));
      }
    }
  }
  const shell_profile p = amplitude_profile(map, n, false, pool);
  ASSERT_EQ(p.values.size(), 17u);
  EXPECT_EQ(p.counts[2], 66);
  EXPECT_NEAR(p.values[2], a / 66.0f, 1e-6);
  EXPECT_LE(p.values[3], 1e-6f);
  EXPECT_LE(p.values[1], 1e-6f);
}

// Shell k takes every element with k^2 <= X^2 + Y^2 + Z^2 < (k+1)^2, k <= n/2,
// counted here by walking the shells outward instead of taking roots.
std::vector<std::int64_t> expected_counts(std::int64_t n) {
  const std::int64_t h = n / 2;
  std::vector<std::int64_t> c(h + 1, 0);
  for (std::int64_t x = -h; x < n - h; ++x) {
    for (std::int64_t y = -h; y < n - h; ++y) {
      for (std::int64_t z = -h; z < n - h; ++z) {
        const std::int64_t r2 = x * x + y * y + z * z;
        std::int64_t k = 0;
        while ((k + 1) * (k + 1) <= r2) ++k;
        if (k <= h) ++c[k];
      }
    }
  }
  return c;
}

TEST(AmplitudeProfile, ShellCounts) {
  worker_pool pool(1);
  for (std::int64_t n : {64, 65, 7, 2}) {
    std::vector<float> map(n * n * n, 1.0f);
    const shell_profile p = amplitude_profile(map, n, false, pool);
    EXPECT_EQ(p.counts, expected_counts(n)) << "n = " << n;
    EXPECT_EQ(p.values.size(), static_cast<std::size_t>(n / 2 + 1));
    if (n == 64) {
      EXPECT_EQ(p.counts[0], 1);
      EXPECT_EQ(p.counts[1], 26);
    }
  }
}

TEST(AmplitudeProfile, SingleVoxelMap) {
  worker_pool pool(1);
  std::vector<float> map = {-3.5f};
  const shell_profile p = amplitude_profile(map, 1, false, pool);
  EXPECT_EQ(p.values, std::vector<float>{3.5f});
  EXPECT_EQ(p.counts, std::vector<std::int64_t>{1});
  map = {-3.5f};
  EXPECT_EQ(amplitude_profile(map, 1, true, pool).values, std::vector<float>{std::log(3.5f)});
}

TEST(AmplitudeProfile, ZeroMapGivesMinusInfinityLogarithms) {
  worker_pool pool(1);
  std::vector<float> map(8 * 8 * 8, 0.0f);
  const shell_profile p = amplitude_profile(map, 8, true, pool);
  for (float v : p.values) EXPECT_EQ(v, -std::numeric_limits<float>::infinity());
}

TEST(AmplitudeProfile, RefusedEdge) {
  worker_pool pool(1);
  const std::int64_t n = 58;
  std::vector<float> map(n * n * n, 1.0f);
  const shell_profile p = amplitude_profile(map, n, false, pool);
  EXPECT_EQ(p.status, fft_result::refused);
  EXPECT_TRUE(p.values.empty());
  EXPECT_EQ(map, std::vector<float>(n * n * n, 1.0f));
}

// Each line reads back, through the free-format reader, to the same float;
// minus infinity and not-a-number in forms that also common parsers (Python's
// float() among them) accept.
TEST(AmplitudeProfile, LineForm) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct line_case {
    std::int64_t k;
    float v;
    std::string text;
  };
  const std::vector<line_case> cases = {
      {0, 2.5f, " 0 2.5"}, {12, 1e-7f, " 12 1e-07"},
      {3, 0.1f, " 3 0.1"}, {4, -inf, " 4 -inf"},
      {5, nan, " 5 nan"},  {6, -nan, " 6 nan"},
      {7, 0.0f, " 7 0"},   {300, 1.0f / 3.0f, " 300 0.33333334"},
  };
  for (const line_case& c : cases) {
    const std::string line = format_profile_line(c.k, c.v);
    EXPECT_EQ(line, c.text);
    const std::size_t split = line.rfind(' ');
    EXPECT_EQ(parse_int_item(line.substr(1, split - 1), "profile"), c.k);
    const float back = parse_real_item(line.substr(split + 1), "profile");
    if (std::isnan(c.v)) {
      EXPECT_TRUE(std::isnan(back)) << line;
    } else {
      EXPECT_EQ(std::memcmp(&back, &c.v, sizeof back), 0) << line;
    }
  }
}

// The profile's values and the amplitudes it leaves in the map alike.
TEST(AmplitudeProfile, SameBytesForAnyThreadCount) {
  for (const std::int64_t n : {30, 25}) {
    for (const bool ln : {false, true}) {
      SCOPED_TRACE("n = " + std::to_string(n) + (ln ? ", ln" : ""));
      testing::expect_same_bytes_for_any_pool(
          testing::random_values(n * n * n, 8), [&](std::vector<float>& m, worker_pool& pool) {
            const shell_profile p = amplitude_profile(m, n, ln, pool);
            m.insert(m.end(), p.values.begin(), p.values.end());
          });
    }
  }
}

}  // namespace
}  // namespace vell
