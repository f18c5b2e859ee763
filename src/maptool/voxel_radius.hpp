// Visiting every voxel of a cubic map together with its distance from the map's centre.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace vell {

// Calls f(voxel, r) for every voxel of the planes z_begin <= z < z_end in
// storage order (x fastest), with r = sqrt(X^2 + Y^2 + Z^2) in double for the
// centred coordinates X = x - n/2 (integer quotient), the same on every axis,
// odd n included. Each voxel's r depends on its indices alone, so disjoint
// plane ranges may be visited on different threads.
template <typename F>
void for_each_voxel_radius(std::span<float> map, std::int64_t n, std::int64_t z_begin,
                           std::int64_t z_end, F&& f) {
  const std::int64_t h = n / 2;
  float* v = map.data() + z_begin * n * n;
  for (std::int64_t z = z_begin; z < z_end; ++z) {
    const std::int64_t zz = (z - h) * (z - h);
    for (std::int64_t y = 0; y < n; ++y) {
      const std::int64_t yz = zz + (y - h) * (y - h);
      for (std::int64_t x = 0; x < n; ++x, ++v) {
        f(*v, std::sqrt(static_cast<double>(yz + (x - h) * (x - h))));
      }
    }
  }
}

// The whole map, plane by plane.
template <typename F>
void for_each_voxel_radius(std::span<float> map, std::int64_t n, F&& f) {
  for_each_voxel_radius(map, n, 0, n, static_cast<F&&>(f));
}

}  // namespace vell
