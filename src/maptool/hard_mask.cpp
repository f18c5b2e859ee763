// Spherical shell mask with sharp edges: everything outside the shell becomes 0.
#include "maptool/hard_mask.hpp"

#include <cstddef>

#include "maptool/map_cube.hpp"
#include "maptool/voxel_radius.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

void hard_mask(std::span<float> map, std::int64_t n, mask_radii radii, worker_pool& pool) {
  cube_voxels(map.size(), n, "map");
  const double inner = radii.inner;
  const double outer = radii.outer;
  for_each_share(pool, n, [&](std::int64_t z_begin, std::int64_t z_end) {
    for_each_voxel_radius(map, n, z_begin, z_end, [&](float& v, double r) {
      if (r > outer || r < inner) v = 0.0f;
    });
  });
}

}  // namespace vell
