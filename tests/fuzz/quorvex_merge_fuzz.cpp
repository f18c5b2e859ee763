// Fuzz target: the partial volume file reader and the merge run over one or two files.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "reconstruct/partial_volume_file.hpp"
#include "reconstruct/quorvex_cli.hpp"
#include "shared/binary_file.hpp"
#include "shared/map_header.hpp"

namespace {

// A first byte with its lowest bit clear: the rest is the file as it stands.
// Otherwise a file of the right length: the second byte gives the image edge
// (2 to 24, even), the third the maximum Fourier radius (0 to n/2), the rest
// the two grids' values as raw floats repeated to fill them.
std::string partial_file(std::string_view recipe) {
  if (recipe.empty() || (static_cast<std::uint8_t>(recipe[0]) & 1) == 0) {
    return std::string(recipe.substr(recipe.empty() ? 0 : 1));
  }
  const auto byte = [&](std::size_t i) {
    return i < recipe.size() ? static_cast<std::uint8_t>(recipe[i]) : std::uint8_t{0};
  };
  const std::int32_t n = 2 + 2 * (byte(1) % 12);
  const std::int32_t maxFR = byte(2) % (n / 2 + 1);
  recipe.remove_prefix(std::min<std::size_t>(recipe.size(), 3));
  vell::map_header h;
  vell::reset_map_header(h, n, 1.0f);
  std::string file = vell::fuzz::header_bytes(h);
  const auto fr = vell::int32_bytes(maxFR);
  file.append(fr.begin(), fr.end());
  vell::fuzz::fill_repeating(file, recipe,
                             static_cast<std::size_t>(vell::partial_volume_bytes(maxFR)));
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
  std::vector<std::string> args{"out.map", "merge=y", "a.tnf"};
  vell::fuzz::write_bytes("a.tnf", partial_file(pieces[0]));
  if (!pieces[1].empty()) {
    vell::fuzz::write_bytes("b.tnf", partial_file(pieces[1]));
    args.push_back("b.tnf");
  }
  std::ostringstream out, err;
  const int status = vell::quorvex_main(args, out, err);
  vell::fuzz::require_status(status, out.str(), err.str());
  vell::fuzz::require(status == 0 || !vell::fuzz::file_exists("out.map"),
                      "a failed merge left its output");
  return 0;
}
