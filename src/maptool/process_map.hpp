// The map tool's processing mode: read the map, run the chosen steps in their fixed order, write
// it.
#pragma once

#include <ostream>

#include "maptool/run_settings.hpp"

namespace vell {

// Opens the input, then the output (created when missing, an existing file
// unchanged until the map is complete), reads the header and the n^3 values,
// runs each selected step in the order header reset, multiplication,
// low-pass (not with a B-factor), soft or hard mask, symmetry averaging,
// B-factor, normalisation, and writes the map clipped or padded (clip), shrunk
// (shrink) or whole, the steps on s.threads threads. The "clip=" line goes to
// `out`. A map that the steps
// turned non-finite, where the input was finite, is refused, not written.
void process_map(const mapvell_settings& s, std::ostream& out);

}  // namespace vell
