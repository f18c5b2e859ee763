// The map tool's processing mode: read the map, run the chosen steps in their fixed order, write
// it.
#include "maptool/process_map.hpp"

#include <string>
#include <vector>

#include "maptool/clip_map.hpp"
#include "maptool/fourier_filters.hpp"
#include "maptool/hard_mask.hpp"
#include "maptool/normalize_map.hpp"
#include "maptool/shrink_map.hpp"
#include "maptool/soft_mask.hpp"
#include "maptool/symmetrize_map.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/finite_check.hpp"
#include "shared/list_output.hpp"
#include "shared/map_file.hpp"
#include "shared/map_header.hpp"
#include "shared/output_file.hpp"
#include "shared/pool_shares.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

namespace {

// The steps a run selects, named for the message that refuses a map they
// turned non-finite.
void note_step(std::string& steps, const char* name) {
  if (!steps.empty()) steps += ", ";
  steps += name;
}

// The Fourier filters were checked up front against the transform's lengths;
// a refusal here would leave the map half transformed.
void check_transformed(fft_result r, const mapvell_settings& s, const char* step) {
  if (r == fft_result::refused) {
    fail(s.input_name, step, ": the transform cannot take the map edge ", s.box_size);
  }
}

// Runs the selected steps on the map in place; returns their names.
std::string run_steps(std::vector<float>& map, map_header& header, const mapvell_settings& s,
                      worker_pool& pool) {
  const std::int64_t n = s.box_size;
  std::string steps;
  if (s.apix_given) reset_map_header(header, s.box_size, s.apix);
  if (s.mult_given) {
    note_step(steps, "mult");
    for_each_share(pool, static_cast<std::int64_t>(map.size()),
                   [&](std::int64_t begin, std::int64_t end) {
                     float* v = map.data();
                     for (std::int64_t j = begin; j < end; ++j) v[j] = v[j] * s.mult;
                   });
  }
  // The B-factor step applies the same Gaussian, so it is never applied twice.
  if (s.lp_given && !s.Bfactor_given) {
    note_step(steps, "lp");
    check_transformed(lowpass_map(map, n, s.lp, pool), s, "lp");
  }
  if (s.softmask == 'y') {
    note_step(steps, "softmask");
    soft_mask(map, n, {s.imask, s.mask}, pool);
  } else if (s.mask_given) {
    note_step(steps, "mask");
    hard_mask(map, n, {s.imask, s.mask}, pool);
  }
  if (s.sym_given) {
    note_step(steps, "sym");
    symmetrize_map(map, n, s.sym_letter, pool);
  }
  if (s.Bfactor_given) {
    note_step(steps, "Bfactor");
    check_transformed(apply_bfactor(map, n, {s.lp, s.apix, s.Bfactor}, pool), s, "Bfactor");
  }
  if (s.norm == 'y') {
    note_step(steps, "norm");
    normalize_map(map, n, pool);
  }
  return steps;
}

void write_cube(output_file& f, const map_header& h, const std::vector<float>& values) {
  write_map_header(f, h);
  f.write_floats(values.data(), values.size());
}

}  // namespace

void process_map(const mapvell_settings& s, std::ostream& out) {
  binary_file in(s.input_name, binary_file::mode::read);
  // Before the input's data are read: a name that cannot be written fails
  // before any work, and a new output exists (empty) from here on.
  output_file result(s.output_name, output_mode::open_now);

  map_header header = read_map_header(in);
  std::vector<float> map;
  read_map_values(in, s.box_size, map);
  in.close();

  worker_pool pool(s.threads);
  const bool input_finite = all_finite(map);
  const std::string steps = run_steps(map, header, s, pool);
  if (input_finite && !all_finite(map)) {
    fail(s.output_name, "not written: the map holds values that are not finite numbers after ",
         steps);
  }

  if (s.clip_given) {
    out << " clip= " << s.clip << '\n';
    const map_header h = clip_header(header, s.clip);
    const std::vector<float> clipped = clip_map(map, s.box_size, s.clip);
    map = std::vector<float>();  // the map is done with; the output cube alone remains
    write_cube(result, h, clipped);
  } else if (s.shrink_given) {
    const std::vector<float> shrunk = shrink_map(map, s.box_size, s.shrink, pool);
    map = std::vector<float>();
    write_cube(result, shrink_header(header, s.shrunk_size, s.shrink), shrunk);
  } else {
    write_cube(result, header, map);
  }
  result.commit();
}

}  // namespace vell
