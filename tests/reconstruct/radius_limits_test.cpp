// Tests of the largest Fourier radius each mode allows and of the partial grids' edge.
#include "reconstruct/radius_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vell {
namespace {

// At each limit and one past it, for even and odd edges: the normal grids of
// edge n hold frequencies -n/2 .. n - 1 - n/2 and the radius plus the half
// edge must stay within them; the partial grids are sized from the radius
// itself, which must not pass the half edge.
TEST(RadiusLimits, LargestRadiusForEachModeAndEdge) {
  struct limit_case {
    insertion_variant variant;
    std::int64_t n;
    std::int64_t maxFR;
    bool fits;
  };
  const auto N = insertion_variant::normal;
  const auto P = insertion_variant::partial;
  const limit_case cases[] = {
      {N, 2, 0, true},         {N, 2, 1, false},         {N, 3, 1, true},  {N, 3, 2, false},
      {N, 8, 3, true},         {N, 8, 4, false},         {N, 9, 4, true},  {N, 9, 5, false},
      {N, 16, 7, true},        {N, 16, 8, false},        {N, 17, 8, true}, {N, 17, 9, false},
      {N, 46340, 23169, true}, {N, 46340, 23170, false}, {P, 2, 1, true},  {P, 2, 2, false},
      {P, 3, 1, true},         {P, 3, 2, false},         {P, 8, 4, true},  {P, 8, 5, false},
      {P, 9, 4, true},         {P, 9, 5, false},         {P, 16, 8, true}, {P, 16, 9, false},
      {P, 46340, 23170, true}, {P, 46340, 23171, false},
  };
  for (const limit_case& c : cases) {
    EXPECT_EQ(c.maxFR <= largest_maxFR(c.variant, c.n), c.fits)
        << (c.variant == N ? "normal" : "partial") << " n=" << c.n << " maxFR=" << c.maxFR;
  }
}

TEST(RadiusLimits, GridEdgeOfEachMode) {
  struct edge_case {
    insertion_variant variant;
    std::int64_t n;
    std::int32_t maxFR;
    std::int64_t edge;
  };
  const auto N = insertion_variant::normal;
  const auto P = insertion_variant::partial;
  const edge_case cases[] = {
      {N, 16, 7, 16}, {N, 15, 0, 15}, {P, 16, 8, 20},           {P, 16, 0, 4},
      {P, 16, 1, 6},  {P, 8, -2, 0},  {P, 46340, 23170, 46344}, {P, 2, 2147483647, 4294967298},
  };
  for (const edge_case& c : cases) {
    EXPECT_EQ(grid_edge_for(c.variant, c.n, c.maxFR), c.edge)
        << (c.variant == N ? "normal" : "partial") << " n=" << c.n << " maxFR=" << c.maxFR;
    if (c.variant == P) {
      EXPECT_EQ(partial_grid_edge(c.maxFR), c.edge);
    }
  }
}

}  // namespace
}  // namespace vell
