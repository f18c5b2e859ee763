// Multiplies an image's Fourier transform by the program's CTF, as a microscope would.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reconstruct/ctf_table.hpp"
#include "reconstruct/fft_plan_cache.hpp"

namespace vell::synth {

// The CTF table comes from the program's own formula (ctf_table_plain) for the
// microscope settings given, so a generated particle carries exactly the CTF
// that an applyCTF run divides out again. The table is rebuilt only when the
// defocus changes.
class ctf_modulator {
 public:
  // `microscope` supplies n, apix, vol, Cs, ampw and bfactor (and the
  // contrast flip, which the generator leaves off).
  explicit ctf_modulator(const ctf_params& microscope);

  // image := real part of the inverse transform of CTF(u) times the transform
  // of image; n * n values, x fastest. Frequencies are centred as in the
  // program's table, so the product is a circular convolution with the CTF's
  // point-spread function.
  void apply(std::span<float> image, float defocus);

 private:
  ctf_params microscope_;
  fft_plan_cache plans_;
  std::vector<cfloat> work_;
  std::vector<float> table_;
  float table_defocus_ = -1;
  bool table_built_ = false;
};

}  // namespace vell::synth
