// The normal reconstruction mode: every selected particle into full-size grids, then the map.
#include "reconstruct/normal_driver.hpp"

#include <ostream>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/fourier_to_map.hpp"
#include "reconstruct/grid_storage.hpp"
#include "reconstruct/particle_pass.hpp"
#include "shared/error.hpp"
#include "shared/finite_check.hpp"
#include "shared/output_file.hpp"

namespace vell {

void reconstruct_full(const run_settings& s, const particle_selection& selection,
                      const particle_table& t, fft_plan_cache& fft, std::ostream& out) {
  const std::int32_t n = s.box_size;
  // Opened before hours of work, so that an unwritable name fails at once;
  // the map appears under its name only when complete.
  output_file map_file(s.map3d_name, output_mode::complete_only);
  // The starting weight 0.01 keeps the division finite where no sample lands.
  worker_pool team(s.threads);
  grid_storage g = reserve_grids(n, 0.01f, s.map3d_name, &team);
  const fourier_grids grids{g.fourier.data(), g.weight.data(), n};
  fft.use_threads_3d(s.threads);
  fft.fft3d_plan(g.fourier.data(), g.fourier.data(), n, n, n);
  map_header header =
      insert_selected_particles(s, selection, t, fft, grids, insertion_variant::normal, out, team);

  // Samples divided by their weights; untouched elements keep 0 / 0.01 = 0.
  divide_by_weights(g.fourier.data(), g.weight.data(), static_cast<std::int64_t>(g.fourier.size()),
                    &team);

  // The empty line also ends the progress line, which has none of its own.
  out << "\n perform IFFT ...\n" << std::flush;

  // The map takes the weights' storage.
  centred_grid_to_map(g.fourier.data(), g.weight.data(), n, fft, &team);
  decltype(g.fourier)().swap(g.fourier);

  // Finite images and settings can still overflow single precision somewhere
  // on the way; such a map is never handed over as a result.
  if (!all_finite(g.weight)) {
    fail(s.map3d_name, "not written: the map holds values that are not finite numbers (the ",
         "images or settings overflowed single precision)");
  }
  reset_map_header(header, n, s.apix);
  write_map_header(map_file, header);
  map_file.write_floats(g.weight.data(), g.weight.size());
  map_file.commit();
}

}  // namespace vell
