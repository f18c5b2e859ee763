// A partial volume file written straight to a path name, for tests that need one on disk.
#pragma once

#include <cstdint>
#include <string>

#include "reconstruct/grid_types.hpp"
#include "shared/map_header.hpp"

namespace vell::test {

// The file a partial run writes, from grids of edge 2 maxFR + 4; it appears
// under `path` only once complete.
void write_partial_volume(const std::string& path, const map_header& header, std::int32_t maxFR,
                          const cfloat* fourier, const float* weight);

}  // namespace vell::test
