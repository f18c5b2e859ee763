// Visiting every voxel of a cubic map together with its distance from the map's centre.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace vell {

// Calls f(voxel, r) for every voxel in storage order (x fastest), with
// r = sqrt(X^2 + Y^2 + Z^2) in double for the centred coordinates
// X = x - n/2 (integer quotient), the same on every axis, odd n included.
template <typename F>
void for_each_voxel_radius(std::span<float> map, std::int64_t n, F&& f) {
  const std::int64_t h = n / 2;
  float* v = map.data();
  for (std::int64_t z = 0; z < n; ++z) {
    const std::int64_t zz = (z - h) * (z - h);
    for (std::int64_t y = 0; y < n; ++y) {
      const std::int64_t yz = zz + (y - h) * (y - h);
      for (std::int64_t x = 0; x < n; ++x, ++v) {
        f(*v, std::sqrt(static_cast<double>(yz + (x - h) * (x - h))));
      }
    }
  }
}

}  // namespace vell
