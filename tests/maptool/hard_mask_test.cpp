// Spherical shell mask with sharp edges.
#include "maptool/hard_mask.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "map_fixtures.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

using test::random_map;
using test::index_of;
// The maps' values lie in [0.5, 2): never 0, so a kept voxel shows.

// With whole-number radii the rule is exact in integers: a voxel is kept when
// ri^2 <= r^2 <= ro^2 (an unset inner radius is negative). Every voxel is
// checked, the last planes of odd edges included.
TEST(HardMask, EveryVoxelFollowsTheShellRule) {
  worker_pool pool(1);
  struct mask_case {
    std::int64_t n;
    float ri, ro;
  };
  const mask_case cases[] = {{64, -1000.0f, 20.0f}, {64, 10.0f, 20.0f}, {65, -1000.0f, 5.0f},
                             {25, 3.0f, 9.0f},      {24, 9.0f, 3.0f},   {16, -1000.0f, 64.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", ri = " + std::to_string(c.ri) +
                 ", ro = " + std::to_string(c.ro));
    const std::vector<float> before = random_map(c.n, 4, 0.5f, 2.0f);
    std::vector<float> map = before;
    hard_mask(map, c.n, {c.ri, c.ro}, pool);
    const std::int64_t h = c.n / 2;
    const auto ri = static_cast<std::int64_t>(c.ri), ro = static_cast<std::int64_t>(c.ro);
    std::size_t wrong = 0;
    for (std::int64_t z = 0; z < c.n; ++z)
      for (std::int64_t y = 0; y < c.n; ++y)
        for (std::int64_t x = 0; x < c.n; ++x) {
          const std::int64_t r2 = (x - h) * (x - h) + (y - h) * (y - h) + (z - h) * (z - h);
          const bool kept = r2 <= ro * ro && (ri < 0 || r2 >= ri * ri);
          const std::size_t e = static_cast<std::size_t>(x + c.n * y + c.n * c.n * z);
          wrong += map[e] != (kept ? before[e] : 0.0f);
        }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(HardMask, BoundaryVoxels) {
  worker_pool pool(1);
  const std::int64_t n = 64;
  const std::vector<float> before = random_map(n, 8, 0.5f, 2.0f);
  std::vector<float> outer = before;
  hard_mask(outer, n, {-1000.0f, 20.0f}, pool);
  EXPECT_EQ(outer[index_of(n, 20, 0, 0)], before[index_of(n, 20, 0, 0)]);  // r = 20 = ro
  EXPECT_EQ(outer[index_of(n, 20, 1, 0)], 0.0f);                           // r = sqrt(401)
  EXPECT_EQ(outer[0], 0.0f);                                               // corner, sqrt(3072)

  std::vector<float> inner = before;
  hard_mask(inner, n, {10.0f, 20.0f}, pool);
  EXPECT_EQ(inner[index_of(n, 0, 0, 0)], 0.0f);
  EXPECT_EQ(inner[index_of(n, 0, 9, 0)], 0.0f);
  EXPECT_EQ(inner[index_of(n, 0, 0, 10)], before[index_of(n, 0, 0, 10)]);  // r = 10 = ri

  // Odd edge: the planes at index n - 1 lie far outside ro = 5 and are masked too.
  const std::int64_t odd = 65;
  std::vector<float> map = random_map(odd, 2, 0.5f, 2.0f);
  hard_mask(map, odd, {-1000.0f, 5.0f}, pool);
  EXPECT_EQ(map[static_cast<std::size_t>(64 + odd * 32 + odd * odd * 32)], 0.0f);
  EXPECT_EQ(map[static_cast<std::size_t>(32 + odd * 64 + odd * odd * 32)], 0.0f);
  EXPECT_EQ(map[static_cast<std::size_t>(32 + odd * 32 + odd * odd * 64)], 0.0f);
}

TEST(HardMask, SameBytesForAnyThreadCount) {
  const std::int64_t n = 21;
  testing::expect_same_bytes_for_any_pool(random_map(n, 3, 0.5f, 2.0f),
                                          [&](std::vector<float>& m, worker_pool& pool) {
                                            hard_mask(m, n, {3.0f, 8.5f}, pool);
                                          });
}

}  // namespace
}  // namespace vell
