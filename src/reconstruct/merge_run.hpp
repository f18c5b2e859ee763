// The merge run: adds partial volume files into one full grid and finishes the map.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace vell {

class fft_plan_cache;

// args: the output map name, the merge=... argument, then one or more partial
// volume file names (the command line without the program name). Every file
// is checked against the first (length, maxFR, image edge) before anything is
// added; the map is written only when complete. `threads` may share the
// final transform.
void merge_partials(std::span<const std::string> args, fft_plan_cache& fft, std::ostream& out,
                    std::int32_t threads = 1);

}  // namespace vell
