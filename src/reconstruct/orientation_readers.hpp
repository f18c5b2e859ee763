// Reading the orientation file(s) into the particle table, CTF groups, particle selection.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "reconstruct/run_settings.hpp"

namespace vell {

// Lines first..last of ort_name fill the table (entry p from the p-th record
// after the skipped lines), CTF groups are numbered, the automatic mincc is
// set when mincc is 0, particles are selected by score and centre shift, and
// the six report lines go to `out`. Sets selected_count and ctf_group_count.
void read_orientations(run_settings& s, particle_table& table, std::ostream& out);

// As read_orientations, but reads ort_name and ort2_name in step: a particle
// whose three angles are identical in both files is selected whatever its
// score and shift. No statistics; mincc is used as it stands. Five report lines.
void read_orientation_pairs(run_settings& s, particle_table& table, std::ostream& out);

// Number of six-value reads (one integer, five reals) that the file holds
// before its end: a read cut off by the end of the file is not counted, a
// read that meets an unreadable value is counted and the next line goes on.
std::int64_t count_orientation_records(const std::string& path);

}  // namespace vell
