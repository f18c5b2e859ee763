// The randomiser's operator table: the icosahedral set with slots 1 and 5 exchanged, the rest in
// place.
#include "randomise/randomiser_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vell {
namespace {

bool same_slot(const sym_ops& a, int sa, const sym_ops& b, int sb) {
  return std::equal(a.slot_ptr(sa), a.slot_ptr(sa) + 9, b.slot_ptr(sb));
}

TEST(RandomiserOps, SlotsOneAndFiveExchanged) {
  sym_ops icos;
  load_icos_ops(icos);
  sym_ops t;
  t.m.fill(7.0f);  // nothing of what the table held may survive
  fill_icos_ops(t);

  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(identity, identity + 9, t.slot_ptr(5)));
  EXPECT_TRUE(same_slot(t, 1, icos, 5));
  // Slot 1 is rows h -c -a / c a h / -a -h c, stored column by column.
  EXPECT_EQ(t.at(1, 1, 2), -0.809017f);
  EXPECT_EQ(t.at(1, 2, 3), 0.5f);
  EXPECT_EQ(t.at(1, 3, 1), -0.309017f);
  for (int k = 1; k <= 60; ++k) {
    if (k == 1 || k == 5) continue;
    EXPECT_TRUE(same_slot(t, k, icos, k)) << "slot " << k;
  }
}

}  // namespace
}  // namespace vell
