// Small maps for the map tool's tests: seeded random cubes, centred voxel indices, file bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shared/map_header.hpp"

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

// The bytes of a map file: the header's 1024 bytes, then the values.
inline std::string map_bytes(const map_header& h, const std::vector<float>& v) {
  const map_header_bytes_t hb = encode_map_header(h);
  std::string s(reinterpret_cast<const char*>(hb.data()), hb.size());
  s.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
  return s;
}

}  // namespace vell::test
