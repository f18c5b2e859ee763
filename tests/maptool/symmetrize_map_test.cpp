// Symmetry averaging: bit-for-bit agreement with the voxel-by-voxel rule, the radius limit, the
// operator sets.
#include "maptool/symmetrize_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/sym_ops.hpp"
#include "symmetrize_reference.hpp"
#include "map_fixtures.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

using test::random_map;
using test::index_of;

bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reordered loops (operator fixed along a row, Y and Z products hoisted)
// must give exactly the bytes of the straightforward voxel-by-voxel order.
TEST(SymmetrizeMap, MatchesTheVoxelByVoxelRuleBitForBit) {
  worker_pool pool(1);
  // 40 and 37 span three blocks of the kernel's loops on each axis.
  const std::int64_t edges[] = {40, 37, 20, 17, 12, 5, 4, 3, 1};
  const char letters[] = {'I', 'O', 'T', 'D', 'C', 'i', '\0'};
  unsigned seed = 7;
  for (const std::int64_t n : edges) {
    for (const char letter : letters) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", letter code " + std::to_string(letter));
      const std::vector<float> before = random_map(n, seed++, -1.0f, 2.0f);
      const std::vector<float> expected = testing::symmetrize_reference(before, n, letter);
      std::vector<float> map = before;
      symmetrize_map(map, n, letter, pool);
      std::size_t differing = 0;
      for (std::size_t e = 0; e < map.size(); ++e) differing += !same_bits(map[e], expected[e]);
      EXPECT_EQ(differing, 0u);
    }
  }
}

// A letter without a set keeps the identity alone: inside the radius limit
// R = n/2 - 2 each voxel keeps its value exactly, outside it becomes 0, for
// odd n the last planes included.
TEST(SymmetrizeMap, LetterWithoutASetOnlyCutsToTheSphere) {
  worker_pool pool(1);
  struct edge_case {
    std::int64_t n, inside_x, outside_x;  // along the x axis: last voxel in, first voxel out
  };
  const edge_case cases[] = {{64, 30, 31}, {21, 8, 9}, {20, 8, 9}};
  for (const auto& c : cases) {
    for (const char letter : {'C', 'i', 'd', '\0'}) {
      SCOPED_TRACE("n = " + std::to_string(c.n) + ", letter code " + std::to_string(letter));
      const std::vector<float> before = random_map(c.n, 3, -1.0f, 2.0f);
      std::vector<float> map = before;
      symmetrize_map(map, c.n, letter, pool);
      const std::int64_t h = c.n / 2, lim = h - 2;
      std::size_t wrong = 0;
      for (std::int64_t z = 0; z < c.n; ++z)
        for (std::int64_t y = 0; y < c.n; ++y)
          for (std::int64_t x = 0; x < c.n; ++x) {
            const std::int64_t r2 = (x - h) * (x - h) + (y - h) * (y - h) + (z - h) * (z - h);
            const std::size_t e = static_cast<std::size_t>(x + c.n * y + c.n * c.n * z);
            wrong += map[e] != (r2 <= lim * lim ? before[e] : 0.0f);
          }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(map[index_of(c.n, c.inside_x, 0, 0)], before[index_of(c.n, c.inside_x, 0, 0)]);
      EXPECT_EQ(map[index_of(c.n, c.outside_x, 0, 0)], 0.0f);
    }
  }
}

// A unit voxel at (10, 0, 0) under the 32 set: the two rotations by 120
// degrees carry it to the other two axes with weight exactly 1/6; the three
// half turns spread at most 1/6 around 10 times the first row of each. Every
// voxel v is checked against the trilinear weights worked out here in double,
// (1/6) sum_k prod_i max(0, 1 - |(M_k v)_i - s_i|) with s = (10, 0, 0).
TEST(SymmetrizeMap, LetterTSpreadsAUnitVoxelOverItsSixImages) {
  worker_pool pool(1);
  const std::int64_t n = 64;
  std::vector<float> map(static_cast<std::size_t>(n * n * n), 0.0f);
  map[index_of(n, 10, 0, 0)] = 1.0f;
  symmetrize_map(map, n, 'T', pool);

  const float sixth = 1.0f / 6.0f;
  EXPECT_EQ(map[index_of(n, 10, 0, 0)], sixth);
  EXPECT_EQ(map[index_of(n, 0, 10, 0)], sixth);
  EXPECT_EQ(map[index_of(n, 0, 0, 10)], sixth);

  sym_ops t;
  load_d32_ops(t);
  const double source[3] = {10.0, 0.0, 0.0};
  const std::int64_t h = n / 2;
  double worst = 0.0;
  std::size_t nonzero = 0;
  for (std::int64_t zc = -h; zc < h; ++zc)
    for (std::int64_t yc = -h; yc < h; ++yc)
      for (std::int64_t xc = -h; xc < h; ++xc) {
        const double v[3] = {static_cast<double>(xc), static_cast<double>(yc),
                             static_cast<double>(zc)};
        double expected = 0.0;
        for (int k = 1; k <= 6; ++k) {
          double w = 1.0;
          for (int i = 0; i < 3; ++i) {
            const double p =
                t.at(k, i + 1, 1) * v[0] + t.at(k, i + 1, 2) * v[1] + t.at(k, i + 1, 3) * v[2];
            w *= std::max(0.0, 1.0 - std::abs(p - source[i]));
          }
          expected += w / 6.0;
        }
        const float got = map[index_of(n, xc, yc, zc)];
        worst = std::max(worst, std::abs(got - expected));
        nonzero += got != 0.0f;
        EXPECT_LE(got, sixth);
      }
  EXPECT_LT(worst, 1e-6);
  // The three axis points and several neighbours of each half-turn image.
  EXPECT_GT(nonzero, 3u + 3u * 4u);
}

