// The spindice program: command line, the two files, the random table and the run.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace vell {

// The whole program. `args` excludes the program name; `tick` is the clock's
// tick count that seeds the random numbers (only main reads the clock).
// Console lines go to `out`; an error that ends the run goes to `err` as one
// line naming the file. Returns the exit status: 0 for a completed run, 2
// after the usage line for a wrong argument count, 1 for a file or value error.
int spindice_main(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                  std::uint32_t tick);

}  // namespace vell
