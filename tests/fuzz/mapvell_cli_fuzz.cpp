// Fuzz target: mapvell's command line and its checks of the input header, up to the choice of mode.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "maptool/mapvell_cli.hpp"
#include "maptool/run_settings.hpp"
#include "shared/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Piece 1: the options, one per line; piece 2: the input file's bytes.
  const auto pieces = vell::fuzz::split_pieces(data, size, 2);
  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("in.map", pieces[1]);
  std::vector<std::string> args{"in.map"};
  for (std::string& a : vell::fuzz::argument_lines(pieces[0])) args.push_back(std::move(a));

  vell::mapvell_settings s;
  std::ostringstream out;
  try {
    const auto status = vell::prepare_mapvell(args, s, out);
    if (!status) {
      // A mode is to run: the checks passed, so the settings are sound.
      vell::fuzz::require(s.box_size >= 1, "a mode was chosen for an edge below 1");
      vell::fuzz::require(s.profile_mode || !s.output_name.empty(),
                          "processing was chosen without an output");
      vell::fuzz::require(!s.clip_given || s.clip >= 1, "a clip edge below 1 was accepted");
      vell::fuzz::require(!s.shrink_given || (s.shrink >= 2 && s.shrink <= s.box_size),
                          "a shrink factor out of range was accepted");
    }
  } catch (const vell::error&) {
  }
  // The checks open no output: the directory holds the input alone.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) ++entries;
  vell::fuzz::require(entries == 1, "the command-line checks created a file");
  return 0;
}
