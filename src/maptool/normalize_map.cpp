// Bringing a map to mean 0 and root-mean-square 1.
#include "maptool/normalize_map.hpp"

#include <cmath>

#include "maptool/map_cube.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

namespace {

// Sum of f(v) over the map in storage order, one double running sum on the
// calling thread: its rounding depends on the order.
template <class F>
double storage_order_sum(std::span<const float> map, F&& f) {
  double sum = 0.0;
  for (const float v : map) sum += f(v);
  return sum;
}

// v := op(v) for every value, the values shared among the pool's members.
template <class F>
void change_values(std::span<float> map, worker_pool& pool, const F& op) {
  for_each_share(pool, static_cast<std::int64_t>(map.size()),
                 [&](std::int64_t begin, std::int64_t end) {
                   for (std::int64_t j = begin; j < end; ++j) map[j] = op(map[j]);
                 });
}

}  // namespace

void normalize_map(std::span<float> map, std::int64_t n, worker_pool& pool) {
  const double count = static_cast<double>(cube_voxels(map.size(), n, "map"));
  const double mean = storage_order_sum(map, [](float v) { return double{v}; }) / count;
  change_values(map, pool, [mean](float v) { return static_cast<float>(v - mean); });
  const double squares = storage_order_sum(map, [](float v) { return static_cast<double>(v) * v; });
  const double rms = std::sqrt(squares / count);
  if (rms == 0.0) return;
  change_values(map, pool, [rms](float v) { return static_cast<float>(v / rms); });
}

}  // namespace vell
