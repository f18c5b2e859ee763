// Everything one mapvell run decides on its command line, read by the mode it then runs.
#pragma once

#include <cstdint>
#include <string>

#include "shared/map_header.hpp"

namespace vell {

// Option values and their switches. A switch is set once its option is
// given and never cleared; norm and softmask are letters of which only 'y'
// means yes. After the command line, lp is in Fourier pixels and mask and
// imask are in pixels.
struct mapvell_settings {
  std::string input_name;     // input map, argument 1 without its trailing blanks
  std::int32_t box_size = 0;  // n: nx of the input header

  // The input as the command line found it; each mode reads the header again.
  map_header input_header;
  std::int64_t input_bytes = 0;  // length of the input file

  std::string output_name;  // empty: no outputmap given

  float apix = 1.0f;  // angstrom
  bool apix_given = false;
  float lp = 0;  // low-pass radius
  bool lp_given = false;
  float mask = 0;  // outer mask radius; 4n until given
  bool mask_given = false;
  float imask = -1000.0f;  // inner mask radius
  bool imask_given = false;
  char softmask = 'n';
  float mult = 0;
  bool mult_given = false;
  char norm = 'n';
  char sym_letter = '\0';  // none until sym is given
  bool sym_given = false;
  float Bfactor = 0;  // square angstrom
  bool Bfactor_given = false;
  std::int32_t clip = 0;  // edge of the clipped or padded output cube
  bool clip_given = false;
  std::int32_t shrink = 0;  // shrink factor
  bool shrink_given = false;
  std::int32_t shrunk_size = 0;  // n / shrink

  bool profile_mode = false;  // amplitude profile instead of processing
  std::string profile_name;
  bool ln_profile = false;  // logarithmic profile, written to ln_profile_name
  std::string ln_profile_name;

  // Threads of the mode's worker pool; not an option: mapvell_main takes it
  // from the affinity mask or OMP_NUM_THREADS. The output does not depend on it.
  std::int32_t threads = 1;
};

}  // namespace vell
