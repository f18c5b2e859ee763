// The normal reconstruction mode: every selected particle into full-size grids, then the map.
#pragma once

#include <iosfwd>

#include "reconstruct/orientation_readers.hpp"
#include "reconstruct/run_settings.hpp"

namespace vell {

class fft_plan_cache;

// Reads the stack images first..last once, inserts every selected particle
// into grids of edge n, divides, transforms back and writes the map named by
// map3d_name. The map file appears only when it is complete. Progress and the
// closing messages go to `out`; the progress counts against the selection's
// selected_count.
void reconstruct_full(const run_settings& s, const particle_selection& selection,
                      const particle_table& t, fft_plan_cache& fft, std::ostream& out);

}  // namespace vell
