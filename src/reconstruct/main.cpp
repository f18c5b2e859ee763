// quorvex entry point: hands the arguments and the standard streams to quorvex_main.
#include <iostream>
#include <string>
#include <vector>

#include "reconstruct/quorvex_cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vell::quorvex_main(args, std::cout, std::cerr);
}
