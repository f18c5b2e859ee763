// The mapvell command line: usage, input header, defaults, options, unit conversions, up-front
// checks.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "maptool/run_settings.hpp"
#include "shared/program_entry.hpp"

namespace vell {

// Everything up to the choice of mode. `args` excludes the program name;
// argument 1 is always the input map. Reads the input header, sets the
// defaults, reads the key=value options, converts angstrom to pixels and
// checks the settings before any output file is opened. Returns exit_usage
// after printing the usage text on `out` (fewer than two arguments, a key not
// in the table, an argument without '=' or with an empty key); nothing when
// a mode is to run: the profile mode when s.profile_mode, processing
// otherwise. File, value and settings errors end it through fail(); a length
// the transform refuses also prints its one line on `out` first.
std::optional<int> prepare_mapvell(std::span<const std::string> args, mapvell_settings& s,
                                   std::ostream& out);

// The 18 usage lines, each after one blank.
void print_mapvell_usage(std::ostream& out);

// The whole program. `args` excludes the program name. The mode runs on
// thread_count_from_environment() threads. Console lines go to
// `out`, the one message of a run that fails to `err`. Returns the exit
// status: 0 completed, 2 usage printed, 1 error.
int mapvell_main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The line printed on `out` when the run would need a transform of a length
// the transform refuses.
inline constexpr std::string_view fft_refusal_line = "0array bounds exceeded within subroutine fft";

}  // namespace vell
