// Spreading samples with a team of threads, each adding only to the z planes it owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "reconstruct/spread_kernel.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// Each member owns a slab of planes, fixed for one call and sized from a
// survey of the samples so that the slabs hold about equal numbers of
// neighbours. The samples then go through in blocks: every member locates
// the cells of its share of a block into one list per slab they touch, and
// every member applies the lists of its slab from all shares in sample
// order. A ring of block buffers lets members run a few blocks apart. Every grid element
// therefore receives exactly the additions of a one-thread spread, in the same
// order, whatever the team size.
class slab_spreader {
 public:
  // For `members` threads on grids of edge `edge` (at most 32767) with
  // kernels of at most nsym operators. Reserves the team's cell lists.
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
  // A counter on a cache line of its own: members raise it one by one.
  struct counter {
    alignas(64) std::atomic<std::int64_t> value{0};
  };
  struct ring_slot {
    std::vector<located_cells> lists;  // share s's cells for slab d at s * members + d
    counter located;                   // shares of the slot's block located
    counter applied;                   // members done applying it
  };

  // The steps of one member's part of spread(), in the order it takes them.
  // Its slab, from a survey of the samples all members share (one barrier);
  // with one member, every plane.
  plane_range choose_slab(worker_pool& pool, const spread_kernel& kernel,
                          std::span<const rotated_sample> samples, std::int32_t member);
  // Its share of block b into the block's ring slot, one list per slab.
  void locate_block(worker_pool& pool, const spread_kernel& kernel,
                    std::span<const rotated_sample> samples, std::int32_t member, std::int64_t b);
  // The lists of every share of block b that fall on its slab.
  void apply_block(worker_pool& pool, const spread_kernel& kernel, const fourier_grids& grids,
                   std::span<const rotated_sample> samples, std::int32_t member, std::int64_t b,
                   plane_range slab);

  std::int32_t nsym_;
  std::int32_t edge_;
  std::int32_t members_;
  std::int64_t block_samples_;
  std::vector<ring_slot> ring_;
  std::vector<std::vector<std::int64_t>> survey_;  // per member: planes of its surveyed samples
  std::vector<std::vector<std::int32_t>> owner_;   // per member: its copy of the plane owners
};

}  // namespace vell
