// Tests of the map tool's transform frame: centring flip, the three axis passes, the division.
#include "maptool/transform_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "support/float_bytes.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

TEST(TransformFrame, FlipNegatesOddIndexSums) {
  worker_pool pool(1);
  for (std::int64_t n : {1, 3, 4}) {
    std::vector<float> map(n * n * n);
    for (std::size_t j = 0; j < map.size(); ++j) map[j] = static_cast<float>(j) + 1.0f;
    centring_flip(map, n, pool);
    for (std::int64_t z = 0; z < n; ++z) {
      for (std::int64_t y = 0; y < n; ++y) {
        for (std::int64_t x = 0; x < n; ++x) {
          const std::int64_t j = x + n * (y + n * z);
          const float want = ((x + y + z) % 2 == 0 ? 1.0f : -1.0f) * (static_cast<float>(j) + 1.0f);
          EXPECT_EQ(map[j], want) << n << ": " << x << " " << y << " " << z;
        }
      }
    }
  }
}

// The three calls together give the 3D transform with the positive exponent.
TEST(TransformFrame, ThreeAxisPassesGiveThe3dTransform) {
  worker_pool pool(1);
  const std::int64_t n = 6, total = n * n * n;
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> re(total), im(total);
  for (float& v : re) v = u(gen);
  for (float& v : im) v = u(gen);
  const std::vector<float> re0 = re, im0 = im;
  ASSERT_EQ(transform_map(re.data(), im.data(), n, 1, pool), fft_result::done);
  double worst = 0.0;
  for (std::int64_t k = 0; k < total; ++k) {
    const std::int64_t kx = k % n, ky = (k / n) % n, kz = k / (n * n);
    std::complex<double> sum = 0.0;
    for (std::int64_t j = 0; j < total; ++j) {
      const std::int64_t jx = j % n, jy = (j / n) % n, jz = j / (n * n);
      const double phase = 2.0 * std::numbers::pi *
                           static_cast<double>(jx * kx + jy * ky + jz * kz) /
                           static_cast<double>(n);
      sum += std::complex<double>(re0[j], im0[j]) * std::polar(1.0, phase);
    }
    worst = std::max(worst, std::abs(sum - std::complex<double>(re[k], im[k])));
  }
  EXPECT_LE(worst, 1e-5);
}

TEST(TransformFrame, RefusedEdgeChangesNothing) {
  worker_pool pool(1);
  const std::int64_t n = 29;
  std::vector<float> re(n * n * n, 2.0f), im(n * n * n, 0.0f);
  EXPECT_EQ(transform_map(re.data(), im.data(), n, 1, pool), fft_result::refused);
  EXPECT_EQ(re, std::vector<float>(n * n * n, 2.0f));
}

TEST(TransformFrame, DivisionUsesTheCountAsAFloat) {
  worker_pool pool(1);
  std::vector<float> v = {125.0f, -250.0f, 1.0f};
  divide_by_count(v, 5, pool);
  EXPECT_EQ(v, (std::vector<float>{1.0f, -2.0f, 1.0f / 125.0f}));
}

// Small and large (large-page aligned) work arrays alike start as zeros,
// written by one member or by several.
TEST(TransformFrame, ImaginaryPartsStartAtZero) {
  worker_pool one(1), three(3);
  for (std::int64_t n : {3, 128}) {
    const work_array im = reserve_imaginary(n, "lp", n == 3 ? one : three);
    ASSERT_EQ(im.size(), static_cast<std::size_t>(n * n * n));
    EXPECT_TRUE(std::all_of(im.begin(), im.end(), [](float v) { return v == 0.0f; })) << n;
    if (n == 128) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(im.data()) % large_page_bytes, 0u);
    }
  }
}

// Real and imaginary parts side by side in one vector for the check.
TEST(TransformFrame, SameBytesForAnyThreadCount) {
  const std::int64_t n = 30, total = n * n * n;
  const std::vector<float> parts = testing::random_values(2 * total, 6);
  for (const int isn : {1, -1}) {
    testing::expect_same_bytes_for_any_pool(parts, [&](std::vector<float>& v, worker_pool& pool) {
      ASSERT_EQ(transform_map(v.data(), v.data() + total, n, isn, pool), fft_result::done);
    });
  }
  const std::int64_t odd = 21;
  const std::vector<float> map = testing::random_values(odd * odd * odd, 7);
  testing::expect_same_bytes_for_any_pool(
      map, [&](std::vector<float>& v, worker_pool& pool) { centring_flip(v, odd, pool); });
  testing::expect_same_bytes_for_any_pool(
      map, [&](std::vector<float>& v, worker_pool& pool) { divide_by_count(v, odd, pool); });
}

// The low-pass frame's exact bits, pinned: flip, forward, division, inverse,
// flip, as the filters run it, on an edge with every axis in one group (12),
// one with an odd factor and several runs per block on the last axis (21),
// and one with the middle reordering (30). First hash after the forward
// transform, second at the end.
TEST(TransformFrame, PinnedBitsOfTheRoundTrip) {
  struct pinned {
    std::int64_t n;
    std::uint64_t forward, round_trip;
  };
  const pinned table[] = {
      {12, 0xbcfe4a0a7559ebbfu, 0x3abaebeb2dac3b40u},
      {21, 0x63d4e3ba6ef45e75u, 0xbbcc50afb782fdbcu},
      {30, 0x9ede4c302192367bu, 0xb17aa7847dedadbcu},
  };
  worker_pool pool(3);
  for (const pinned& c : table) {
    const std::int64_t n = c.n;
    std::vector<float> re = testing::sequence_values(n * n * n, static_cast<std::uint64_t>(n));
    std::vector<float> im(re.size(), 0.0f);
    centring_flip(re, n, pool);
    ASSERT_EQ(transform_map(re.data(), im.data(), n, 1, pool), fft_result::done);
    EXPECT_EQ(testing::bytes_hash({&re, &im}), c.forward) << "n = " << n;
    divide_by_count(re, n, pool);
    divide_by_count(im, n, pool);
    ASSERT_EQ(transform_map(re.data(), im.data(), n, -1, pool), fft_result::done);
    centring_flip(re, n, pool);
    EXPECT_EQ(testing::bytes_hash({&re, &im}), c.round_trip) << "n = " << n;
  }
}

}  // namespace
}  // namespace vell
