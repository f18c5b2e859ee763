// mapvell entry point: hands the arguments and the standard streams to mapvell_main.
#include <iostream>
#include <string>
#include <vector>

#include "maptool/mapvell_cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vell::mapvell_main(args, std::cout, std::cerr);
}
