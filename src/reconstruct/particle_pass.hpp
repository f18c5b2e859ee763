// One forward pass over the image stack that inserts every selected particle: the drivers' shared
// loop.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "reconstruct/ctf_table.hpp"
#include "reconstruct/image_prep.hpp"
#include "reconstruct/insertion.hpp"
#include "reconstruct/orientation_readers.hpp"
#include "reconstruct/run_settings.hpp"
#include "shared/map_header.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

class fft_plan_cache;

// Opens the stack, reads its header, skips to image `first`, plans the 2D
// transform and then, for the entries first..last in stack order, skips an
// unselected image or reads, masks, normalises and inserts a selected one,
// rebuilding the CTF table whenever the CTF group changes. Writes a progress
// record per selected particle, counting against the selection's
// selected_count. The partial variant also announces its range.
// Returns the stack's header as read, which the drivers rebuild for output.
// The team's members each prepare one particle at a time and share the
// spreading of every batch (see slab_spreader); the grids end the same for
// any team size.
map_header insert_selected_particles(const run_settings& s, const particle_selection& selection,
                                     const particle_table& t, fft_plan_cache& fft,
                                     const fourier_grids& grids, insertion_variant variant,
                                     std::ostream& out, worker_pool& team);

// The kernels' parameters as a run's settings give them: the one place where
// the options map to each kernel's values.
inline image_mask_params mask_params_of(const run_settings& s) {
  return {.n = s.box_size, .radius = s.imgmask};
}
inline ctf_params ctf_params_of(const run_settings& s) {
  return {.n = s.box_size,
          .apix = s.apix,
          .vol = s.vol,
          .Cs = s.Cs,
          .ampw = s.ampw,
          .bfactor = s.bfactor,
          .firstpeak = s.firstpeak,
          .firstpeak_y1 = s.firstpeak_y1,
          .contrast_flip = s.contrast_flip};
}
inline insertion_params insertion_params_of(const run_settings& s) {
  return {.n = s.box_size,
          .maxFR = s.maxFR,
          .applyCTF = s.applyCTF,
          .nsym = s.nsym,
          .wf = {.wfun = s.wfun, .ridgeLen = s.ridgeLen, .param = s.wfun_param}};
}

// The defocus a particle's CTF table is built for: the mean of the two values
// when defocus2 is above 0.001, else defocus1.
float ctf_defocus(const orientation_record& p);

// The progress record for the t-th of `selected` particles: a carriage
// return, 8 blanks, the percentage in 6 characters with 2 decimals and "%",
// with no line end so that each record overwrites the last on a console.
void write_progress(std::ostream& out, std::int32_t t, std::int32_t selected);

}  // namespace vell
