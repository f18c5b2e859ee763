// Small maps for the map tool's tests: seeded random cubes and centred voxel indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vell::test {

// n^3 values drawn uniformly from [lo, hi) by a generator seeded with `seed`.
inline std::vector<float> random_map(std::int64_t n, unsigned seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(static_cast<std::size_t>(n * n * n));
  for (auto& x : v) x = dist(gen);
  return v;
}

// Storage index of the voxel with centred coordinates (xc, yc, zc).
inline std::size_t index_of(std::int64_t n, std::int64_t xc, std::int64_t yc, std::int64_t zc) {
  const std::int64_t h = n / 2;
  return static_cast<std::size_t>((xc + h) + n * (yc + h) + n * n * (zc + h));
}

}  // namespace vell::test
