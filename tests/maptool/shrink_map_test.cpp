// Shrinking a map by the mean of each cell's low 2x2x2 block, and the shrunk header.
#include "maptool/shrink_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "map_fixtures.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

using test::random_map;

// Each output voxel against the eight values added in double, x first, then
// y, then z, times 0.125, bit for bit; inputs beyond the used planes never matter.
TEST(ShrinkMap, EachVoxelIsTheMeanOfTheLowBlockOfItsCell) {
  worker_pool pool(1);
  struct shrink_case {
    std::int64_t n, s, ns;
  };
  const shrink_case cases[] = {{101, 2, 50}, {99, 3, 33}, {8, 2, 4}, {10, 4, 2}, {3, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", s = " + std::to_string(c.s));
    const std::vector<float> in = random_map(c.n, 9, -3.0f, 5.0f);
    const std::vector<float> out = shrink_map(in, c.n, c.s, pool);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(c.ns * c.ns * c.ns));
    auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
      return static_cast<double>(in.at(static_cast<std::size_t>(x + c.n * y + c.n * c.n * z)));
    };
    std::size_t wrong = 0;
    for (std::int64_t k = 0; k < c.ns; ++k)
      for (std::int64_t j = 0; j < c.ns; ++j)
        for (std::int64_t i = 0; i < c.ns; ++i) {
          const std::int64_t x = c.s * i, y = c.s * j, z = c.s * k;
          double sum = at(x, y, z) + at(x + 1, y, z) + at(x, y + 1, z) + at(x + 1, y + 1, z);
          sum = sum + at(x, y, z + 1) + at(x + 1, y, z + 1) + at(x, y + 1, z + 1) +
                at(x + 1, y + 1, z + 1);
          const float expected = static_cast<float>(0.125 * sum);
          wrong += out[static_cast<std::size_t>(i + c.ns * j + c.ns * c.ns * k)] != expected;
        }
    EXPECT_EQ(wrong, 0u);
  }
}

// n = 99, s = 3: output (1, 0, 0) is the mean of input (3..4, 0..1, 0..1),
// and the unused voxels of each cell (here x = 5) do not enter it.
TEST(ShrinkMap, NamedBlock) {
  worker_pool pool(1);
  const std::int64_t n = 99;
  std::vector<float> in(static_cast<std::size_t>(n * n * n), 100.0f);
  for (std::int64_t z = 0; z < 2; ++z)
    for (std::int64_t y = 0; y < 2; ++y)
      for (std::int64_t x = 3; x < 5; ++x)
        in[static_cast<std::size_t>(x + n * y + n * n * z)] = static_cast<float>(x + 2 * y + 4 * z);
  const std::vector<float> out = shrink_map(in, n, 3, pool);
  ASSERT_EQ(out.size(), 33u * 33u * 33u);
  // (3 + 4) * 4 + (0 + 2) * 4 + (0 + 4) * 4 = 52 over eight voxels.
  EXPECT_EQ(out[1], 6.5f);
  EXPECT_EQ(out[0], 100.0f);
  EXPECT_EQ(out[2], 100.0f);
}

TEST(ShrinkMap, RefusesAFactorBelowTwo) {
  worker_pool pool(1);
  const std::vector<float> in(27, 1.0f);
  for (const std::int64_t s : {1, 0, -2}) {
    try {
      shrink_map(in, 3, s, pool);
      ADD_FAILURE() << "factor " << s << " accepted";
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find("shrink"), std::string::npos) << e.what();
    }
  }
}

// The shrunk header: the edge words are ns, the voxel size cella / mx is s
// times the input's, and the grid words are those of a reset header for ns;
// all other bytes stay.
TEST(ShrinkHeader, ScalesTheVoxelSizeByTheFactor) {
  struct header_case {
    std::int32_t n, s;
    float apix;
  };
  const header_case cases[] = {{101, 2, 1.5f}, {99, 3, 0.83f}, {64, 2, 2.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", s = " + std::to_string(c.s));
    map_header h;
    reset_map_header(h, c.n, c.apix);
    h.dmax = 7.0f;
    h.cellb = {90.0f, 91.0f, 92.0f};
    h.label[0] = 'q';
    const std::int32_t ns = c.n / c.s;
    const map_header out = shrink_header(h, ns, c.s);

    EXPECT_EQ(out.nx, ns);
    EXPECT_EQ(out.ny, ns);
    EXPECT_EQ(out.nz, ns);
    EXPECT_EQ(out.mx, ns - 1);
    EXPECT_EQ(out.my, ns - 1);
    EXPECT_EQ(out.mz, ns - 1);
    EXPECT_EQ(out.nxstart, -(ns / 2));
    EXPECT_EQ(out.nzstart, -(ns / 2));
    EXPECT_EQ(out.origin[1], -static_cast<float>(ns));
    const double in_voxel = static_cast<double>(h.cella[0]) / h.mx;
    for (int a = 0; a < 3; ++a) {
      const double out_voxel = static_cast<double>(out.cella[a]) / out.mx;
      EXPECT_NEAR(out_voxel / in_voxel, c.s, 1e-6 * c.s) << "axis " << a;
    }

    // Everything but words 1-3, 5-13 and 50-52 is the input's, byte for byte.
    map_header masked = out;
    masked.nx = h.nx;
    masked.ny = h.ny;
    masked.nz = h.nz;
    masked.nxstart = h.nxstart;
    masked.nystart = h.nystart;
    masked.nzstart = h.nzstart;
    masked.mx = h.mx;
    masked.my = h.my;
    masked.mz = h.mz;
    masked.cella = h.cella;
    masked.origin = h.origin;
    EXPECT_EQ(encode_map_header(masked), encode_map_header(h));
  }
}

// Without a sampling, or with a cell that is not a finite number (in the
// header, or once scaled by the factor), there is no voxel size to scale:
// only the edge words change.
TEST(ShrinkHeader, KeepsTheGridWordsWhenThereIsNoVoxelSizeToScale) {
  struct header_case {
    const char* what;
    std::int32_t mx;
    float cell;
    std::int32_t ns;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const header_case cases[] = {
      {"no sampling", 0, 39.0f, 20},    {"cell NaN", 39, std::nanf(""), 20},
      {"cell infinite", 39, inf, 20},   {"cell infinite, edge 1", 39, inf, 1},
      {"cell -infinite", 39, -inf, 20}, {"cell beyond single precision once scaled", 1, 3e38f, 20}};
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    map_header h;
    reset_map_header(h, 40, 1.0f);
    h.mx = c.mx;
    h.cella[0] = c.cell;
    const map_header out = shrink_header(h, c.ns, 2);
    map_header expected = h;
    expected.nx = expected.ny = expected.nz = c.ns;
    EXPECT_EQ(encode_map_header(out), encode_map_header(expected));
  }
}

TEST(ShrinkMap, SameBytesForAnyThreadCount) {
  for (const std::int64_t s : {2, 3}) {
    const std::int64_t n = 23;
    testing::expect_same_bytes_for_any_pool(
        random_map(n, 2, -3.0f, 5.0f),
        [&](std::vector<float>& m, worker_pool& pool) { m = shrink_map(m, n, s, pool); });
  }
}

}  // namespace
}  // namespace vell
