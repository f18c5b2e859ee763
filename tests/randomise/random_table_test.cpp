// The randomiser's random numbers: the clock seed, floats below 1, the table and the numbers beyond
// it.
#include "randomise/random_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vell {
namespace {

TEST(RandomTable, ClockSeedStepsBy37AndWraps) {
  EXPECT_EQ(clock_seed(1000u, 4), (std::vector<std::uint32_t>{1000u, 1037u, 1074u, 1111u}));
  // 0xFFFFFFF0 + 37 wraps to 0x15 in 32 bits.
  EXPECT_EQ(clock_seed(0xFFFFFFF0u, 3), (std::vector<std::uint32_t>{0xFFFFFFF0u, 0x15u, 0x3Au}));
  EXPECT_EQ(clock_seed(7u, 624).size(), 624u);
  EXPECT_EQ(clock_seed(7u, 624).back(), 7u + 37u * 623u);
}

TEST(RandomTable, UnitFloatNeverReachesOne) {
  EXPECT_EQ(unit_float(0u), 0.0f);
  EXPECT_EQ(unit_float(0xFFFFFFFFu), std::nextafter(1.0f, 0.0f));
  EXPECT_EQ(unit_float(0x80000000u), 0.5f);
  EXPECT_EQ(unit_float(0xFFu), 0.0f);  // the low 8 bits do not count
}

// The table serves the generator's numbers in order, and record 100001 on
// takes the generator's following numbers, one each: the same stream as one
// generator seeded by the clock rule with its whole state length.
TEST(RandomTable, TableThenFurtherDrawsInOrder) {
  const std::uint32_t tick = 0xFFFFFF00u;  // the seed wraps past 2^32
  const std::vector<std::uint32_t> seed = clock_seed(tick, std::mt19937::state_size);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 reference(seq);

  random_table table(tick);
  const std::size_t n = random_table::entries + 5;
  for (std::size_t i = 0; i < n; ++i) {
    const float want = unit_float(static_cast<std::uint32_t>(reference()));
    const float got = table.next();
    ASSERT_EQ(got, want) << "number " << i + 1;
    ASSERT_GE(got, 0.0f);
    ASSERT_LT(got, 1.0f);
  }
}

TEST(RandomTable, SameTickSameNumbers) {
  random_table a(42u), b(42u), c(43u);
  int differing = 0;
  for (int i = 0; i < 100; ++i) {
    const float x = a.next();
    EXPECT_EQ(x, b.next());
    if (x != c.next()) ++differing;
  }
  EXPECT_GT(differing, 90);
}

}  // namespace
}  // namespace vell
