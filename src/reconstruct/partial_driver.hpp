// The partial reconstruction mode: one particle range's raw sums on a small grid, for a later
// merge.
#pragma once

#include <iosfwd>

#include "reconstruct/orientation_readers.hpp"
#include "reconstruct/run_settings.hpp"

namespace vell {

class fft_plan_cache;

// Inserts the selected particles of first..last into grids of edge
// N3 = 2 maxFR + 4 (no 2D cut, 3D limit maxFR - 1) and writes the raw sums,
// neither divided nor transformed, to the partial volume file map3d_name.
void reconstruct_partial(const run_settings& s, const particle_selection& selection,
                         const particle_table& t, fft_plan_cache& fft, std::ostream& out);

}  // namespace vell
