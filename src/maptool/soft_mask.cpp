// Spherical shell mask with cosine edges 6 pixels wide, filling inside and outside with edge means.
#include "maptool/soft_mask.hpp"

#include <cmath>

#include "maptool/map_cube.hpp"
#include "maptool/voxel_radius.hpp"
#include "shared/pool_shares.hpp"

namespace vell {
namespace {

constexpr double edge_width = 6.0;
constexpr double pi_single = 3.1415927f;  // the single-precision value, widened exactly

// Mean of the voxels that `in_range(r)` selects, rounded to float; 0 for none.
// One running sum in storage order, on the calling thread: the double sum's
// rounding depends on its order.
template <typename P>
float range_mean(std::span<float> map, std::int64_t n, P&& in_range) {
  double sum = 0.0;
  std::int64_t count = 0;
  for_each_voxel_radius(map, n, [&](float& v, double r) {
    if (in_range(r)) {
      sum += v;
      ++count;
    }
  });
  return count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

float blend(float v, float mean, double t) {
  const double w = (std::cos(t) + 1.0) * 0.5;
  return static_cast<float>(w * v + (1.0 - w) * mean);
}

// Sets each voxel to what `change(v, r)` makes of it, the planes shared among
// the pool's members; every voxel's new value depends on itself alone.
template <typename F>
void change_voxels(std::span<float> map, std::int64_t n, worker_pool& pool, const F& change) {
  for_each_share(pool, n, [&](std::int64_t z_begin, std::int64_t z_end) {
    for_each_voxel_radius(map, n, z_begin, z_end, change);
  });
}

}  // namespace

void soft_mask(std::span<float> map, std::int64_t n, mask_radii radii, worker_pool& pool) {
  cube_voxels(map.size(), n, "map");
  const double ri = radii.inner;
  const double ri_edge = ri + edge_width;
  const double ro = radii.outer;
  const double ro_edge = ro + edge_width;

  // Inner edge ri < r <= ri + 6: closed at the top, so the unchanged voxels
  // at ri + 6 (w = 1) count toward the mean they are blended with.
  const float mi = range_mean(map, n, [&](double r) { return r > ri && r <= ri_edge; });
  change_voxels(map, n, pool, [&](float& v, double r) {
    if (r > ri && r <= ri_edge)
      v = blend(v, mi, (r - ri_edge) * pi_single / edge_width);
    else if (r <= ri)
      v = mi;
  });

  // Outer edge ro <= r < ro + 6: closed at the bottom, where the map is unchanged.
  const float mo = range_mean(map, n, [&](double r) { return r >= ro && r < ro_edge; });
  change_voxels(map, n, pool, [&](float& v, double r) {
    if (r >= ro && r < ro_edge)
      v = blend(v, mo, (r - ro) * pi_single / edge_width);
    else if (r >= ro_edge)
      v = mo;
  });
}

}  // namespace vell
