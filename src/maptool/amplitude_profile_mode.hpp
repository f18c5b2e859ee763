// The map tool's amplitude-profile mode: the map's rotationally averaged Fourier amplitude as a
// text file.
#pragma once

#include "maptool/run_settings.hpp"

namespace vell {

// Opens the input, then the profile file (lnFFT1davg's name when a
// logarithmic profile is asked for, else FFT1davg's; created when missing, an
// existing file unchanged until the lines are complete), reads the map and
// writes its n/2 + 1 shell lines on s.threads threads. Every processing
// option is ignored here.
void radial_amplitude_profile(const mapvell_settings& s);

}  // namespace vell
