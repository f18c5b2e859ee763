// The finite-value checks a run makes on images, partial sums and maps.
#include "shared/finite_check.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace vell {
namespace {

// The base map holds finite extremes (the most negative float and the smallest denormal), so only
// the injected NaN or infinity can make the check fail; an empty list counts as all finite.
TEST(AllFinite, FindsANonFiniteValueAnywhere) {
  std::vector<float> map(64, 1.5f);
  map[3] = -std::numeric_limits<float>::max();
  map[4] = std::numeric_limits<float>::denorm_min();
  EXPECT_TRUE(all_finite(map));
  EXPECT_TRUE(all_finite({}));
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const float b : bad) {
    // Positions 0, 31 and 63 put the bad value first, in the middle and last of the 64 values.
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
      std::vector<float> m = map;
      m[at] = b;
      EXPECT_FALSE(all_finite(m)) << b << " at " << at;
    }
  }
}

// The index a refusal names: the first bad value, whatever follows it.
TEST(FirstNonFinite, IndexOfTheFirstBadValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  struct index_case {
    std::vector<float> values;
    std::size_t first;
  };
  // With no bad value the expected index is the length: 3 for three finite values, 0 for an empty
  // list.
  const index_case cases[] = {
      {{}, 0},
      {{1.0f, -big, big}, 3},
      {{nan}, 0},
      {{1.0f, 2.0f, -inf}, 2},
      {{1.0f, inf, nan, 4.0f}, 1},
      {{0.0f, -0.0f, nan, inf}, 2},
  };
  for (const index_case& c : cases) {
    EXPECT_EQ(first_non_finite(c.values), c.first) << c.values.size() << " values";
    // all_finite must agree with first_non_finite reaching the end.
    EXPECT_EQ(all_finite(c.values), c.first == c.values.size());
  }
}

}  // namespace
}  // namespace vell
