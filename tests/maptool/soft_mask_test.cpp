// Spherical shell mask with cosine edges and edge-mean fill.
#include "maptool/soft_mask.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "map_fixtures.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

using test::random_map;
using test::index_of;

std::int64_t radius2(std::int64_t n, std::size_t e) {
  const std::int64_t h = n / 2;
  const std::int64_t x = static_cast<std::int64_t>(e) % n - h;
  const std::int64_t y = static_cast<std::int64_t>(e) / n % n - h;
  const std::int64_t z = static_cast<std::int64_t>(e) / (n * n) - h;
  return x * x + y * y + z * z;
}

// Mean, in double, of the map over lo2 < r^2 <= hi2 (whole-number radii
// squared, so the ranges are exact).
double shell_mean(const std::vector<float>& map, std::int64_t n, std::int64_t lo2,
                  std::int64_t hi2) {
  double sum = 0.0;
  std::int64_t count = 0;
  for (std::size_t e = 0; e < map.size(); ++e) {
    const std::int64_t r2 = radius2(n, e);
    if (r2 > lo2 && r2 <= hi2) {
      sum += map[e];
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

// ri = 10, ro = 20 on n = 64: the inner mean over 10 < r <= 16 and the outer
// mean over 20 <= r < 26 (closed at 16 and at 20, open at 10 and at 26),
// the half-way blends at r = 13 and 23, the unchanged voxels at 16 and 20
// and the fills at 10 and 26.
TEST(SoftMask, ValuesAcrossBothEdges) {
  worker_pool pool(1);
  const std::int64_t n = 64;
  const std::vector<float> before = random_map(n, 21, -1.0f, 3.0f);
  std::vector<float> map = before;
  soft_mask(map, n, {10.0f, 20.0f}, pool);

  // The shells do not overlap, so the outer mean sees the map as it was there.
  const float mi = static_cast<float>(shell_mean(before, n, 100, 256));
  const float mo = static_cast<float>(shell_mean(before, n, 399, 675));
  auto v0 = [&](std::int64_t x) { return before[index_of(n, x, 0, 0)]; };
  auto v1 = [&](std::int64_t x) { return map[index_of(n, x, 0, 0)]; };

  EXPECT_EQ(v1(10), mi);
  EXPECT_NEAR(v1(13), 0.5f * v0(13) + 0.5f * mi, 1e-6f);
  EXPECT_EQ(v1(16), v0(16));
  EXPECT_EQ(v1(20), v0(20));
  EXPECT_NEAR(v1(23), 0.5f * v0(23) + 0.5f * mo, 1e-6f);
  EXPECT_EQ(v1(26), mo);

  // The regions in between and beyond.
  std::size_t wrong = 0;
  for (std::size_t e = 0; e < map.size(); ++e) {
    const std::int64_t r2 = radius2(n, e);
    if (r2 <= 100) wrong += map[e] != mi;
    if (r2 >= 256 && r2 <= 400) wrong += map[e] != before[e];
    if (r2 >= 676) wrong += map[e] != mo;
  }
  EXPECT_EQ(wrong, 0u);

  // Off the axes too: r = sqrt(180) lies in the inner edge, t = (r - 16) pi / 6.
  const double r = std::sqrt(180.0);
  const double w = (std::cos((r - 16.0) * 3.1415927 / 6.0) + 1.0) * 0.5;
  const std::size_t e = index_of(n, 6, 12, 0);
  EXPECT_NEAR(map[e], w * before[e] + (1.0 - w) * mi, 1e-6);
}

// The default radii (-1000 and 4n) leave both mean ranges and both edges
// empty: every voxel keeps its exact bits, for even and odd edges.
TEST(SoftMask, DefaultRadiiLeaveTheMapUnchanged) {
  worker_pool pool(1);
  for (const std::int64_t n : {16, 15}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<float> before = random_map(n, 5, -1.0f, 3.0f);
    std::vector<float> map = before;
    soft_mask(map, n, {-1000.0f, 4.0f * static_cast<float>(n)}, pool);
    EXPECT_EQ(std::memcmp(map.data(), before.data(), map.size() * sizeof(float)), 0);
  }
}

// An inner radius beyond every voxel: the inner range is empty, so its mean is
// 0 (not 0/0) and every voxel, all inside ri, becomes 0.
TEST(SoftMask, EmptyMeanRangeGivesZero) {
  worker_pool pool(1);
  const std::int64_t n = 12;
  std::vector<float> map = random_map(n, 6, -1.0f, 3.0f);
  soft_mask(map, n, {100.0f, 400.0f}, pool);
  for (const float v : map) ASSERT_EQ(v, 0.0f);
}

// Only the outer passes act when ri is unset: the outer mean fills r >= ro + 6,
// for odd edges over every plane.
TEST(SoftMask, OuterEdgeAloneOnOddEdge) {
  worker_pool pool(1);
  const std::int64_t n = 21;
  const std::vector<float> before = random_map(n, 13, -1.0f, 3.0f);
  std::vector<float> map = before;
  soft_mask(map, n, {-1000.0f, 3.0f}, pool);
  const float mo = static_cast<float>(shell_mean(before, n, 8, 80));  // 3 <= r < 9
  std::size_t wrong = 0;
  for (std::size_t e = 0; e < map.size(); ++e) {
    const std::int64_t r2 = radius2(n, e);
    if (r2 <= 9) wrong += map[e] != before[e];
    if (r2 >= 81) wrong += map[e] != mo;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(map[static_cast<std::size_t>(n * n * n - 1)], mo);  // corner on the last planes
}

// Both edges blend inside the map, so both shared passes change voxels.
TEST(SoftMask, SameBytesForAnyThreadCount) {
  for (const std::int64_t n : {21, 24}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    testing::expect_same_bytes_for_any_pool(random_map(n, 3, -1.0f, 3.0f),
                                            [&](std::vector<float>& m, worker_pool& pool) {
                                              soft_mask(m, n, {1.5f, 4.0f}, pool);
                                            });
  }
}

}  // namespace
}  // namespace vell
