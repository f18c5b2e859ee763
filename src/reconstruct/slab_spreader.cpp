// Spreading samples with a team of threads, each adding only to the z planes it owns.
#include "reconstruct/slab_spreader.hpp"

#include <algorithm>

#include "shared/error.hpp"

namespace vell {

namespace {

// Operator cells per block: for a team, enough work to outweigh a hand-off,
// few enough that the ring's lists stay in the shared cache; alone, few
// enough that a block's lists stay in the core's own cache.
constexpr std::int64_t cells_per_block = 65536;
constexpr std::int64_t cells_per_block_alone = 4096;

// Blocks in flight: members may run up to ring - 1 blocks apart.
constexpr std::size_t ring_size = 4;

// Every how many samples the survey for the slabs looks at one.
constexpr std::size_t survey_stride = 16;

}  // namespace

slab_spreader::slab_spreader(std::int32_t nsym, std::int32_t edge, std::int32_t members)
    : nsym_(std::max(1, nsym)),
      edge_(edge),
      members_(members < 1 ? 1 : members),
      block_samples_(std::max<std::int64_t>(
          1, (members_ == 1 ? cells_per_block_alone : cells_per_block) / std::max(1, nsym))),
      ring_(ring_size) {
  if (edge < 1 || edge > 32767) {
    fail_internal("slab spreader", "grid edge ", edge, " is outside 1..32767");
  }
  // A share of a block holds at most ceil(block / members) samples, each
  // with at most nsym cells, spread over the slabs; each list starts with
  // room for its even part and a margin, and grows (keeping its capacity)
  // if a slab draws more. Memory is taken as the lists fill.
  const auto share = static_cast<std::size_t>((block_samples_ + members_ - 1) / members_);
  const auto even = share * static_cast<std::size_t>(nsym_) / static_cast<std::size_t>(members_);
  const std::size_t room = members_ == 1 ? share * static_cast<std::size_t>(nsym_) : 2 * even;
  for (ring_slot& slot : ring_) {
    slot.lists.resize(static_cast<std::size_t>(members_) * static_cast<std::size_t>(members_));
    for (located_cells& list : slot.lists) list.reserve_more(room);
  }
  survey_.assign(static_cast<std::size_t>(members_),
                 std::vector<std::int64_t>(static_cast<std::size_t>(edge), 0));
  owner_.assign(static_cast<std::size_t>(members_),
                std::vector<std::int32_t>(static_cast<std::size_t>(edge) + 1, 0));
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
    fail_internal("slab spreader", "a team of ", pool.size(), " threads for lists made for ",
                  members_);
  }
  if (kernel.nsym() > nsym_) {
    fail_internal("slab spreader", "lists made for ", nsym_, " operators, not ", kernel.nsym());
  }
  if (grids.edge != edge_) {
    fail_internal("slab spreader", "grid edge ", grids.edge, " does not match the expected ",
                  edge_);
  }
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count == 0) return;
  if (count > std::int64_t{2147483647}) {
    fail_internal("slab spreader", count, " samples at once, more than a cell can index");
  }
  const std::int64_t blocks = (count + block_samples_ - 1) / block_samples_;
  const auto K = static_cast<std::int64_t>(ring_.size());
  for (ring_slot& slot : ring_) {
    slot.located.value.store(0, std::memory_order_relaxed);
    slot.applied.value.store(0, std::memory_order_relaxed);
  }

  pool.run([&](std::int32_t member) {
    const plane_range slab = choose_slab(pool, kernel, samples, member);
    // Each member locates up to K - 1 blocks ahead of the one it applies.
    for (std::int64_t b = 0; b < std::min(K - 1, blocks); ++b) {
      locate_block(pool, kernel, samples, member, b);
    }
    for (std::int64_t b = 0; b < blocks; ++b) {
      apply_block(pool, kernel, grids, samples, member, b, slab);
      if (b + K - 1 < blocks) locate_block(pool, kernel, samples, member, b + K - 1);
    }
  });
}

plane_range slab_spreader::choose_slab(worker_pool& pool, const spread_kernel& kernel,
                                       std::span<const rotated_sample> samples,
                                       std::int32_t member) {
  // Alone, the member owns every plane (and its owner list stays all zeros).
  const std::int32_t T = members_;
  if (T == 1) return plane_range{0, edge_};
  // The slabs, fixed for this call: every member surveys its share of the
  // samples, then all sum the surveys alike.
  const auto m = static_cast<std::size_t>(member);
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<std::int64_t>& mine = survey_[m];
  std::fill(mine.begin(), mine.end(), 0);
  const std::int64_t first = count * member / T;
  const std::int64_t end = count * (member + 1) / T;
  kernel.count_planes(
      edge_,
      samples.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)),
      survey_stride, mine);
  pool.sync();
  std::vector<std::int64_t> total(static_cast<std::size_t>(edge_), 0);
  for (const std::vector<std::int64_t>& part : survey_) {
    for (std::size_t p = 0; p < total.size(); ++p) total[p] += part[p];
  }
  plane_range slab{0, edge_};
  std::vector<std::int32_t>& owner = owner_[m];
  for (std::int32_t t = 0; t < T; ++t) {
    const plane_range r = slab_of(total, t, T);
    if (t == member) slab = r;
    for (std::int64_t p = r.first; p < r.end; ++p) owner[static_cast<std::size_t>(p)] = t;
  }
  // Cells never reach past the last plane; the entry beyond keeps the
  // lookup of a cell's upper plane in bounds.
  owner[static_cast<std::size_t>(edge_)] = T - 1;
  return slab;
}

void slab_spreader::locate_block(worker_pool& pool, const spread_kernel& kernel,
                                 std::span<const rotated_sample> samples, std::int32_t member,
                                 std::int64_t b) {
  // Member m's share of block b, located into the block's ring slot once
  // every member has applied the block that used the slot before.
  const std::int32_t T = members_;
  const auto K = static_cast<std::int64_t>(ring_.size());
  const auto m = static_cast<std::size_t>(member);
  const auto count = static_cast<std::int64_t>(samples.size());
  ring_slot& slot = ring_[static_cast<std::size_t>(b % K)];
  pool.await(slot.applied.value, T * (b / K));
  const std::int64_t start = b * block_samples_;
  const std::int64_t length = std::min(block_samples_, count - start);
  const std::int64_t first = start + length * member / T;
  const std::int64_t end = start + length * (member + 1) / T;
  const std::span<located_cells> lists(slot.lists.data() + m * static_cast<std::size_t>(T),
                                       static_cast<std::size_t>(T));
  for (located_cells& list : lists) list.clear();
  kernel.locate(
      edge_,
      samples.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)),
      static_cast<std::int32_t>(first), owner_[m], lists);
  pool.advance(slot.located.value);
}

void slab_spreader::apply_block(worker_pool& pool, const spread_kernel& kernel,
                                const fourier_grids& grids, std::span<const rotated_sample> samples,
                                std::int32_t member, std::int64_t b, plane_range slab) {
  // Once every member has located its share of block b, the member adds
  // the cells of every share that fall on its slab, shares in sample order.
  const std::int32_t T = members_;
  const auto K = static_cast<std::int64_t>(ring_.size());
  const auto m = static_cast<std::size_t>(member);
  ring_slot& slot = ring_[static_cast<std::size_t>(b % K)];
  pool.await(slot.located.value, T * (b / K + 1));
  for (std::size_t share = 0; share < static_cast<std::size_t>(T); ++share) {
    kernel.apply(grids, samples, slot.lists[share * static_cast<std::size_t>(T) + m], slab);
  }
  pool.advance(slot.applied.value);
}

}  // namespace vell
