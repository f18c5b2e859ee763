// Shrinking a cubic map by an integer factor, and the header that goes with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shared/map_header.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// The (n/s)^3 map whose voxel (i, j, k) is the mean of the 2x2x2 block at
// input corner (s i, s j, s k): the eight values added in double, x varying
// first, then y, then z, times 0.125, stored as float. For s > 2 the rest of
// each s^3 cell is not used, nor are the last n - s (n/s) planes. Ends the run
// for s < 2, whose blocks would reach past the map. The output planes are
// shared among the pool's members.
std::vector<float> shrink_map(std::span<const float> map, std::int64_t n, std::int64_t s,
                              worker_pool& pool);

// The map's header for the shrunk edge ns: nx, ny and nz are ns, and when the
// header has a sampling mx > 0 the grid words (nxstart..nzstart, mx..mz,
// cella, origin) are those of a reset header for edge ns and pixel size
// s * cella(x) / mx, so the shrunk map keeps its physical size. With mx <= 0,
// or a cell that is not finite (in the input or once scaled), there is no
// pixel size to scale and those words are kept.
map_header shrink_header(const map_header& h, std::int32_t ns, std::int32_t s);

}  // namespace vell
