// Normalisation of a map to mean 0 and root-mean-square 1.
#include "maptool/normalize_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "shared/error.hpp"

namespace vell {
namespace {

// Two values, each in half of the voxels: the smaller becomes -1, the larger +1.
TEST(NormalizeMap, TwoValuedMapBecomesPlusMinusOne) {
  const std::int64_t n = 6;
  std::vector<float> map(216);
  for (std::size_t e = 0; e < map.size(); ++e) map[e] = e % 2 ? 7.25f : -3.5f;
  normalize_map(map, n);
  for (std::size_t e = 0; e < map.size(); ++e)
    EXPECT_NEAR(map[e], e % 2 ? 1.0f : -1.0f, 1e-6f) << "element " << e;
}

// No spread: the map is only brought to mean 0, without dividing by zero.
TEST(NormalizeMap, ConstantMapBecomesZeros) {
  for (const float c : {0.0f, 4.5f, -1e6f}) {
    std::vector<float> map(125, c);
    normalize_map(map, 5);
    for (const float v : map) ASSERT_EQ(v, 0.0f) << "constant " << c;
  }
}

// The steps as stated: double mean in storage order, float differences,
// double rms of those, float quotients; checked bit for bit.
TEST(NormalizeMap, FollowsTheStatedArithmetic) {
  const std::int64_t n = 9;
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> dist(10.0f, 30.0f);
  std::vector<float> map(729);
  for (auto& v : map) v = dist(gen);
  std::vector<float> expected = map;
  double sum = 0;
  for (const float v : expected) sum += v;
  const double mean = sum / 729.0;
  double squares = 0;
  for (float& v : expected) {
    v = static_cast<float>(v - mean);
    squares += static_cast<double>(v) * v;
  }
  const double rms = std::sqrt(squares / 729.0);
  for (float& v : expected) v = static_cast<float>(v / rms);

  normalize_map(map, n);
  EXPECT_EQ(map, expected);
  double s1 = 0, s2 = 0;
  for (const float v : map) {
    s1 += v;
    s2 += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(s1 / 729.0, 0.0, 1e-6);
  EXPECT_NEAR(std::sqrt(s2 / 729.0), 1.0, 1e-6);
}

TEST(NormalizeMap, RefusesAMapThatIsNotACubeOfItsEdge) {
  std::vector<float> map(100, 1.0f);
  EXPECT_THROW(normalize_map(map, 5), error);
}

}  // namespace
}  // namespace vell
