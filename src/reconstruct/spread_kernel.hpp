// The insertion's inner loop: rotated samples under every operator, each spread over eight grid
// points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "reconstruct/grid_types.hpp"
#include "reconstruct/interp_weight.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

// The two accumulators of edge `edge`, x fastest, frequency 0 at edge/2.
// With a weight form outside 0..5 nothing is added for finite samples, which
// matters only to a grid holding a negative zero (the drivers' grids never do).
struct fourier_grids {
  cfloat* fourier = nullptr;
  float* weight = nullptr;
  std::int32_t edge = 0;
};

// One 2D sample of a particle, ready to spread: v = R (m, k, 0), the value F
// of the particle's transform at (m, k) and its CTF factor c.
struct rotated_sample {
  float vx, vy, vz;
  float f_re, f_im;
  float c;
};

// The z planes [first, end) of the grids (0-based indices) that a spread may
// change; the additions it makes there are exactly those of a spread over all
// planes, in the same order.
struct plane_range {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

// One operator's eight neighbours for one sample, as spread_kernel::locate
// finds them for spread_kernel::apply.
struct alignas(16) located_cell {
  // The weight parts of x and y combined for (x0, y0), (x0 + 1, y0),
  // (x0, y0 + 1), (x0 + 1, y0 + 1) (sums of squared distances, or products
  // of sinc factors), and the z parts for z0 and z0 + 1.
  float xy[4];
  float z[2];
  std::int32_t offset;  // (x0 + N/2) + N (y0 + N/2): the lower corner within its plane
  std::int32_t sample;  // index of its sample in the span handed to apply
};

// Cells in loop order with the plane z0 + N/2 of each (the lower of its two
// planes). Emptied with clear(), the list keeps its memory, so that filling
// it again reuses it; it grows by doubling when a run needs more.
class located_cells {
 public:
  std::size_t size() const { return size_; }
  const located_cell* cells() const { return cells_.get(); }
  const std::int16_t* planes() const { return planes_.get(); }
  void clear() { size_ = 0; }
  // Room for `more` cells beyond size(); the cells already in keep their values.
  void reserve_more(std::size_t more) {
    if (capacity_ - size_ < more) grow(more);
  }
  // Where the next cell goes, for writers that fill it in place (then call
  // pushed with its plane); reserve_more must have made the room.
  located_cell* next() { return cells_.get() + size_; }
  void pushed(std::int16_t plane) {
    planes_[size_] = plane;
    ++size_;
  }

 private:
  void grow(std::size_t more);

  std::unique_ptr<located_cell[]> cells_;
  std::unique_ptr<std::int16_t[]> planes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The vector path is the one in use on machines with the x86 vector unit
// (every x86-64); the plain path, one element at a time, gives the same bits
// and is the only one built for other machines. Asking for the plain path
// where both are built lets the two be held against each other.
enum class kernel_path { vector, plain };

// The operators, the 3D limit L and the weight of one pass, laid out for the
// loop once. For each sample in order, each of the first nsym operators S in
// table order whose S v lies closer than L to the origin adds to the eight grid
// points around S v: fourier += (w c) F and weight += (w c) c, w the weight of
// the point's distances from S v. Positions are not checked: the neighbours
// reach frequency ceil(L) on each axis, which must not pass edge - 1 - edge/2.
class spread_kernel {
 public:
  spread_kernel(const sym_ops& ops, std::int32_t nsym, float limit, const weight_function& wf);

  void spread(const fourier_grids& grids, std::span<const rotated_sample> samples,
              plane_range planes, kernel_path path = kernel_path::vector) const;

  // The same work split in two, for threads that own planes. `locate` finds
  // the cells of samples[first..] (sample indices counted from first) and
  // appends each to lists[owner[p]] for each of its planes p and p + 1 (once
  // when both have one owner); `owner` has edge + 1 entries, `edge` is the
  // grid edge, at most 32767. `apply` then adds what the cells of a list put
  // on `planes`, in list order; each cell must have one of its two planes
  // there, as the cells of lists[o] have for owner o's planes. Spreading
  // samples s1, s2, ... equals locating them in order and applying, for each
  // owner's planes, its lists in the same order. With more than one list the
  // cells are written past the cache, for other threads to read.
  void locate(std::int32_t edge, std::span<const rotated_sample> samples, std::int32_t first,
              std::span<const std::int32_t> owner, std::span<located_cells> lists) const;
  void apply(const fourier_grids& grids, std::span<const rotated_sample> samples,
             const located_cells& cells, plane_range planes) const;

  // A cheap survey of where cells will lie: for every `stride`-th sample and
  // every operator, whatever the limit, adds one to counts[p] for the plane
  // p = floor((S v)_z) + edge/2 when it lies within 0..edge - 1.
  void count_planes(std::int32_t edge, std::span<const rotated_sample> samples, std::size_t stride,
                    std::span<std::int64_t> counts) const;

  std::int32_t nsym() const { return nsym_; }

  // Operators in groups of four, entry (i, j) of lane l of group g at
  // lanes[g][(i-1) + 3 (j-1)][l]; lanes past nsym hold zeros.
  static constexpr int group_count = (sym_slots + 3) / 4;
  using operator_group = std::array<std::array<float, 4>, 9>;

 private:
  alignas(16) std::array<operator_group, group_count> lanes_{};
  alignas(16) std::array<std::array<std::int32_t, 4>, group_count> in_use_{};  // -1 or 0
  std::array<float, 9 * sym_slots> columns_{};  // the operators as the table holds them
  std::int32_t nsym_ = 0;
  std::int32_t groups_ = 0;
  float limit_ = 0;
  weight_function wf_;
};

}  // namespace vell
