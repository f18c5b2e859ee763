// The partial reconstruction mode: one particle range's raw sums on a small grid, for a later
// merge.
#include "reconstruct/partial_driver.hpp"

#include <ostream>
#include <vector>

#include "reconstruct/grid_storage.hpp"
#include "reconstruct/partial_volume_file.hpp"
#include "reconstruct/particle_pass.hpp"
#include "shared/error.hpp"
#include "shared/finite_check.hpp"
#include "shared/output_file.hpp"

namespace vell {

void reconstruct_partial(const run_settings& s, const particle_selection& selection,
                         const particle_table& t, fft_plan_cache& fft, std::ostream& out) {
  const std::int64_t N3 = partial_grid_edge(s.maxFR);
  // Opened before hours of work, so that an unwritable name fails at once.
  output_file partial_file(s.map3d_name, output_mode::complete_only);
  // The partial sums start at 0: the merge adds its 0.01 once for all files.
  worker_pool team(s.threads);
  grid_storage g = reserve_grids(N3, 0.0f, s.map3d_name, &team);
  const fourier_grids grids{g.fourier.data(), g.weight.data(), static_cast<std::int32_t>(N3)};
  map_header header =
      insert_selected_particles(s, selection, t, fft, grids, insertion_variant::partial, out, team);

  // The empty line also ends the progress line, which has none of its own.
  out << "\n Write to map....\n" << std::flush;
  // A merge refuses sums that are not finite numbers: refused here already,
  // before the file is handed over.
  if (!all_finite({&g.fourier.data()->re, 2 * g.fourier.size()}) || !all_finite(g.weight)) {
    fail(s.map3d_name, "not written: the sums hold values that are not finite numbers (the ",
         "images or settings overflowed single precision)");
  }
  reset_map_header(header, s.box_size, s.apix);
  write_partial_volume(partial_file, header, s.maxFR, g.fourier.data(), g.weight.data());
}

}  // namespace vell
