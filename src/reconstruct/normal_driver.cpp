// The normal reconstruction mode: every selected particle into full-size grids, then the map.
#include "reconstruct/normal_driver.hpp"

#include <cstdio>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "reconstruct/ctf_table.hpp"
#include "reconstruct/fourier_to_map.hpp"
#include "reconstruct/image_prep.hpp"
#include "reconstruct/insertion.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"
#include "shared/output_file.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

float ctf_defocus(const particle_record& p) {
  return p.defocus2 > 0.001f ? (p.defocus1 + p.defocus2) * 0.5f : p.defocus1;
}

void write_progress(std::ostream& out, std::int32_t t, std::int32_t selected) {
  const float percent = static_cast<float>(t) / static_cast<float>(selected) * 100.0f;
  char field[64];
  std::snprintf(field, sizeof field, "%6.2f", static_cast<double>(percent));
  out << "\r        " << field << '%' << std::flush;
}

namespace {

// The full-size grids of one run, reserved up front so that a size the
// machine cannot hold ends the run before any image is read.
struct full_grids {
  std::vector<cfloat> fourier;
  std::vector<float> weight;
};

full_grids reserve_grids(std::int32_t n, const std::string& map_name) {
  const auto count =
      static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  try {
    full_grids g;
    g.fourier.assign(count, cfloat{0.0f, 0.0f});
    g.weight.assign(count, 0.01f);
    return g;
  } catch (const std::bad_alloc&) {
    fail(map_name, "cannot reserve the " + std::to_string(count * 12) +
                       " bytes of the Fourier grids of edge " + std::to_string(n));
  }
}

}  // namespace

void reconstruct_full(run_settings& s, const particle_table& t, fft_plan_cache& fft,
                      std::ostream& out) {
  const std::int32_t n = s.box_size;
  check_insertion_limits(s, insertion_variant::normal, n);
  if (s.first < 1) fail("first", std::to_string(s.first) + " is below 1");
  if (t.first != s.first && !t.entries.empty()) {
    fail("first", "the particle table starts at " + std::to_string(t.first) + ", not at " +
                      std::to_string(s.first));
  }
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const auto image_bytes = static_cast<std::int64_t>(pixels) * 4;

  full_grids g = reserve_grids(n, s.map3d_name);
  std::vector<float> image(pixels);
  std::vector<float> ctf_table(pixels, 1.0f);

  binary_file stack(s.img_name, binary_file::mode::read);
  sym_ops ops;
  fill_driver_sym_ops(ops, s.sym_letter);
  map_header header = read_map_header(stack);
  stack.skip(std::int64_t{s.first - 1} * image_bytes, "the images before the first particle");

  std::vector<cfloat> image_transform(pixels);
  fft.fft2d_plan(image_transform.data(), image_transform.data(), n, n);
  fft.fft3d_plan(g.fourier.data(), g.fourier.data(), n, n, n);

  const fourier_grids grids{g.fourier.data(), g.weight.data(), n};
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
    if (s.imgmask_on) mask_image(image, p.shift_x, p.shift_y, s);
    if (s.norm) normalize_image(image, s);
    if (s.applyCTF && p.ctf_group != built_group) {
      make_ctf_table(ctf_table, ctf_defocus(p), s);
      built_group = p.ctf_group;
    }
    insert_particle(image, p, grids, insertion_variant::normal, work, s);
  }

  // Samples divided by their weights; untouched elements keep 0 / 0.01 = 0.
  const auto count = static_cast<std::int64_t>(g.fourier.size());
  divide_by_weights(g.fourier.data(), g.weight.data(), count);
  std::vector<cfloat>().swap(image_transform);

  // The empty line also ends the progress line, which has none of its own.
  out << "\n perform IFFT ...\n" << std::flush;

  // The map takes the weights' storage.
  centred_grid_to_map(g.fourier.data(), g.weight.data(), n, fft);
  std::vector<cfloat>().swap(g.fourier);

  reset_map_header(header, n, s.apix);
  output_file map_file(s.map3d_name);
  write_map_header(map_file.file(), header);
  map_file.file().write_floats(g.weight.data(), g.weight.size());
  map_file.commit();
  stack.close();
}

}  // namespace vell
