// Spherical shell mask with sharp edges: everything outside the shell becomes 0.
#include "maptool/hard_mask.hpp"

#include <cmath>
#include <cstddef>

#include "maptool/map_cube.hpp"

namespace vell {

void hard_mask(std::span<float> map, std::int64_t n, mask_radii radii) {
  cube_voxels(map.size(), n, "map");
  const double inner = radii.inner;
  const double outer = radii.outer;
  const std::int64_t h = n / 2;
  float* v = map.data();
  for (std::int64_t z = 0; z < n; ++z) {
    const std::int64_t zz = (z - h) * (z - h);
    for (std::int64_t y = 0; y < n; ++y) {
      const std::int64_t yz = zz + (y - h) * (y - h);
      for (std::int64_t x = 0; x < n; ++x, ++v) {
        const double r = std::sqrt(static_cast<double>(yz + (x - h) * (x - h)));
        if (r > outer || r < inner) *v = 0.0f;
      }
    }
  }
}

}  // namespace vell
