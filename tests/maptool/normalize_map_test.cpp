// Normalisation of a map to mean 0 and root-mean-square 1.
#include "maptool/normalize_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "shared/error.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

// Two values, each in half of the voxels: the smaller becomes -1, the larger +1.
TEST(NormalizeMap, TwoValuedMapBecomesPlusMinusOne) {
  worker_pool pool(1);
  const std::int64_t n = 6;
  std::vector<float> map(216);
  for (std::size_t e = 0; e < map.size(); ++e) map[e] = e % 2 ? 7.25f : -3.5f;
  normalize_map(map, n, pool);
  for (std::size_t e = 0; e < map.size(); ++e)
    EXPECT_NEAR(map[e], e % 2 ? 1.0f : -1.0f, 1e-6f) << "element " << e;
}

// No spread: the map is only brought to mean 0, without dividing by zero.
TEST(NormalizeMap, ConstantMapBecomesZeros) {
  worker_pool pool(1);
  for (const float c : {0.0f, 4.5f, -1e6f}) {
    std::vector<float> map(125, c);
    normalize_map(map, 5, pool);
    for (const float v : map) ASSERT_EQ(v, 0.0f) << "constant " << c;
  }
}

// The steps as stated: double mean in storage order, float differences,
// double rms of those, float quotients; checked bit for bit.
TEST(NormalizeMap, FollowsTheStatedArithmetic) {
  worker_pool pool(1);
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

  normalize_map(map, n, pool);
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
  worker_pool pool(1);
  std::vector<float> map(100, 1.0f);
  EXPECT_THROW(normalize_map(map, 5, pool), error);
}

// The sums must keep their storage order: in the second map huge values of
// both signs swallow the ones between them, so a sum split in shares and
// then added gives another mean, and other bytes for the ones.
TEST(NormalizeMap, SameBytesForAnyThreadCount) {
  const std::int64_t n = 20;  // whole runs of four values
  std::vector<float> swallowing(static_cast<std::size_t>(n * n * n), 1.0f);
  for (std::size_t j = 0; j < swallowing.size(); j += 4) swallowing[j] = 1.0e17f;
  for (std::size_t j = 2; j < swallowing.size(); j += 4) swallowing[j] = -1.0e17f;
  for (const std::vector<float>& map : {testing::random_values(n * n * n, 4), swallowing}) {
    testing::expect_same_bytes_for_any_pool(
        map, [&](std::vector<float>& m, worker_pool& pool) { normalize_map(m, n, pool); });
  }
}

}  // namespace
}  // namespace vell
