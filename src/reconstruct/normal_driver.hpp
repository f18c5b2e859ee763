// The normal reconstruction mode: every selected particle into full-size grids, then the map.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/run_settings.hpp"

namespace vell {

// Reads the stack images first..last once, inserts every selected particle
// into grids of edge n, divides, transforms back and writes the map named by
// map3d_name. The map file appears only when it is complete. Progress and the
// closing messages go to `out`. Changes only the CTF first-peak state of `s`.
void reconstruct_full(run_settings& s, const particle_table& t, fft_plan_cache& fft,
                      std::ostream& out);

// The defocus a particle's CTF table is built for: the mean of the two values
// when defocus2 is above 0.001, else defocus1.
float ctf_defocus(const particle_record& p);

// The progress record for the t-th of `selected` particles: a carriage
// return, 8 blanks, the percentage in 6 characters with 2 decimals and "%",
// with no line end so that each record overwrites the last on a console.
void write_progress(std::ostream& out, std::int32_t t, std::int32_t selected);

}  // namespace vell
