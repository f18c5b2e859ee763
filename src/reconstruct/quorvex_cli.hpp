// The quorvex program: command line, merge test, stack header, options, limits, readers, hand-off.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/orientation_readers.hpp"
#include "reconstruct/run_settings.hpp"
#include "shared/map_header.hpp"
#include "shared/program_entry.hpp"

namespace vell {

// Everything one run owns from start to end.
struct quorvex_run {
  run_settings settings;
  map_header stack_header;  // as read from the image stack
  particle_table particles;
  particle_selection selection;  // what the orientation readers decided
  fft_plan_cache plans;
};

// The whole program. `args` excludes the program name. Normal output goes to
// `out`; errors that end the run go to `err` as one line naming the file or
// option. Returns the exit status.
int quorvex_main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// A reconstruction run up to the driver (args holds at least three
// arguments and argument 2 is not a merge request): file names, stack header,
// defaults, options, limits, CTF settings lines, operator count, record count
// against the stack, orientation reading and selection. Returns the exit
// status when the run ends here, nothing when a driver is to take over.
// File and value errors end it through fail().
std::optional<int> prepare_reconstruction(std::span<const std::string> args, quorvex_run& run,
                                          std::ostream& out);

// The 21 usage lines.
void print_usage(std::ostream& out);

}  // namespace vell
