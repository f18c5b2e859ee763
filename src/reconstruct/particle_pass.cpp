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

// Skips the images before the first particle and returns how many. A first
// of 1 or less skips nothing: records and images stay paired, and entry i of
// the table is image i + 1 + skipped of the stack.
std::int64_t skip_to_first(binary_file& stack, std::int32_t first, std::int64_t image_bytes) {
  if (first <= 1) return 0;
  stack.skip(std::int64_t{first - 1} * image_bytes, "the images before the first particle");
  return std::int64_t{first} - 1;
}

// What a pass holds of one batch: slot i one particle's image, its CTF table
// (with applyCTF; without it one table, which the insertion never reads, is
// lent to every slot) and its rotated samples; member m of the team transforms in array m, all of
// one alignment so that the one 2D plan serves them all. A team of T members prepares T particles,
// one each, at a time.
struct batch_slots {
  std::size_t count;
  std::size_t pixels;
  std::size_t per_particle;
  bool own_tables;
  std::vector<float> images;
  std::vector<float> ctf_tables;
  std::vector<aligned_vector<cfloat>> transforms;
  std::vector<rotated_sample> samples;
  std::vector<const particle_record*> particle;

  batch_slots(std::size_t slots, std::size_t pixel_count, std::size_t samples_per_particle,
              bool applyCTF)
      : count(slots),
        pixels(pixel_count),
        per_particle(samples_per_particle),
        own_tables(applyCTF),
        images(slots * pixel_count),
        ctf_tables(applyCTF ? slots * pixel_count : pixel_count, 1.0f),
        transforms(slots, aligned_vector<cfloat>(pixel_count)),
        samples(slots * samples_per_particle),
        particle(slots) {}

  std::span<float> image(std::size_t slot) { return {images.data() + slot * pixels, pixels}; }
  std::span<float> ctf_table(std::size_t slot) {
    return {ctf_tables.data() + (own_tables ? slot : 0) * pixels, pixels};
  }
  std::span<rotated_sample> samples_of(std::size_t slot) {
    return {samples.data() + slot * per_particle, per_particle};
  }
  std::span<const rotated_sample> ready(std::size_t filled) const {
    return {samples.data(), filled * per_particle};
  }
};

// The CTF tables of a pass, made in stack order, since each build may carry
// first-peak state to the next: a particle of another group than the last
// built gets a new table, one of the same group a copy of the table built or
// copied last (unless its slot already holds it).
class ctf_table_sequence {
 public:
  explicit ctf_table_sequence(const ctf_params& p) : params_(p) {}

  void prepare(batch_slots& slots, std::size_t slot, const particle_record& p) {
    const std::span<float> table = slots.ctf_table(slot);
    if (p.ctf_group != built_group_) {
      make_ctf_table(table, ctf_defocus(p.orientation), params_, peak_);
      built_group_ = p.ctf_group;
    } else if (slot != table_slot_) {
      std::copy_n(slots.ctf_table(table_slot_).data(), slots.pixels, table.data());
    }
    table_slot_ = slot;
  }

 private:
  ctf_params params_;
  first_peak_state peak_;  // carried from one build to the next
  std::int32_t built_group_ = -100;
  std::size_t table_slot_ = 0;  // the slot whose table was built or copied last
};

// Reads the selected particles in stack order, one batch at a time:
// unselected images are passed over, a run of selected ones comes in one
// read. Each particle read is checked for non-finite pixels, gets its
// progress record and, with applyCTF, its CTF table.
class batch_reader {
 public:
  batch_reader(binary_file& stack, std::int64_t skipped, const particle_table& t,
               const run_settings& s, const particle_selection& selection, std::ostream& out)
      : stack_(stack),
        skipped_(skipped),
        entries_(t.entries),
        n_(s.box_size),
        image_bytes_(std::int64_t{s.box_size} * s.box_size * 4),
        stack_name_(s.img_name),
        selected_count_(selection.selected_count),
        apply_ctf_(s.applyCTF),
        tables_(ctf_params_of(s)),
        out_(out) {}

  // Fills slots 0.. with the next particles; returns how many, 0 at the end.
  std::size_t read(batch_slots& slots) {
    std::size_t filled = 0;
    while (filled < slots.count && next_ < entries_.size()) {
      if (!entries_[next_].selected) {
        pass_over_unselected();
        continue;
      }
      const std::size_t run = selected_run(slots.count - filled);
      stack_.read_floats(slots.images.data() + filled * slots.pixels, run * slots.pixels,
                         "a particle image");
      for (std::size_t i = 0; i < run; ++i) take(slots, filled + i, next_ + i);
      filled += run;
      next_ += run;
    }
    return filled;
  }

