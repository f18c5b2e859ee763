// Shrinking a cubic map by an integer factor, and the header that goes with it.
#include "maptool/shrink_map.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "maptool/map_cube.hpp"
#include "shared/error.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

std::vector<float> shrink_map(std::span<const float> map, std::int64_t n, std::int64_t s,
                              worker_pool& pool) {
  cube_voxels(map.size(), n, "map");
  if (s < 2) fail("shrink", "factor " + std::to_string(s) + " is below 2");
  const std::size_t ns = static_cast<std::size_t>(n / s);
  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t us = static_cast<std::size_t>(s);
  const std::size_t plane = un * un;
  std::vector<float> out(ns * ns * ns);
  const float* in = map.data();
  for_each_share(
      pool, static_cast<std::int64_t>(ns), [&](std::int64_t k_begin, std::int64_t k_end) {
        for (auto k = static_cast<std::size_t>(k_begin); k < static_cast<std::size_t>(k_end); ++k) {
          std::size_t o = k * ns * ns;
          for (std::size_t j = 0; j < ns; ++j) {
            for (std::size_t i = 0; i < ns; ++i) {
              const float* c = in + us * i + un * (us * j) + plane * (us * k);
              double sum = c[0];
              sum += c[1];
              sum += c[un];
              sum += c[un + 1];
              sum += c[plane];
              sum += c[plane + 1];
              sum += c[plane + un];
              sum += c[plane + un + 1];
              out[o++] = static_cast<float>(0.125 * sum);
            }
          }
        }
      });
  return out;
}

map_header shrink_header(const map_header& h, std::int32_t ns, std::int32_t s) {
  map_header out = h;
  out.nx = out.ny = out.nz = ns;
  if (h.mx <= 0) return out;
  const float pixel = h.cella[0] / static_cast<float>(h.mx);
  map_header grid;
  reset_map_header(grid, ns, static_cast<float>(s) * pixel);
  // A cell that is not a finite number (NaN or infinite in the input, or
  // beyond single precision once scaled) gives no voxel size to scale either;
  // the words are kept rather than turned into not-a-number.
  if (!std::isfinite(grid.cella[0])) return out;
  out.nxstart = grid.nxstart;
  out.nystart = grid.nystart;
  out.nzstart = grid.nzstart;
  out.mx = grid.mx;
  out.my = grid.my;
  out.mz = grid.mz;
  out.cella = grid.cella;
  out.origin = grid.origin;
  return out;
}

}  // namespace vell
