// Fuzz target: a whole mapvell run (processing or profile) on a small generated map.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "maptool/mapvell_cli.hpp"
#include "maptool/run_settings.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"

namespace {

// Piece 2's first byte gives the edge (1 to 24), the rest the voxel values as
// raw floats, repeated to fill the cube: NaN, infinities and subnormals come up.
std::string small_map(std::string_view recipe) {
  const std::int32_t n = recipe.empty() ? 8 : 1 + static_cast<std::uint8_t>(recipe[0]) % 24;
  if (!recipe.empty()) recipe.remove_prefix(1);
  vell::map_header h;
  vell::reset_map_header(h, n, 1.0f);
  std::string file = vell::fuzz::header_bytes(h);
  vell::fuzz::fill_repeating(file, recipe, file.size() + 4 * static_cast<std::size_t>(n) * n * n);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("OMP_NUM_THREADS", "2", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = vell::fuzz::split_pieces(data, size, 2);
  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("in.map", small_map(pieces[1]));
  std::vector<std::string> args{"in.map"};
  for (std::string& a : vell::fuzz::argument_lines(pieces[0])) args.push_back(std::move(a));

  // A padded output is as large as asked: keep the cube small. The checks
  // open no file, so the run below starts from the same directory.
  {
    vell::mapvell_settings s;
    std::ostringstream ignored;
    try {
      if (!vell::prepare_mapvell(args, s, ignored) && s.clip_given && s.clip > 48) return 0;
    } catch (const vell::error&) {
    }
  }

  std::ostringstream out, err;
  const int status = vell::mapvell_main(args, out, err);
  vell::fuzz::require_status(status, out.str(), err.str());
  return 0;
}
