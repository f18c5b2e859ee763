// The size rule every map kernel checks: a cube of edge n holds exactly n^3 values.
#include "maptool/map_cube.hpp"

#include <string>

#include "shared/error.hpp"

namespace vell {

std::size_t cube_voxels(std::size_t held, std::int64_t n, const char* what) {
  if (n < 1 || n > max_cube_edge)
    fail(what, "edge " + std::to_string(n) + " is not a usable cube edge");
  const std::size_t count =
      static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (held != count) {
    fail(what, "holds " + std::to_string(held) + " values, not the " + std::to_string(count) +
                   " of a cube of edge " + std::to_string(n));
  }
  return count;
}

}  // namespace vell
