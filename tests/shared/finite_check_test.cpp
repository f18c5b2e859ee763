// The finite-value check a run makes before writing a processed map.
#include "shared/finite_check.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace vell {
namespace {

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
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
      std::vector<float> m = map;
      m[at] = b;
      EXPECT_FALSE(all_finite(m)) << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace vell
