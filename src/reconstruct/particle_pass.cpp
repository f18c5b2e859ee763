// One forward pass over the image stack that inserts every selected particle: the drivers' shared
// loop.
#include "reconstruct/particle_pass.hpp"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "reconstruct/ctf_table.hpp"
#include "reconstruct/image_prep.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

float ctf_defocus(const orientation_record& p) {
  return p.defocus2 > 0.001f ? (p.defocus1 + p.defocus2) * 0.5f : p.defocus1;
}

void write_progress(std::ostream& out, std::int32_t t, std::int32_t selected) {
  const float percent = static_cast<float>(t) / static_cast<float>(selected) * 100.0f;
  char field[64];
  std::snprintf(field, sizeof field, "%6.2f", static_cast<double>(percent));
  out << "\r        " << field << '%' << std::flush;
}

map_header insert_selected_particles(run_settings& s, const particle_table& t, fft_plan_cache& fft,
                                     const fourier_grids& grids, insertion_variant variant,
                                     std::ostream& out) {
  const std::int32_t n = s.box_size;
  if (t.first != s.first && !t.entries.empty()) {
    fail("first", "the particle table starts at " + std::to_string(t.first) + ", not at " +
                      std::to_string(s.first));
  }
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const auto image_bytes = static_cast<std::int64_t>(pixels) * 4;

  std::vector<float> image(pixels);
  std::vector<float> ctf_table(pixels, 1.0f);
  binary_file stack(s.img_name, binary_file::mode::read);
  sym_ops ops;
  fill_driver_sym_ops(ops, s.sym_letter);
  const map_header header = read_map_header(stack);
  // A first of 1 or less skips nothing: records and images stay paired.
  if (s.first > 1) {
    stack.skip(std::int64_t{s.first - 1} * image_bytes, "the images before the first particle");
  }
  std::vector<cfloat> image_transform(pixels);
  if (variant == insertion_variant::partial) {
    out << " Particle data from " << s.first << " to " << s.last << " !\n";
  }
  fft.fft2d_plan(image_transform.data(), image_transform.data(), n, n);

  const insertion_workspace work{image_transform, ctf_table, &ops, &fft};
  std::int32_t selected_read = 0;
  std::int32_t built_group = -100;
  for (const particle_record& p : t.entries) {
    if (!p.selected) {
      stack.skip(image_bytes, "an unselected image");
      continue;
    }
    stack.read_floats(image.data(), pixels, "a particle image");
    ++selected_read;
    write_progress(out, selected_read, s.selected_count);
    if (s.imgmask_on) mask_image(image, p.orientation.shift_x, p.orientation.shift_y, s);
    if (s.norm) normalize_image(image, s);
    if (s.applyCTF && p.ctf_group != built_group) {
      make_ctf_table(ctf_table, ctf_defocus(p.orientation), s);
      built_group = p.ctf_group;
    }
    insert_particle(image, p.orientation, grids, variant, work, s);
  }
  stack.close();
  return header;
}

}  // namespace vell
