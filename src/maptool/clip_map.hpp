// Centred clip or zero pad of a cubic map to another edge, and the header that goes with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shared/map_header.hpp"

namespace vell {

// The c^3 cube centred on the map's centre: output index o on each axis holds
// input index o - c/2 + n/2 where that lies in the map, and 0 elsewhere
// (integer quotients). So the centre n/2 lands on c/2, a smaller c keeps the
// central cube, a larger c pads with zeros, and c = n copies the map for odd
// n as for even n. Returns an empty vector for c <= 0.
std::vector<float> clip_map(std::span<const float> map, std::int64_t n, std::int64_t c);

// The map's header with only nx, ny and nz set to c: the voxel size of a
// clipped map is the input's, so the grid words stay.
map_header clip_header(const map_header& h, std::int32_t c);

}  // namespace vell
