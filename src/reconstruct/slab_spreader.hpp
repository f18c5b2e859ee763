// Spreading samples with a team of threads, each adding only to the z planes it owns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "reconstruct/spread_kernel.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// The samples go through in blocks. For each block every member first
// locates the cells of its share of the samples; then each member takes a
// slab of planes (slabs sized so that each holds about the same number of
// neighbours) and applies every member's cells in sample order, keeping only
// what lands in its slab. Every grid element therefore receives exactly the
// additions of a one-thread spread, in the same order, whatever the team size.
class slab_spreader {
 public:
  // For `members` threads on grids of edge `edge` (at most 32767) with
  // kernels of nsym operators. Reserves the team's cell lists.
  slab_spreader(std::int32_t nsym, std::int32_t edge, std::int32_t members);

  // kernel.spread(grids, samples, all planes), run by every member of `pool`
  // (which must have `members` members). With one member the blocks are
  // located and applied in turn, which keeps the grid rows of a block's
  // cells in the fetch ahead of their additions.
  void spread(worker_pool& pool, const spread_kernel& kernel, const fourier_grids& grids,
              std::span<const rotated_sample> samples);

  // The slab of `member` for cells counted per plane: planes [first, end)
  // with about an equal share of neighbours (half of a cell's on its plane,
  // half on the next); the slabs of members 0..members-1 tile 0..edge.
  static plane_range slab_of(std::span<const std::int64_t> plane_counts, std::int32_t member,
                             std::int32_t members);

 private:
  std::int32_t nsym_;
  std::int32_t edge_;
  std::int32_t members_;
  std::int64_t block_samples_;
  // Two blocks' lists per member: one being applied while the next is located.
  std::array<std::vector<located_cells>, 2> lists_;
  std::vector<std::vector<std::int64_t>> totals_;  // per member: the block's cells per plane
};

}  // namespace vell
