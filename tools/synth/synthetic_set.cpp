// A synthetic data set: phantom, particle images at known orientations, orientation file.
#include "synth/synthetic_set.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <span>

#include "reconstruct/particle_pass.hpp"
#include "reconstruct/run_settings.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"
#include "synth/ctf_modulation.hpp"
#include "synth/random_source.hpp"

namespace vell::synth {

namespace {

// The value a reader gets back from the fixed form's 4 decimals.
float round4(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return std::strtof(text, nullptr);
}

struct angles {
  double theta, phi, psi;
};

// Uniform over rotations: cos(theta) uniform in [-1, 1], phi and psi uniform.
angles random_angles(random_source& rng) {
  return {std::acos(2 * rng.uniform() - 1) * 180 / std::numbers::pi, 360 * rng.uniform(),
          360 * rng.uniform()};
}

void add_noise(std::span<float> image, double fraction, random_source& rng) {
  double sum2 = 0;
  for (float v : image) sum2 += static_cast<double>(v) * v;
  double sd = fraction * std::sqrt(sum2 / static_cast<double>(image.size()));
  for (float& v : image) v = static_cast<float>(v + sd * rng.gaussian());
}

void check_settings(const set_settings& s) {
  if (s.n < 4 || s.n % 2 != 0) fail("n", "the box edge must be even and at least 4");
  if (s.count < 1) fail("count", "at least one particle is needed");
  if (s.group_size < 1) fail("group", "a defocus group needs at least one particle");
  if (s.max_shift < 0) fail("shifts", "the largest shift cannot be negative");
  if (s.noise < 0) fail("noise", "the noise level cannot be negative");
  if (!(s.apix > 0)) fail("apix", "the pixel size must be above 0");
  if (s.junk_fraction < 0 || s.junk_fraction > 1) fail("junk", "the fraction must lie in 0..1");
}

}  // namespace

synthetic_set make_synthetic_set(const set_settings& s) {
  check_settings(s);
  synthetic_set set;
  set.ph = make_phantom(s.n, s.sym_letter, s.seed);
  // The particles draw from their own stream, so the phantom of a seed does
  // not depend on the particle settings.
  random_source rng(s.seed ^ 0x9e3779b9u);
  // Noise has a stream of its own too: the same seed gives the same particles
  // at every noise level.
  random_source noise_rng(s.seed ^ 0x85ebca6bu);

  const std::size_t pixels = static_cast<std::size_t>(s.n) * static_cast<std::size_t>(s.n);
  set.images.assign(pixels * static_cast<std::size_t>(s.count), 0.0f);
  set.records.resize(static_cast<std::size_t>(s.count));

  std::optional<ctf_modulator> ctf;
  if (s.ctf) {
    run_settings microscope;  // quorvex's defaults for vol, Cs, ampw, bfactor
    microscope.box_size = s.n;
    microscope.pixel_count = s.n * s.n;
    microscope.apix = s.apix;
    ctf.emplace(ctf_params_of(microscope));
  }

  float defocus1 = 0, defocus2 = 0, astig = 0;
  for (std::int32_t i = 0; i < s.count; ++i) {
    const std::int32_t group = i / s.group_size;
    if (i % s.group_size == 0) {
      // A new triple for every run of group_size particles; every other group
      // is astigmatic, so both ways of taking the defocus are exercised.
      float d1 = round4(std::floor(100 * (1.0 + 2.0 * rng.uniform())) / 100);
      if (i > 0 && d1 == defocus1) d1 = round4(d1 + 0.01);
      defocus1 = d1;
      defocus2 = group % 2 == 1 ? round4(d1 + 0.06) : 0.0f;
      astig = round4(std::floor(1800 * rng.uniform()) / 10);
    }
    orientation_record& r = set.records[static_cast<std::size_t>(i)];
    const angles a = random_angles(rng);
    r.particle_no = i + 1;
    r.theta = round4(a.theta);
    r.phi = round4(a.phi);
    r.psi = round4(a.psi);
    r.shift_x = round4(s.max_shift * (2 * rng.uniform() - 1));
    r.shift_y = round4(s.max_shift * (2 * rng.uniform() - 1));
    const bool junk = rng.uniform() < s.junk_fraction;
    r.cc = round4(junk ? 0.02 + 0.1 * rng.uniform() : 0.45 + 0.1 * rng.uniform());
    r.aux_no = group + 1;
    r.defocus1 = defocus1;
    r.defocus2 = defocus2;
    r.astig_angle = astig;

    std::span<float> image(set.images.data() + pixels * static_cast<std::size_t>(i), pixels);
    const angles seen = junk ? random_angles(rng) : angles{r.theta, r.phi, r.psi};
    project(set.ph, seen.theta, seen.phi, seen.psi, r.shift_x, r.shift_y, image);
    if (ctf) {
      ctf->apply(image, ctf_defocus(r));  // the defocus the program's tables use
    } else {
      for (float& v : image) v = -v;
    }
    if (s.noise > 0) add_noise(image, s.noise, noise_rng);
  }
  return set;
}

set_files set_file_names(const std::string& prefix) {
  return {prefix + "_phantom.map", prefix + "_stack.mrcs", prefix + ".ort"};
}

set_files write_synthetic_set(const std::string& prefix, const synthetic_set& set,
                              const set_settings& s) {
  const set_files names = set_file_names(prefix);
  {
    map_header h;
    reset_map_header(h, s.n, s.apix);
    const std::vector<float> map = sample_map(set.ph);
    binary_file f(names.phantom_map, binary_file::mode::write);
    write_map_header(f, h);
    f.write_floats(map.data(), map.size());
    f.close();
  }
  {
    map_header h;
    reset_map_header(h, s.n, s.apix);
    h.nz = s.count;
    binary_file f(names.stack, binary_file::mode::write);
    write_map_header(f, h);
    f.write_floats(set.images.data(), set.images.size());
    f.close();
  }
  {
    std::string text;
    for (const orientation_record& r : set.records) text += format_orientation_record(r) + "\n";
    binary_file f(names.orientations, binary_file::mode::write);
    f.write_exact(text.data(), text.size());
    f.close();
  }
  return names;
}

}  // namespace vell::synth
