// Point-group averaging of a map by trilinear sampling at the rotated positions of every voxel.
#include "maptool/symmetrize_map.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>

#include "maptool/map_cube.hpp"
#include "shared/pool_shares.hpp"
#include "shared/sym_ops.hpp"

namespace vell {
namespace {

// Largest m >= 0 with m^2 <= v, for v >= 0.
std::int64_t isqrt(std::int64_t v) {
  std::int64_t m = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
  while (m * m > v) --m;
  while ((m + 1) * (m + 1) <= v) ++m;
  return m;
}

// Edges of the blocks of voxels worked operator by operator: 16^3 voxels
// sample a rotated block of about 17^3 map values per operator, which stays
// in the first cache levels (8^3 or 32^3 blocks measured slower).
constexpr std::int64_t tile_yz = 16;
constexpr std::int64_t tile_x = 16;

// The voxels inside the radius limit lie in planes and rows h - lim .. h + lim
// (h = n/2, lim = h - 2). They are worked in blocks of tile_yz planes by
// tile_yz rows, numbered z block first; `block_grid` says how many.
struct block_grid {
  std::int64_t h;
  std::int64_t lim;
  std::int64_t blocks_per_axis;  // 0 when no voxel lies inside the limit
  std::int64_t count() const { return blocks_per_axis * blocks_per_axis; }
};

block_grid blocks_of(std::int64_t n) {
  const std::int64_t h = n / 2;
  const std::int64_t lim = h - 2;
  if (lim < 0) return {h, lim, 0};
  return {h, lim, (2 * lim + 1 + tile_yz - 1) / tile_yz};
}

// The planes [zb, ze) and rows [yb, ye) of block b, and the columns
// [x_lo, x_hi) that can lie inside the limit.
struct block_span {
  std::int64_t zb, ze, yb, ye, x_lo, x_hi;
};

block_span span_of(const block_grid& grid, std::int64_t b) {
  // Plane, row and column indices inside the limit: h - lim .. h + lim.
  const std::int64_t lo = grid.h - grid.lim, hi = grid.h + grid.lim + 1;
  const std::int64_t zb = lo + (b / grid.blocks_per_axis) * tile_yz;
  const std::int64_t yb = lo + (b % grid.blocks_per_axis) * tile_yz;
  return {zb, std::min(zb + tile_yz, hi), yb, std::min(yb + tile_yz, hi), lo, hi};
}

// Half-width of each row of a block: the row holds centred X from -w to w
// inside the limit; -1 when the row lies outside.
using row_halves = std::array<std::int64_t, tile_yz * tile_yz>;

std::size_t row_slot(const block_span& sp, std::int64_t z, std::int64_t y) {
  return static_cast<std::size_t>((z - sp.zb) * tile_yz + (y - sp.yb));
}

// Fills the half-widths of the block's rows; false when no row of the block
// reaches inside the limit.
bool find_row_halves(const block_grid& grid, const block_span& sp, row_halves& half) {
  const std::int64_t h = grid.h;
  const std::int64_t lim2 = grid.lim * grid.lim;
  bool any_row = false;
  for (std::int64_t z = sp.zb; z < sp.ze; ++z)
    for (std::int64_t y = sp.yb; y < sp.ye; ++y) {
      const std::int64_t room = lim2 - (y - h) * (y - h) - (z - h) * (z - h);
      half[row_slot(sp, z, y)] = room < 0 ? -1 : isqrt(room);
      any_row = any_row || room >= 0;
    }
  return any_row;
}

// One operator on one row: p_i = M(i,1) X + M(i,2) Y + M(i,3) Z + h, with the
// products with Y and Z, the same along the row, formed once.
struct row_map {
  float m11, m21, m31;  // the operator's first column
  float y1, y2, y3;     // M(i,2) Y
  float z1, z2, z3;     // M(i,3) Z
  float hf;             // h
};

// Base corners and corner weights (in summation order) of a row segment of
// at most tile_x voxels.
struct segment_samples {
  alignas(64) std::array<std::int32_t, tile_x> ci{}, cj{}, cl{};
  alignas(64) std::array<std::array<float, tile_x>, 3> fr{};
  alignas(64) std::array<std::array<double, tile_x>, 8> wt{};
};

// Sampling positions of the segment's voxels, centred X from x_first on:
// base corners and fractions. p is summed left to right in float. Kept free
// of memory gathers so that the compiler runs several voxels at a time.
void sample_positions(const row_map& r, std::int32_t x_first, std::int32_t len,
                      segment_samples& g) {
  for (std::int32_t s = 0; s < len; ++s) {
    const float xf = static_cast<float>(x_first + s);
    const float px = (r.m11 * xf + r.y1) + r.z1 + r.hf;
    const float py = (r.m21 * xf + r.y2) + r.z2 + r.hf;
    const float pz = (r.m31 * xf + r.y3) + r.z3 + r.hf;
    // Inside the radius limit every position lies more than one voxel
    // inside the map, so truncation is the floor and all eight corners exist.
    const std::int32_t i = static_cast<std::int32_t>(px);
    const std::int32_t j = static_cast<std::int32_t>(py);
    const std::int32_t l = static_cast<std::int32_t>(pz);
    g.ci[s] = i;
    g.cj[s] = j;
    g.cl[s] = l;
    g.fr[0][s] = px - static_cast<float>(i);
    g.fr[1][s] = py - static_cast<float>(j);
    g.fr[2][s] = pz - static_cast<float>(l);
  }
}

// The eight trilinear weights of every voxel of the segment, in double, in
// the order the corners are summed (x first, then y, then z).
void corner_weights(std::int64_t len, segment_samples& g) {
  for (std::int64_t s = 0; s < len; ++s) {
    const double dfx = g.fr[0][s], dfy = g.fr[1][s], dfz = g.fr[2][s];
    const double gx = 1.0f - g.fr[0][s], gy = 1.0f - g.fr[1][s], gz = 1.0f - g.fr[2][s];
    const double w00 = gx * gy, w10 = dfx * gy, w01 = gx * dfy, w11 = dfx * dfy;
    g.wt[0][s] = w00 * gz;
    g.wt[1][s] = w10 * gz;
    g.wt[2][s] = w01 * gz;
    g.wt[3][s] = w11 * gz;
    g.wt[4][s] = w00 * dfz;
    g.wt[5][s] = w10 * dfz;
    g.wt[6][s] = w01 * dfz;
    g.wt[7][s] = w11 * dfz;
  }
}

// Sums the eight weighted corners of each voxel in double and adds the sum to
// the voxel's float accumulator: one rounding per operator.
void add_samples(const float* src, std::ptrdiff_t sn, std::int64_t len, const segment_samples& g,
                 float* acc_seg) {
  const std::ptrdiff_t sn2 = sn * sn;
  for (std::int64_t s = 0; s < len; ++s) {
    const float* c = src + g.ci[s] + sn * g.cj[s] + sn2 * g.cl[s];
    double sum = g.wt[0][s] * c[0];
    sum += g.wt[1][s] * c[1];
    sum += g.wt[2][s] * c[sn];
    sum += g.wt[3][s] * c[sn + 1];
    sum += g.wt[4][s] * c[sn2];
    sum += g.wt[5][s] * c[sn2 + 1];
    sum += g.wt[6][s] * c[sn2 + sn];
    sum += g.wt[7][s] * c[sn2 + sn + 1];
    acc_seg[s] = static_cast<float>(acc_seg[s] + sum);
  }
}

// Adds to acc the operator sums of every voxel inside the radius limit in
// block b of the grid. Each voxel's sum depends only on `src` and on its own
// indices, so blocks may be worked on in any order and on any thread with
// identical results.
//
// The voxels are taken in small blocks, and each block runs operator by
// operator. A voxel still receives its operators in table order, one
// rounding each, exactly as a voxel-by-voxel loop adds them; but with the
// operator fixed, the block's samples fall in one small rotated block of the
// map that stays in cache, where a whole row per operator would sweep a line
// through the map and lose it before the next row comes back to it. The
// products with Y and Z are formed once per row and operator.
void accumulate_block(const float* src, float* acc, std::int64_t n, const sym_ops& t,
                      std::int32_t nsym, const block_grid& grid, std::int64_t b) {
  const std::int64_t h = grid.h;
  const float hf = static_cast<float>(h);
  const block_span sp = span_of(grid, b);
  row_halves half{};
  if (!find_row_halves(grid, sp, half)) return;
  segment_samples g;

  for (std::int64_t xb = sp.x_lo; xb < sp.x_hi; xb += tile_x) {
    const std::int64_t xe = std::min(xb + tile_x, sp.x_hi);
    for (std::int32_t k = 1; k <= nsym; ++k) {
      const float* m = t.slot_ptr(k);  // column by column: M(i, j) = m[(i-1) + 3 (j-1)]
      const float m11 = m[0], m21 = m[1], m31 = m[2];
      for (std::int64_t z = sp.zb; z < sp.ze; ++z) {
        const float zf = static_cast<float>(z - h);
        const float z1 = m[6] * zf, z2 = m[7] * zf, z3 = m[8] * zf;
        for (std::int64_t y = sp.yb; y < sp.ye; ++y) {
          const std::int64_t w = half[row_slot(sp, z, y)];
          const std::int64_t x0 = std::max(xb, h - w), x1 = std::min(xe, h + w + 1);
          if (x0 >= x1) continue;
          const float yf = static_cast<float>(y - h);
          const row_map r{m11, m21, m31, m[3] * yf, m[4] * yf, m[5] * yf, z1, z2, z3, hf};
          // Centred X and the length as 32-bit counts (|X| < n/2): their
          // conversion to float runs several lanes at a time, a 64-bit one
          // does not.
          const std::int64_t len = x1 - x0;
          sample_positions(r, static_cast<std::int32_t>(x0 - h), static_cast<std::int32_t>(len), g);
          corner_weights(len, g);
          add_samples(src, static_cast<std::ptrdiff_t>(n), len, g, acc + (z * n + y) * n + x0);
        }
      }
    }
  }
}

}  // namespace

void symmetrize_map(std::span<float> map, std::int64_t n, char sym_letter, worker_pool& pool) {
  const std::size_t count = cube_voxels(map.size(), n, "map");
  sym_ops table;
  fill_driver_sym_ops(table, sym_letter);
  const std::int32_t nsym = nsym_for_letter(sym_letter);
  // Left uninitialised here: the members zero their own planes, so the pages
  // are first touched by the threads that then use them.
  const std::unique_ptr<float[]> acc(new float[count]);
  const std::int64_t plane = n * n;
  for_each_share(pool, n, [&](std::int64_t z_begin, std::int64_t z_end) {
    std::fill(acc.get() + z_begin * plane, acc.get() + z_end * plane, 0.0f);
  });

  // Blocks near the centre hold far more voxels inside the limit than those
  // near the sphere's edge, so the members take blocks one at a time as they
  // become free rather than fixed shares.
  const block_grid grid = blocks_of(n);
  std::atomic<std::int64_t> next_block{0};
  pool.run([&](std::int32_t) {
    for (std::int64_t b = next_block.fetch_add(1); b < grid.count(); b = next_block.fetch_add(1)) {
      accumulate_block(map.data(), acc.get(), n, table, nsym, grid, b);
    }
  });

  const float divisor = static_cast<float>(nsym);
  for_each_share(pool, static_cast<std::int64_t>(count), [&](std::int64_t begin, std::int64_t end) {
    float* out = map.data();
    for (std::int64_t v = begin; v < end; ++v) out[v] = acc[v] / divisor;
  });
}

}  // namespace vell
