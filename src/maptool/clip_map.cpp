// Centred clip or zero pad of a cubic map to another edge, and the header that goes with it.
#include "maptool/clip_map.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

#include "maptool/map_cube.hpp"
#include "shared/error.hpp"

namespace vell {

std::vector<float> clip_map(std::span<const float> map, std::int64_t n, std::int64_t c) {
  cube_voxels(map.size(), n, "map");
  if (c <= 0) return {};
  // Beyond this edge c^3 would wrap to a small size and the copy below would
  // run past the output's end.
  if (c > max_cube_edge) {
    fail("clip", "output edge ", c, " is beyond the largest cube edge ", max_cube_edge);
  }
  const std::int64_t shift = n / 2 - c / 2;  // input index = output index + shift
  const std::size_t cs = static_cast<std::size_t>(c);
  std::vector<float> out;
  try {
    out.assign(cs * cs * cs, 0.0f);
  } catch (const std::bad_alloc&) {
    fail("clip", "cannot reserve the ", cs * cs * cs * sizeof(float),
         " bytes of the output cube of edge ", c);
  }

  // Output indices whose input index shift + o lies in 0..n-1; the same range on every axis.
  const std::int64_t lo = std::max<std::int64_t>(0, -shift);
  const std::int64_t hi = std::min<std::int64_t>(c, n - shift);  // exclusive
  if (lo >= hi) return out;
  const std::size_t un = static_cast<std::size_t>(n);
  for (std::int64_t oz = lo; oz < hi; ++oz) {
    for (std::int64_t oy = lo; oy < hi; ++oy) {
      const std::size_t in_row = static_cast<std::size_t>(oy + shift) * un +
                                 static_cast<std::size_t>(oz + shift) * un * un;
      const std::size_t out_row =
          static_cast<std::size_t>(oy) * cs + static_cast<std::size_t>(oz) * cs * cs;
      std::copy(map.begin() + static_cast<std::ptrdiff_t>(in_row + (lo + shift)),
                map.begin() + static_cast<std::ptrdiff_t>(in_row + (hi + shift)),
                out.begin() + static_cast<std::ptrdiff_t>(out_row + lo));
    }
  }
  return out;
}

map_header clip_header(const map_header& h, std::int32_t c) {
  map_header out = h;
  out.nx = out.ny = out.nz = c;
  return out;
}

}  // namespace vell
