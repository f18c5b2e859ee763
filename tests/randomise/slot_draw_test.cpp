// The uniform slot draw: its ends, the exact slot boundaries and its uniformity at a fixed seed.
#include "randomise/slot_draw.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "randomise/random_table.hpp"

namespace vell {
namespace {

TEST(SlotDraw, Ends) {
  EXPECT_EQ(draw_slot(0.0f), 1);
  EXPECT_EQ(draw_slot(std::nextafter(1.0f, 0.0f)), 60);
  // Out of [0, 1), as rounding or a faulty source could give: still a slot.
  EXPECT_EQ(draw_slot(1.0f), 60);
  EXPECT_EQ(draw_slot(-0.0f), 1);
  EXPECT_EQ(draw_slot(-1e-8f), 1);
  EXPECT_EQ(draw_slot(std::numeric_limits<float>::quiet_NaN()), 1);
}

// Slot j + 1 begins exactly at u = j/60. The float nearest j/60 may lie on
// either side of it, so the first float at or above j/60 is found exactly
// (60 u is exact in double for every float u) and its lower neighbour must
// still draw slot j.
TEST(SlotDraw, BoundariesAtMultiplesOfOneSixtieth) {
  for (int j = 1; j < 60; ++j) {
    float u = static_cast<float>(j / 60.0);
    if (60.0 * static_cast<double>(u) < j) u = std::nextafter(u, 2.0f);
    const float below = std::nextafter(u, 0.0f);
    ASSERT_LT(60.0 * static_cast<double>(below), j);
    EXPECT_EQ(draw_slot(u), j + 1) << "u = " << u;
    EXPECT_EQ(draw_slot(below), j) << "u = " << below;
  }
}

// Chi-square test of the 60 slot counts over 600000 draws of the program's
// random table at a fixed seed, against the 0.999 quantile for 59 degrees of
// freedom (98.4). A draw that gives the end slots half the others' share
// scores in the thousands.
TEST(SlotDraw, UniformOverTheSixtySlots) {
  random_table table(12345u);
  constexpr int draws = 600000;
  std::array<int, 61> count{};
  for (int i = 0; i < draws; ++i) {
    const int k = draw_slot(table.next());
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 60);
    ++count[k];
  }
  const double expected = draws / 60.0;
  double chi2 = 0;
  for (int k = 1; k <= 60; ++k) chi2 += (count[k] - expected) * (count[k] - expected) / expected;
  EXPECT_LT(chi2, 98.4);
}

}  // namespace
}  // namespace vell
