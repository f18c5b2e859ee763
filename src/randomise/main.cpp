// spindice entry point: hands the arguments, the standard streams and the clock's tick count to
// spindice_main.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "randomise/spindice_cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The tick count, wrapped to 32 bits, seeds the random numbers: two runs
  // within one tick draw the same ones.
  const auto tick =
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return vell::spindice_main(args, std::cout, std::cerr, tick);
}
