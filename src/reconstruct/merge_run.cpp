// The merge run: adds partial volume files into one full grid and finishes the map.
#include "reconstruct/merge_run.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/fourier_to_map.hpp"
#include "reconstruct/grid_storage.hpp"
#include "reconstruct/partial_volume_file.hpp"
#include "reconstruct/radius_limits.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/finite_check.hpp"
#include "shared/option_text.hpp"
#include "shared/output_file.hpp"
#include "shared/pool_shares.hpp"
#include "shared/same_file.hpp"
#include "shared/worker_pool.hpp"

namespace vell {
namespace {

struct merge_shape {
  std::int32_t n = 0;      // image edge, from the header's ny
  std::int32_t maxFR = 0;  // maximum Fourier radius
};

// Reads the head of one file and checks that it is complete and fits the
// shape of the first file (or, for the first file, that its shape is usable).
partial_volume_head check_partial_file(const std::string& name, const merge_shape* first,
                                       const std::string& first_name) {
  binary_file f(name, binary_file::mode::read);
  const std::int64_t length = f.size();
  partial_volume_head head = read_partial_volume_head(f);
  const std::int32_t n = head.header.ny;
  if (first == nullptr) {
    if (n < 2 || n % 2 != 0) {
      fail(name, "image edge " + std::to_string(n) +
                     " (header word ny) is not an even number of at least 2; a merge needs one");
    }
    const std::int64_t top = largest_maxFR(insertion_variant::partial, n);
    if (head.maxFR < 0 || head.maxFR > top) {
      fail(name, "maximum Fourier radius " + std::to_string(head.maxFR) + " is outside 0.." +
                     std::to_string(top) + " for image edge " + std::to_string(n));
    }
    // The full grids and one file's grids; this also bounds the file length
    // computed below.
    check_memory_for({grid_bytes(n), grid_bytes(partial_grid_edge(head.maxFR))}, name,
                     "a merge for image edge " + std::to_string(n));
  } else {
    if (head.maxFR != first->maxFR) {
      fail(name, "maximum Fourier radius " + std::to_string(head.maxFR) + " differs from " +
                     std::to_string(first->maxFR) + " in " + first_name);
    }
    if (n != first->n) {
      fail(name, "image edge " + std::to_string(n) + " differs from " + std::to_string(first->n) +
                     " in " + first_name);
    }
  }
  const std::int64_t want = partial_volume_bytes(head.maxFR);
  if (length != want) {
    fail(name, "holds " + std::to_string(length) + " bytes; a partial volume file with maximum " +
                   "Fourier radius " + std::to_string(head.maxFR) + " holds " +
                   std::to_string(want));
  }
  return head;
}

// A sum that is not a finite number would make the merged map not-a-number
// throughout after the transform; a partial run never writes one.
void check_finite_sums(std::span<const float> values, const std::string& name, const char* grid) {
  const std::size_t i = first_non_finite(values);
  if (i != values.size()) {
    fail(name, grid, " holds ", values[i], " at value ", i, ", not a finite number");
  }
}

// Refuses mismatched or incomplete files, and an output named like one of
// them, before any work is done. Returns the shape the files share.
merge_shape check_merge_inputs(const std::string& map_name, const std::vector<std::string>& names) {
  merge_shape shape;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const partial_volume_head head =
        check_partial_file(names[k], k == 0 ? nullptr : &shape, names[0]);
    if (k == 0) shape = {head.header.ny, head.maxFR};
  }
  // The map replaces a file of its name when it is complete: a partial file
  // under that name would be lost.
  for (const std::string& name : names) {
    if (same_file(map_name, name)) {
      fail(map_name, "is the same file as the partial volume file ", name,
           "; the output must be another file");
    }
  }
  return shape;
}

// Reads one partial volume file into the partial grids (overwritten whole)
// and adds their central cube [-maxFR, maxFR - 1], the only part that can
// hold samples, into the full grids; the members add one run of its planes
// each. Returns the file's header.
map_header add_partial_file(const std::string& name, const merge_shape& shape, grid_storage& full,
                            grid_storage& part, worker_pool& team, std::ostream& out) {
  const std::int64_t n = shape.n;
  const std::int32_t maxFR = shape.maxFR;
  const std::int64_t N3 = partial_grid_edge(maxFR);
  binary_file f(name, binary_file::mode::read);
  const partial_volume_head head = read_partial_volume_head(f);
  out << " Loading...." << name << '\n';
  f.read_floats(&part.fourier[0].re, 2 * part.fourier.size(), "the Fourier grid");
  f.read_floats(part.weight.data(), part.weight.size(), "the weight grid");
  check_finite_sums({&part.fourier[0].re, 2 * part.fourier.size()}, name, "the Fourier grid");
  check_finite_sums(part.weight, name, "the weight grid");
  const std::int64_t h = n / 2;
  const std::int64_t h3 = N3 / 2;
  for_each_share(team, 2 * std::int64_t{maxFR}, [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t z = first - maxFR; z < end - maxFR; ++z) {
      for (std::int64_t y = -maxFR; y < maxFR; ++y) {
        const std::int64_t full_row = (y + h) * n + (z + h) * n * n + h;
        const std::int64_t part_row = (y + h3) * N3 + (z + h3) * N3 * N3 + h3;
        for (std::int64_t x = -maxFR; x < maxFR; ++x) {
          cfloat& dst = full.fourier[static_cast<std::size_t>(full_row + x)];
          const cfloat& src = part.fourier[static_cast<std::size_t>(part_row + x)];
          dst.re = dst.re + src.re;
          dst.im = dst.im + src.im;
          full.weight[static_cast<std::size_t>(full_row + x)] +=
              part.weight[static_cast<std::size_t>(part_row + x)];
        }
      }
    }
  });
  return head.header;
}

