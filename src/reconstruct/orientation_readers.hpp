// Reading the orientation file(s) into the particle table, CTF groups, particle selection.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "reconstruct/run_settings.hpp"

namespace vell {

// What the readers decided about the particles, beside the table's entries.
struct particle_selection {
  float mincc = 0;  // the score threshold used: the automatic one when the option was 0
  std::int32_t selected_count = 0;
  std::int32_t ctf_group_count = 0;
};

// Lines first..last of ort_name fill the table (entry p from the p-th record
// after the skipped lines), CTF groups are numbered, the automatic threshold
// is worked out when mincc is 0, particles are selected by score and centre
// shift, and the six report lines go to `out`.
particle_selection read_orientations(const run_settings& s, particle_table& table,
                                     std::ostream& out);

// As read_orientations, but reads ort_name and ort2_name in step: a particle
// whose three angles are identical in both files is selected whatever its
// score and shift. No statistics; mincc is used as it stands. Five report lines.
particle_selection read_orientation_pairs(const run_settings& s, particle_table& table,
                                          std::ostream& out);

// Number of six-value reads (one integer, five reals) that the file holds
// before its end: a read cut off by the end of the file is not counted, a
// read that meets an unreadable value is counted and the next line goes on.
std::int64_t count_orientation_records(const std::string& path);

}  // namespace vell
