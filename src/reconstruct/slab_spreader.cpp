// Spreading samples with a team of threads, each adding only to the z planes it owns.
#include "reconstruct/slab_spreader.hpp"

#include <algorithm>
#include <string>

#include "shared/error.hpp"

namespace vell {

namespace {

// Operator cells per block: enough work to outweigh a barrier, few enough
// that a block's lists stay in the shared cache.
constexpr std::int64_t cells_per_block = 65536;

void clear(located_cells& list) {
  list.count = 0;
  std::fill(list.plane_counts.begin(), list.plane_counts.end(), 0);
}

}  // namespace

slab_spreader::slab_spreader(std::int32_t nsym, std::int32_t edge, std::int32_t members)
    : nsym_(std::max(1, nsym)),
      edge_(edge),
      members_(members < 1 ? 1 : members),
      block_samples_(std::max<std::int64_t>(1, cells_per_block / std::max(1, nsym))) {
  if (edge < 1 || edge > 32767) {
    fail("insert_particle", "grid edge " + std::to_string(edge) + " is outside 1..32767");
  }
  // A member's share of a block is at most ceil(block / members) samples,
  // each with at most nsym cells: the lists never grow past this.
  const auto share = static_cast<std::size_t>((block_samples_ + members_ - 1) / members_);
  const auto capacity = share * static_cast<std::size_t>(std::max(1, nsym));
  for (std::vector<located_cells>& lists : lists_) {
    lists.resize(static_cast<std::size_t>(members_));
    for (located_cells& list : lists) {
      list.cells.resize(capacity);
      list.planes.resize(capacity);
      list.plane_counts.assign(static_cast<std::size_t>(edge), 0);
    }
  }
  totals_.assign(static_cast<std::size_t>(members_),
                 std::vector<std::int64_t>(static_cast<std::size_t>(edge), 0));
}

plane_range slab_spreader::slab_of(std::span<const std::int64_t> plane_counts, std::int32_t member,
                                   std::int32_t members) {
  const auto edge = static_cast<std::int64_t>(plane_counts.size());
  // Plane p holds the lower neighbours of its own cells and the upper
  // neighbours of the cells of plane p - 1.
  std::int64_t total = 0;
  for (const std::int64_t c : plane_counts) total += 2 * c;
  // Member m starts at the first plane before which at least m/members of
  // the work lies.
  auto start = [&](std::int32_t m) -> std::int64_t {
    if (m <= 0) return 0;
    if (m >= members) return edge;
    const std::int64_t target = total / members * m + total % members * m / members;
    std::int64_t before = 0;
    for (std::int64_t p = 0; p < edge; ++p) {
      if (before >= target) return p;
      before += plane_counts[static_cast<std::size_t>(p)];
      if (p > 0) before += plane_counts[static_cast<std::size_t>(p - 1)];
    }
    return edge;
  };
  return plane_range{start(member), start(member + 1)};
}

void slab_spreader::spread(worker_pool& pool, const spread_kernel& kernel,
                           const fourier_grids& grids, std::span<const rotated_sample> samples) {
  if (pool.size() != members_) {
    fail("insert_particle", "a team of " + std::to_string(pool.size()) +
                                " threads for lists made for " + std::to_string(members_));
  }
  if (kernel.nsym() > nsym_) {
    fail("insert_particle", "lists made for " + std::to_string(nsym_) + " operators, not " +
                                std::to_string(kernel.nsym()));
  }
  if (grids.edge != edge_) {
    fail("insert_particle", "grid edge " + std::to_string(grids.edge) +
                                " does not match the expected " + std::to_string(edge_));
  }
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count == 0) return;
  if (count > std::int64_t{2147483647}) fail("insert_particle", "too many samples at once");
  const std::int64_t blocks = (count + block_samples_ - 1) / block_samples_;
  const std::int32_t T = members_;

  pool.run([&](std::int32_t member) {
    // Member m's share of block b.
    auto locate = [&](std::int64_t b) {
      const std::int64_t start = b * block_samples_;
      const std::int64_t length = std::min(block_samples_, count - start);
      const std::int64_t first = start + length * member / T;
      const std::int64_t end = start + length * (member + 1) / T;
      located_cells& list =
          lists_[static_cast<std::size_t>(b % 2)][static_cast<std::size_t>(member)];
      clear(list);
      kernel.locate(
          edge_,
          samples.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)),
          static_cast<std::int32_t>(first), list);
    };
    locate(0);
    pool.sync();
    std::vector<std::int64_t>& total = totals_[static_cast<std::size_t>(member)];
    for (std::int64_t b = 0; b < blocks; ++b) {
      const std::vector<located_cells>& lists = lists_[static_cast<std::size_t>(b % 2)];
      std::fill(total.begin(), total.end(), 0);
      for (const located_cells& list : lists) {
        for (std::size_t p = 0; p < total.size(); ++p) total[p] += list.plane_counts[p];
      }
      const plane_range slab = slab_of(total, member, T);
      for (const located_cells& list : lists) kernel.apply(grids, samples, list, slab);
      // The other buffer was applied by every member before the last barrier.
      if (b + 1 < blocks) locate(b + 1);
      pool.sync();
    }
  });
}

}  // namespace vell