// The divided sums (in the full grids' Fourier part) transformed back into
// the map, which is written under the last file's header when every value is
// finite. The map takes the weights' storage.
void write_merged_map(grid_storage& full, std::int32_t n, const map_header& header,
                      output_file& map, const std::string& map_name, fft_plan_cache& fft,
                      worker_pool& team, std::ostream& out) {
  out << " performing IFFT...\n";
  centred_grid_to_map(full.fourier.data(), full.weight.data(), n, fft, &team);

  out << " writing 3D map...\n";
  // Finite partial sums can still overflow single precision when added; such
  // a map is never handed over as a result.
  if (!all_finite(full.weight)) {
    fail(map_name, "not written: the map holds values that are not finite numbers (the ",
         "partial sums overflowed single precision)");
  }
  write_map_header(map, header);
  map.write_floats(full.weight.data(), full.weight.size());
  map.commit();
}

}  // namespace

void merge_partials(std::span<const std::string> args, fft_plan_cache& fft, std::ostream& out,
                    std::int32_t threads) {
  out << " merging data...\n";
  // The command line hands over a merge only with at least three arguments.
  if (args.size() < 3) fail_internal("merge_partials", "no partial volume file given");
  const std::string map_name = std::string(trim_trailing_blanks(args[0]));

  std::vector<std::string> names;
  for (std::size_t k = 2; k < args.size(); ++k) names.emplace_back(trim_trailing_blanks(args[k]));
  const merge_shape shape = check_merge_inputs(map_name, names);
  const std::int32_t n = shape.n;

  // Opened before the work, so that an unwritable name fails at once; the map
  // appears under its name only when complete.
  output_file map(map_name, output_mode::complete_only);
  worker_pool team(threads);
  // The start value 0.01 once for the whole merge; the partial grids are
  // overwritten whole by every file.
  grid_storage full = reserve_grids(n, 0.01f, map_name, &team);
  grid_storage part = reserve_grids(partial_grid_edge(shape.maxFR), 0.0f, map_name, &team);
  fft.use_threads_3d(threads);
  fft.fft3d_plan(full.fourier.data(), full.fourier.data(), n, n, n);

  map_header last_header;
  for (const std::string& name : names) {
    last_header = add_partial_file(name, shape, full, part, team, out);
  }
  divide_by_weights(full.fourier.data(), full.weight.data(), std::int64_t{n} * n * n, &team);
  grid_vector<cfloat>().swap(part.fourier);
  grid_vector<float>().swap(part.weight);
  write_merged_map(full, n, last_header, map, map_name, fft, team, out);
}

}  // namespace vell
