// The map tool's amplitude-profile mode: the map's rotationally averaged Fourier amplitude as a
// text file.
#include "maptool/amplitude_profile_mode.hpp"

#include <string>
#include <vector>

#include "maptool/amplitude_profile.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_file.hpp"
#include "shared/map_header.hpp"
#include "shared/output_file.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

void radial_amplitude_profile(const mapvell_settings& s) {
  binary_file in(s.input_name, binary_file::mode::read);
  // The logarithmic profile takes precedence; the other name is not opened.
  const std::string& name = s.ln_profile ? s.ln_profile_name : s.profile_name;
  // Before the input's data are read, like the processing mode's output.
  output_file result(name, output_mode::open_now);

  read_map_header(in);  // nothing of it is used: the edge came with the command line
  std::vector<float> map;
  read_map_values(in, s.box_size, map);
  in.close();

  worker_pool pool(s.threads);
  const shell_profile profile = amplitude_profile(map, s.box_size, s.ln_profile, pool);
  if (profile.status == fft_result::refused) {
    fail(s.input_name, "the transform cannot take the map edge ", s.box_size);
  }
  map = std::vector<float>();

  std::string text;
  for (std::size_t k = 0; k < profile.values.size(); ++k) {
    text += format_profile_line(static_cast<std::int64_t>(k), profile.values[k]);
    text += '\n';
  }
  result.write_exact(text.data(), text.size());
  result.commit();
}

}  // namespace vell
