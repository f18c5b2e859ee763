// Fuzz target: a whole quorvex reconstruction (normal or partial run) on a small generated stack.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "reconstruct/quorvex_cli.hpp"
#include "shared/map_header.hpp"

namespace {

// Piece 3 describes the stack. A first byte with its top bit set: the rest is
// the file as it stands, header included. Otherwise the first byte gives the
// edge (4 to 16), the second the image count (1 to 6), the rest the pixel
// values as raw floats repeated to fill the images.
std::string small_stack(std::string_view recipe) {
  if (!recipe.empty() && (static_cast<std::uint8_t>(recipe[0]) & 0x80)) {
    return std::string(recipe.substr(1));
  }
  const std::int32_t n = recipe.empty() ? 8 : 4 + static_cast<std::uint8_t>(recipe[0]) % 13;
  const std::int32_t count = recipe.size() < 2 ? 2 : 1 + static_cast<std::uint8_t>(recipe[1]) % 6;
  recipe.remove_prefix(std::min<std::size_t>(recipe.size(), 2));
  vell::map_header h;
  vell::reset_map_header(h, n, 1.0f);
  h.nz = count;
  std::string file = vell::fuzz::header_bytes(h);
  vell::fuzz::fill_repeating(file, recipe,
                             file.size() + 4 * static_cast<std::size_t>(n) * n * count);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("OMP_NUM_THREADS", "2", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Piece 1: the options, one per line; piece 2: the orientation file; piece 3: the stack.
  const auto pieces = vell::fuzz::split_pieces(data, size, 3);
  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("in.ort", pieces[1]);
  vell::fuzz::write_bytes("in.mrcs", small_stack(pieces[2]));
  std::vector<std::string> args{"in.mrcs", "in.ort", "out.map"};
  for (std::string& a : vell::fuzz::argument_lines(pieces[0])) args.push_back(std::move(a));

  std::ostringstream out, err;
  const int status = vell::quorvex_main(args, out, err);
  vell::fuzz::require_status(status, out.str(), err.str());
  // The map appears only when the run completes.
  vell::fuzz::require(status == 0 || !vell::fuzz::file_exists("out.map"),
                      "a failed run left its output");
  return 0;
}
