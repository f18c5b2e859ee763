// One forward pass over the image stack that inserts every selected particle: the drivers' shared
// loop.
#include "reconstruct/particle_pass.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>  // malloc_trim
#endif

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/slab_spreader.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/finite_check.hpp"
#include "shared/sym_ops.hpp"
#include "shared/worker_pool.hpp"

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

namespace {

// One pixel that is not a finite number spreads through the particle's
// transform into every grid element it reaches, and from there through the
// whole map: the image is refused as it is read, before it is used.
void check_finite_pixels(std::span<const float> image, std::int32_t n, const std::string& stack,
                         std::int64_t image_no) {
  const std::size_t i = first_non_finite(image);
  if (i == image.size()) return;
  const auto row = static_cast<std::size_t>(n);
  fail(stack, "image ", image_no, " holds ", image[i], " at pixel (", i % row, ", ", i / row,
       "), not a finite number");
}

map_header run_pass(const run_settings& s, const particle_selection& selection,
                    const particle_table& t, fft_plan_cache& fft, const fourier_grids& grids,
                    insertion_variant variant, std::ostream& out, worker_pool& pool) {
  const std::int32_t n = s.box_size;
  if (t.first != s.first && !t.entries.empty()) {
    fail_internal("particle pass", "the particle table starts at ", t.first, ", not at ", s.first);
  }
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const auto image_bytes = static_cast<std::int64_t>(pixels) * 4;

  binary_file stack(s.img_name, binary_file::mode::read);
  sym_ops ops;
  fill_driver_sym_ops(ops, s.sym_letter);
  const particle_inserter inserter(insertion_params_of(s), variant, ops, grids.edge);
  const map_header header = read_map_header(stack);
  // A first of 1 or less skips nothing: records and images stay paired, and
  // entry i of the table is image i + 1 + skipped of the stack.
  const std::int64_t skipped = s.first > 1 ? std::int64_t{s.first} - 1 : 0;
  if (s.first > 1) {
    stack.skip(std::int64_t{s.first - 1} * image_bytes, "the images before the first particle");
  }

  // One particle per thread is prepared at a time: its image, its CTF table
  // and its rotated samples; every thread has its own transform array, all
  // of one alignment so that the one 2D plan serves them all.
  const std::int32_t team = pool.size();
  const auto slots = static_cast<std::size_t>(team);
  const std::size_t per_particle = inserter.sample_count();
  std::vector<float> images(slots * pixels);
  std::vector<float> ctf_tables(s.applyCTF ? slots * pixels : pixels, 1.0f);
  std::vector<aligned_vector<cfloat>> transforms(slots, aligned_vector<cfloat>(pixels));
  std::vector<rotated_sample> samples(slots * per_particle);
  std::vector<const particle_record*> slot_particle(slots);
  slab_spreader slabs(s.nsym, grids.edge, team);

  if (variant == insertion_variant::partial) {
    out << " Particle data from " << s.first << " to " << s.last << " !\n";
  }
  fft.fft2d_plan(transforms[0].data(), transforms[0].data(), n, n);
  // A team runs the plan as it stands on every member's array: plans made
  // earlier for other arrays are made again for these.
  if (team > 1 && !fft.fft2d_serves(transforms[0].data(), transforms[0].data(), n, n)) {
    fft.fft2d_release();
    fft.fft2d_plan(transforms[0].data(), transforms[0].data(), n, n);
  }

  const ctf_params ctf = ctf_params_of(s);
  first_peak_state peak;  // carried from one table build to the next
  const image_mask_params mask = mask_params_of(s);
  std::int32_t selected_read = 0;
  std::int32_t built_group = -100;
  std::size_t table_slot = 0;  // the slot whose table was built or copied last
  std::size_t next = 0;
  while (true) {
    // Read the next particles in stack order: unselected images are passed
    // over, a run of selected ones comes in one read.
    std::size_t filled = 0;
    while (filled < slots && next < t.entries.size()) {
      if (!t.entries[next].selected) {
        std::size_t skipped = 1;
        while (next + skipped < t.entries.size() && !t.entries[next + skipped].selected) {
          ++skipped;
        }
        stack.skip(static_cast<std::int64_t>(skipped) * image_bytes, "an unselected image");
        next += skipped;
        continue;
      }
      std::size_t run = 1;
      while (filled + run < slots && next + run < t.entries.size() &&
             t.entries[next + run].selected) {
        ++run;
      }
      stack.read_floats(images.data() + filled * pixels, run * pixels, "a particle image");
      for (std::size_t i = 0; i < run; ++i) {
        const particle_record& p = t.entries[next + i];
        const std::size_t slot = filled + i;
        check_finite_pixels(std::span(images.data() + slot * pixels, pixels), n, s.img_name,
                            static_cast<std::int64_t>(next + i) + 1 + skipped);
        slot_particle[slot] = &p;
        ++selected_read;
        write_progress(out, selected_read, selection.selected_count);
        if (s.applyCTF) {
          // The tables are built in stack order: each build may carry
          // first-peak state to the next.
          float* table = ctf_tables.data() + slot * pixels;
          if (p.ctf_group != built_group) {
            make_ctf_table(std::span(table, pixels), ctf_defocus(p.orientation), ctf, peak);
            built_group = p.ctf_group;
          } else if (slot != table_slot) {
            std::copy_n(ctf_tables.data() + table_slot * pixels, pixels, table);
          }
          table_slot = slot;
        }
      }
      filled += run;
      next += run;
    }
    if (filled == 0) break;

    pool.run([&](std::int32_t member) {
      const auto m = static_cast<std::size_t>(member);
      for (std::size_t slot = m; slot < filled; slot += slots) {
        const orientation_record& p = slot_particle[slot]->orientation;
        std::span<float> image(images.data() + slot * pixels, pixels);
        if (s.imgmask_on) mask_image(image, p.shift_x, p.shift_y, mask);
        if (s.norm) normalize_image(image, n);
        const std::size_t table = s.applyCTF ? slot : 0;
        const insertion_workspace work{transforms[m],
                                       std::span(ctf_tables.data() + table * pixels, pixels), &ops,
                                       &fft, team > 1};
        inserter.rotate_samples(image, p, work,
                                std::span(samples.data() + slot * per_particle, per_particle));
      }
    });
    const std::span<const rotated_sample> ready(samples.data(), filled * per_particle);
    slabs.spread(pool, inserter.kernel(), grids, ready);
  }
  stack.close();
  return header;
}

}  // namespace

map_header insert_selected_particles(const run_settings& s, const particle_selection& selection,
                                     const particle_table& t, fft_plan_cache& fft,
                                     const fourier_grids& grids, insertion_variant variant,
                                     std::ostream& out, worker_pool& team) {
  const map_header header = run_pass(s, selection, t, fft, grids, variant, out, team);
#ifdef __GLIBC__
  // The pass's many small buffers go back to the system before the 3D
  // transform, whose own buffers would otherwise come on top of them.
  malloc_trim(0);
#endif
  return header;
}

}  // namespace vell
