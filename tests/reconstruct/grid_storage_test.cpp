// Reserving the Fourier and weight grids: start values, and edges no size can count.
#include "reconstruct/grid_storage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/error.hpp"

namespace {

TEST(ReserveGrids, EveryElementStartsAtItsValue) {
  const vell::grid_storage g = vell::reserve_grids(3, 0.01f, "out.map");
  ASSERT_EQ(g.fourier.size(), 27u);
  ASSERT_EQ(g.weight.size(), 27u);
  for (std::size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(g.fourier[i].re, 0.0f);
    EXPECT_EQ(g.fourier[i].im, 0.0f);
    EXPECT_EQ(g.weight[i], 0.01f);
  }
}

// An edge whose cube wraps around 64 bits would reserve a few elements and
// fill far past them; it is refused before anything is reserved.
TEST(ReserveGrids, EdgesNoSizeCanCountAreRefusedNamingTheOutput) {
  for (const std::int64_t edge :
       {std::int64_t{0}, std::int64_t{-4}, vell::max_grid_edge + 1, std::int64_t{1} << 30}) {
    SCOPED_TRACE(edge);
    try {
      (void)vell::reserve_grids(edge, 0.0f, "out.map");
      ADD_FAILURE() << "reserved grids of edge " << edge;
    } catch (const vell::error& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind("out.map: Fourier grids of edge " + std::to_string(edge), 0), 0u) << msg;
      EXPECT_NE(msg.find("cannot be held"), std::string::npos) << msg;
    }
  }
  EXPECT_EQ(vell::grid_bytes(vell::max_grid_edge),
            12 * vell::max_grid_edge * vell::max_grid_edge * vell::max_grid_edge);
  EXPECT_EQ(vell::grid_bytes(vell::max_grid_edge + 1), INT64_MAX);
}

}  // namespace