 private:
  void pass_over_unselected() {
    std::size_t count = 1;
    while (next_ + count < entries_.size() && !entries_[next_ + count].selected) ++count;
    stack_.skip(static_cast<std::int64_t>(count) * image_bytes_, "an unselected image");
    next_ += count;
  }

  // Selected entries from next_ on, at most `room`.
  std::size_t selected_run(std::size_t room) const {
    std::size_t run = 1;
    while (run < room && next_ + run < entries_.size() && entries_[next_ + run].selected) ++run;
    return run;
  }

  void take(batch_slots& slots, std::size_t slot, std::size_t entry) {
    const particle_record& p = entries_[entry];
    check_finite_pixels(slots.image(slot), n_, stack_name_,
                        static_cast<std::int64_t>(entry) + 1 + skipped_);
    slots.particle[slot] = &p;
    ++selected_read_;
    write_progress(out_, selected_read_, selected_count_);
    if (apply_ctf_) tables_.prepare(slots, slot, p);
  }

  binary_file& stack_;
  std::int64_t skipped_;
  const std::vector<particle_record>& entries_;
  std::int32_t n_;
  std::int64_t image_bytes_;
  const std::string& stack_name_;
  std::int32_t selected_count_;
  bool apply_ctf_;
  ctf_table_sequence tables_;
  std::ostream& out_;
  std::size_t next_ = 0;  // the entry whose image the stack reads next
  std::int32_t selected_read_ = 0;
};

// Plans the 2D transform on the first member's array. A team runs the plan as
// it stands on every member's array: plans made earlier for other arrays are
// made again for these.
void plan_image_transform(fft_plan_cache& fft, cfloat* array, std::int32_t n, std::int32_t team) {
  fft.fft2d_plan(array, array, n, n);
  if (team > 1 && !fft.fft2d_serves(array, array, n, n)) {
    fft.fft2d_release();
    fft.fft2d_plan(array, array, n, n);
  }
}

// The steps before a particle's transform, as the options ask for them.
struct image_steps {
  bool mask;
  image_mask_params mask_params;
  bool norm;

  void apply(std::span<float> image, const orientation_record& p) const {
    if (mask) mask_image(image, p.shift_x, p.shift_y, mask_params);
    if (norm) normalize_image(image, mask_params.n);
  }
};

// Each member of the team prepares the particle of its own slot: the image
// steps, the transform and the rotated samples.
void prepare_batch(worker_pool& pool, batch_slots& slots, std::size_t filled,
                   const image_steps& steps, const particle_inserter& inserter, const sym_ops& ops,
                   fft_plan_cache& fft) {
  const bool shared_plans = pool.size() > 1;
  pool.run([&](std::int32_t member) {
    const auto m = static_cast<std::size_t>(member);
    for (std::size_t slot = m; slot < filled; slot += slots.count) {
      const orientation_record& p = slots.particle[slot]->orientation;
      const std::span<float> image = slots.image(slot);
      steps.apply(image, p);
      const insertion_workspace work{slots.transforms[m], slots.ctf_table(slot), &ops, &fft,
                                     shared_plans};
      inserter.rotate_samples(image, p, work, slots.samples_of(slot));
    }
  });
}

map_header run_pass(const run_settings& s, const particle_selection& selection,
                    const particle_table& t, fft_plan_cache& fft, const fourier_grids& grids,
                    insertion_variant variant, std::ostream& out, worker_pool& pool) {
  const std::int32_t n = s.box_size;
  if (t.first != s.first && !t.entries.empty()) {
    fail_internal("particle pass", "the particle table starts at ", t.first, ", not at ", s.first);
  }
  const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

  binary_file stack(s.img_name, binary_file::mode::read);
  sym_ops ops;
  fill_driver_sym_ops(ops, s.sym_letter);
  const particle_inserter inserter(insertion_params_of(s), variant, ops, grids.edge);
  const map_header header = read_map_header(stack);
  const std::int64_t skipped = skip_to_first(stack, s.first, static_cast<std::int64_t>(pixels) * 4);

  const std::int32_t team = pool.size();
  batch_slots slots(static_cast<std::size_t>(team), pixels, inserter.sample_count(), s.applyCTF);
  slab_spreader slabs(s.nsym, grids.edge, team);

  if (variant == insertion_variant::partial) {
    out << " Particle data from " << s.first << " to " << s.last << " !\n";
  }
  plan_image_transform(fft, slots.transforms[0].data(), n, team);

  const image_steps steps{s.imgmask_on, mask_params_of(s), s.norm};
  batch_reader reader(stack, skipped, t, s, selection, out);
  while (const std::size_t filled = reader.read(slots)) {
    prepare_batch(pool, slots, filled, steps, inserter, ops, fft);
    slabs.spread(pool, inserter.kernel(), grids, slots.ready(filled));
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
