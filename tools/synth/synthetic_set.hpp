// A synthetic data set: phantom, particle images at known orientations, orientation file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/orientation_record.hpp"
#include "synth/phantom.hpp"

namespace vell::synth {

struct set_settings {
  std::int32_t n = 64;       // box edge
  std::int32_t count = 300;  // particles
  char sym_letter = '\0';    // 'I': icosahedral phantom; anything else: asymmetric
  double max_shift = 0;      // centre shifts uniform in [-max_shift, max_shift] pixels
  bool ctf = false;          // modulate the images with the CTF of their defocus
  double noise = 0;          // noise sd as a fraction of each clean image's rms
  std::uint32_t seed = 7;
  float apix = 2.392f;           // angstrom; CTF and headers
  std::int32_t group_size = 20;  // consecutive particles sharing one defocus
  double junk_fraction = 0.05;   // particles with a low cc and a wrong image
};

struct synthetic_set {
  phantom ph;
  // As written to the orientation file: every real is already rounded to the
  // 4 decimals of the fixed form, so the images match what a reader gets back.
  std::vector<orientation_record> records;
  std::vector<float> images;  // count images of n * n, x fastest
};

// Builds the whole set in memory. Each particle has a random orientation
// (uniform over rotations), a shift, a cc around 0.5 and a defocus shared by
// its group. A junk particle (cc below 0.15) shows the phantom in an unrelated
// orientation, so a run that used it would be the worse for it. Without CTF a
// particle's image is the negated projection; with CTF it is the projection
// multiplied in Fourier space by the CTF of its defocus (the mean of
// defocus1 and defocus2 when defocus2 is above 0.001, as the program takes it).
synthetic_set make_synthetic_set(const set_settings& s);

struct set_files {
  std::string phantom_map;   // prefix_phantom.map
  std::string stack;         // prefix_stack.mrcs
  std::string orientations;  // prefix.ort
};
set_files set_file_names(const std::string& prefix);

// Writes the phantom's sampled map, the image stack and the orientation file.
set_files write_synthetic_set(const std::string& prefix, const synthetic_set& set,
                              const set_settings& s);

}  // namespace vell::synth
