// The partial volume file: raw Fourier and weight sums of one particle range on a small grid.
#pragma once

#include <cstdint>

#include "reconstruct/grid_types.hpp"
#include "reconstruct/radius_limits.hpp"
#include "shared/map_header.hpp"

namespace vell {

class binary_file;
class output_file;

// Length in bytes of a complete file: header, maxFR, N3^3 complex, N3^3 weights.
// Saturates at the largest 64-bit value when that would overflow (no file is
// that long); a radius below -1 gives the header and maxFR alone.
std::int64_t partial_volume_bytes(std::int32_t maxFR);

// Header (for the final map of edge n), then maxFR as int32, then both grids,
// all little-endian, no markers, into an output opened earlier (so that it
// appears only once complete); commits it.
void write_partial_volume(output_file& out, const map_header& header, std::int32_t maxFR,
                          const cfloat* fourier, const float* weight);

struct partial_volume_head {
  map_header header;
  std::int32_t maxFR = 0;
};

// Reads the header and maxFR from the start of an open partial volume file.
partial_volume_head read_partial_volume_head(binary_file& f);

}  // namespace vell
