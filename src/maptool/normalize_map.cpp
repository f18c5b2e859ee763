// Bringing a map to mean 0 and root-mean-square 1.
#include "maptool/normalize_map.hpp"

#include <cmath>

#include "maptool/map_cube.hpp"

namespace vell {

void normalize_map(std::span<float> map, std::int64_t n) {
  const double count = static_cast<double>(cube_voxels(map.size(), n, "map"));
  double sum = 0.0;
  for (const float v : map) sum += v;
  const double mean = sum / count;

  double squares = 0.0;
  for (float& v : map) {
    v = static_cast<float>(v - mean);
    squares += static_cast<double>(v) * v;
  }
  const double rms = std::sqrt(squares / count);
  if (rms == 0.0) return;
  for (float& v : map) v = static_cast<float>(v / rms);
}

}  // namespace vell
