// Tests of one rotated sample spread into the grids: weights, operators, the 3D limit, positions.
#include "support/spread_sample.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <set>

#include "reconstruct/spread_kernel.hpp"
#include "shared/sym_ops.hpp"
#include "support/small_grids.hpp"

namespace vell {
namespace {

using test::small_grids;
using test::spread_sample;

// Only operator 1's diagonal is set to 1; the tests using this set pass an operator count of 1.
sym_ops identity_ops() {
  sym_ops t;
  t.at(1, 1, 1) = t.at(1, 2, 2) = t.at(1, 3, 3) = 1.0f;
  return t;
}

// A sample's Fourier value is scaled by the weight times c, and its weight by the weight times c
// squared: here w = 1 and c = -1 give (-2, 3) and 1 at the origin.
TEST(SpreadSample, ZeroFrequencyLinearWeightReachesOnlyTheOrigin) {
  small_grids g(8);
  const sym_ops ops = identity_ops();
  spread_sample(g.view(), ops, 1, 3.0f, weight_function{1, 1.0f, 0.4f}, {0.0f, 0.0f, 0.0f},
                cfloat{2.0f, -3.0f}, -1.0f);
  // With edge 8 these loops visit every frequency from -4 to 3 on each axis.
  for (std::int32_t z = -4; z < 4; ++z) {
    for (std::int32_t y = -4; y < 4; ++y) {
      for (std::int32_t x = -4; x < 4; ++x) {
        const std::size_t e = g.at(x, y, z);
        if (x == 0 && y == 0 && z == 0) {
          EXPECT_EQ(g.weight[e], 1.0f);
          EXPECT_EQ(g.fourier[e].re, -2.0f);
          EXPECT_EQ(g.fourier[e].im, 3.0f);
        } else {
          EXPECT_EQ(g.weight[e], 0.0f) << x << " " << y << " " << z;
          EXPECT_EQ(g.fourier[e].re, 0.0f) << x << " " << y << " " << z;
        }
      }
    }
  }
}

TEST(SpreadSample, ZeroFrequencySincWeightLeavesTinyProductsOnTheNeighbours) {
  small_grids g(8);
  const sym_ops ops = identity_ops();
  spread_sample(g.view(), ops, 1, 3.0f, weight_function{0, 1.0f, 0.4f}, {0.0f, 0.0f, 0.0f},
                cfloat{1.0f, 0.0f}, -1.0f);
  // sin of the float nearest pi is not zero, so the sinc weight one step away is a tiny negative
  // number.
  const float s1 = std::sin(3.1415927f) / 3.1415927f;
  ASSERT_NEAR(s1, -2.78e-8, 0.01e-8);
  const float c = -1.0f;
  EXPECT_EQ(g.weight[g.at(0, 0, 0)], 1.0f);
  // One axis off the origin: the weight is s1, times c for the Fourier value and c again for the
  // weight.
  for (auto [x, y, z] : {std::array<int, 3>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) {
    const std::size_t e = g.at(x, y, z);
    EXPECT_EQ(g.weight[e], (s1 * c) * c);
    EXPECT_EQ(g.fourier[e].re, s1 * c);
  }
  // Two axes off: s1 squared is positive.
  for (auto [x, y, z] : {std::array<int, 3>{1, 1, 0}, {1, 0, 1}, {0, 1, 1}}) {
    EXPECT_EQ(g.weight[g.at(x, y, z)], ((s1 * s1) * c) * c);
    EXPECT_GT(g.weight[g.at(x, y, z)], 0.0f);
  }
  // Three axes off: s1 cubed is negative and c squared leaves it negative.
  EXPECT_EQ(g.weight[g.at(1, 1, 1)], ((s1 * s1 * s1) * c) * c);
  EXPECT_LT(g.weight[g.at(1, 1, 1)], 0.0f);
  EXPECT_EQ(g.weight[g.at(-1, 0, 0)], 0.0f);  // floor(0) = 0: no neighbour below
}

TEST(SpreadSample, EveryOperatorInsertsTheSampleOnce) {
  sym_ops icos;
  fill_driver_sym_ops(icos, 'I');
  const weight_function linear{1, 1.0f, 0.4f};
  for (std::int32_t nsym : {1, 60}) {
    small_grids g(8);
    spread_sample(g.view(), icos, nsym, 3.0f, linear, {0.0f, 0.0f, 0.0f}, cfloat{1.5f, 0.5f},
                  -1.0f);
    // At the origin every operator maps the sample to the same cell, so 60 operators give weight
    // 60 and Fourier (-90, -30), exact in float.
    EXPECT_EQ(g.weight[g.at(0, 0, 0)], static_cast<float>(nsym));
    EXPECT_EQ(g.fourier[g.at(0, 0, 0)].re, -1.5f * nsym);
    EXPECT_EQ(g.fourier[g.at(0, 0, 0)].im, -0.5f * nsym);
  }
}

TEST(SpreadSample, EachOperatorGetsItsOwnEightNeighbours) {
  sym_ops icos;
  fill_driver_sym_ops(icos, 'I');
  const weight_function gauss{2, 1.0f, 0.4f};  // positive at every neighbour
  const std::array<float, 3> v{1.3f, -0.6f, 2.2f};
  for (std::int32_t nsym : {1, 60}) {
    small_grids g(16);
    spread_sample(g.view(), icos, nsym, 7.0f, gauss, v, cfloat{1.0f, 0.0f}, -1.0f);
    std::set<std::size_t> expected;
    double expected_sum = 0;
    for (std::int32_t op = 1; op <= nsym; ++op) {
      float p[3];
      for (int i = 1; i <= 3; ++i) {
        // Rotated point p = S_op v, with 1-based rows and columns in the operator table.
        p[i - 1] = icos.at(op, i, 1) * v[0] + icos.at(op, i, 2) * v[1] + icos.at(op, i, 3) * v[2];
      }
      const int x0 = static_cast<int>(std::floor(p[0]));
      const int y0 = static_cast<int>(std::floor(p[1]));
      const int z0 = static_cast<int>(std::floor(p[2]));
      for (int z = z0; z <= z0 + 1; ++z) {
        for (int y = y0; y <= y0 + 1; ++y) {
          for (int x = x0; x <= x0 + 1; ++x) {
            expected.insert(g.at(x, y, z));
            // Since c = -1, c squared is 1, so the grid's weight sum should equal the plain
            // interpolation weights summed in double.
            expected_sum += interp_weight(gauss, std::fabs(static_cast<float>(x) - p[0]),
                                          std::fabs(static_cast<float>(y) - p[1]),
                                          std::fabs(static_cast<float>(z) - p[2]));
          }
        }
      }
    }
    std::set<std::size_t> touched;
    double sum = 0;
    for (std::size_t e = 0; e < g.weight.size(); ++e) {
      // Cells shared by several operators count once in the set but add every contribution to the
      // sum.
      if (g.weight[e] != 0.0f) touched.insert(e);
      sum += g.weight[e];
    }
    EXPECT_EQ(touched, expected) << "nsym " << nsym;
    // The tolerance is relative because the grid sums in float in its own order.
    EXPECT_NEAR(sum, expected_sum, 1e-5 * expected_sum) << "nsym " << nsym;
    if (nsym == 1) {
      EXPECT_EQ(touched.size(), 8u);
    }
  }
}

TEST(SpreadSample, ThreeDimensionalLimitAndOutermostPlane) {
  const sym_ops ops = identity_ops();
  const weight_function linear{1, 1.0f, 0.4f};
  {
    // maxFR - 0.5 on x: the upper neighbour is frequency maxFR, index n - 1.
    small_grids g(8);
    spread_sample(g.view(), ops, 1, 3.0f, linear, {2.5f, 0.0f, 0.0f}, cfloat{1.0f, 0.0f}, -1.0f);
    EXPECT_EQ(g.weight[g.at(3, 0, 0)], 0.5f);
    EXPECT_EQ(g.weight[g.at(2, 0, 0)], 0.5f);
    // Frequency 3 sits at index 7, the last of the row.
    EXPECT_EQ(g.at(3, 0, 0) % 8, 7u);
  }
  {
    // Exactly at the limit: passed over.
    small_grids g(8);
    // A distance equal to the limit, on +x or on -y, is left out, so only distances strictly below
    // it are inserted.
    spread_sample(g.view(), ops, 1, 3.0f, linear, {3.0f, 0.0f, 0.0f}, cfloat{1.0f, 0.0f}, -1.0f);
    spread_sample(g.view(), ops, 1, 3.0f, linear, {0.0f, -3.0f, 0.0f}, cfloat{1.0f, 0.0f}, -1.0f);
    for (float w : g.weight) EXPECT_EQ(w, 0.0f);
  }
  {
    // Just inside: kept.
    small_grids g(8);
    // The largest float below 3 floors to 2, leaving almost all the weight on x = 3.
    const float inside = std::nextafter(3.0f, 0.0f);
    spread_sample(g.view(), ops, 1, 3.0f, linear, {inside, 0.0f, 0.0f}, cfloat{1.0f, 0.0f}, -1.0f);
    EXPECT_GT(g.weight[g.at(3, 0, 0)], 0.99f);
  }
  {
    // A limit of 0 (partial grids with maxFR 1) admits nothing, not even the origin.
    small_grids g(6);
    // No distance, not even 0, is below a limit of 0.
    spread_sample(g.view(), ops, 1, 0.0f, linear, {0.0f, 0.0f, 0.0f}, cfloat{1.0f, 0.0f}, -1.0f);
    for (float w : g.weight) EXPECT_EQ(w, 0.0f);
  }
  {
    // Negative components floor downwards.
    small_grids g(8);
    // -0.25 floors to -1; the linear weights are 1 - 0.75 = 0.25 there and 0.75 at 0.
    spread_sample(g.view(), ops, 1, 3.0f, linear, {-0.25f, 0.0f, 0.0f}, cfloat{1.0f, 0.0f}, -1.0f);
    EXPECT_EQ(g.weight[g.at(-1, 0, 0)], 0.25f);
    EXPECT_EQ(g.weight[g.at(0, 0, 0)], 0.75f);
  }
}

}  // namespace
}  // namespace vell