// Every operator maps the centre onto itself, so the centre keeps its value
// up to the rounding of nsym equal terms; for n = 4 it is the only voxel
// inside the limit, and for n < 4 there is none.
TEST(SymmetrizeMap, CentreKeptAndSmallEdges) {
  worker_pool pool(1);
  for (const char letter : {'I', 'O', 'T', 'D', 'C'}) {
    for (const std::int64_t n : {16, 15, 4, 3, 2, 1}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", letter " + std::string(1, letter));
      const std::vector<float> before = random_map(n, 11, -1.0f, 2.0f);
      std::vector<float> map = before;
      symmetrize_map(map, n, letter, pool);
      const std::size_t centre = index_of(n, 0, 0, 0);
      if (n >= 4) {
        EXPECT_NEAR(map[centre], before[centre], 1e-6f * std::abs(before[centre]));
      }
      if (n <= 4) {
        for (std::size_t e = 0; e < map.size(); ++e)
          if (e != centre || n < 4) {
            EXPECT_EQ(map[e], 0.0f) << "element " << e;
          }
      }
    }
  }
}

// Operators of the icosahedral set whose entries are all 0 or +-1 carry grid
// points onto grid points, so the averaged map must agree at v and M v, up to
// the rounding of sums taken in another order.
TEST(SymmetrizeMap, IcosahedralAverageIsInvariantUnderGridOperators) {
  worker_pool pool(1);
  sym_ops t;
  load_icos_ops(t);
  std::vector<int> grid_ops;
  for (int k = 1; k <= 60; ++k) {
    bool grid = true;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        const float e = t.at(k, i, j);
        grid = grid && (e == 0.0f || e == 1.0f || e == -1.0f);
      }
    if (grid) grid_ops.push_back(k);
  }
  // The identity, three half turns about the axes and eight axis cycles.
  ASSERT_EQ(grid_ops.size(), 12u);

  for (const std::int64_t n : {20, 24}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<float> map = random_map(n, 5, -1.0f, 2.0f);
    symmetrize_map(map, n, 'I', pool);
    const std::int64_t lim = n / 2 - 2;
    double worst = 0.0;
    std::size_t compared = 0;
    for (const int k : grid_ops) {
      for (std::int64_t zc = -lim; zc <= lim; ++zc)
        for (std::int64_t yc = -lim; yc <= lim; ++yc)
          for (std::int64_t xc = -lim; xc <= lim; ++xc) {
            if (xc * xc + yc * yc + zc * zc > lim * lim) continue;
            const std::int64_t v[3] = {xc, yc, zc};
            std::int64_t mv[3];
            for (int i = 0; i < 3; ++i)
              mv[i] = static_cast<std::int64_t>(t.at(k, i + 1, 1)) * v[0] +
                      static_cast<std::int64_t>(t.at(k, i + 1, 2)) * v[1] +
                      static_cast<std::int64_t>(t.at(k, i + 1, 3)) * v[2];
            const double d = std::abs(static_cast<double>(map[index_of(n, xc, yc, zc)]) -
                                      map[index_of(n, mv[0], mv[1], mv[2])]);
            worst = std::max(worst, d);
            ++compared;
          }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_LE(worst, 2e-6) << "largest difference between v and M v";
  }
}

// Blocks of voxels go to whichever member is free first; no voxel's sum may
// depend on which member formed it. 37 and 40 give several blocks per axis.
TEST(SymmetrizeMap, SameBytesForAnyThreadCount) {
  for (const std::int64_t n : {37, 40}) {
    for (const char letter : {'I', 'D'}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", letter " + std::string(1, letter));
      testing::expect_same_bytes_for_any_pool(
          random_map(n, 5, -1.0f, 2.0f),
          [&](std::vector<float>& m, worker_pool& pool) { symmetrize_map(m, n, letter, pool); });
    }
  }
}

}  // namespace
}  // namespace vell
