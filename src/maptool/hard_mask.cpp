// Spherical shell mask with sharp edges: everything outside the shell becomes 0.
#include "maptool/hard_mask.hpp"

#include <cstddef>

#include "maptool/map_cube.hpp"
#include "maptool/voxel_radius.hpp"

namespace vell {

void hard_mask(std::span<float> map, std::int64_t n, mask_radii radii) {
  cube_voxels(map.size(), n, "map");
  const double inner = radii.inner;
  const double outer = radii.outer;
  for_each_voxel_radius(map, n, [&](float& v, double r) {
    if (r > outer || r < inner) v = 0.0f;
  });
}

}  // namespace vell
