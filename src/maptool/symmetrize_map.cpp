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
  const std::int64_t lim = grid.lim;
  const std::int64_t lim2 = lim * lim;
  const float hf = static_cast<float>(h);
  const std::ptrdiff_t sn = static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t sn2 = sn * sn;
  // Plane and row indices inside the limit: h - lim .. h + lim.
  const std::int64_t yx_lo = h - lim, yx_hi = h + lim + 1;
  const std::int64_t zb = yx_lo + (b / grid.blocks_per_axis) * tile_yz;
  const std::int64_t yb = yx_lo + (b % grid.blocks_per_axis) * tile_yz;
  const std::int64_t ze = std::min(zb + tile_yz, yx_hi);
  const std::int64_t ye = std::min(yb + tile_yz, yx_hi);

  // Half-width of each row of the block: the row holds centred X from -w to
  // w inside the limit; -1 when the row lies outside.
  std::array<std::int64_t, tile_yz * tile_yz> row_half{};
  // Base corners and corner weights (in summation order) of a row segment.
  alignas(64) std::array<std::int32_t, tile_x> ci{}, cj{}, cl{};
  alignas(64) std::array<std::array<float, tile_x>, 3> fr{};
  alignas(64) std::array<std::array<double, tile_x>, 8> wt{};

  bool any_row = false;
  for (std::int64_t z = zb; z < ze; ++z)
    for (std::int64_t y = yb; y < ye; ++y) {
      const std::int64_t room = lim2 - (y - h) * (y - h) - (z - h) * (z - h);
      row_half[static_cast<std::size_t>((z - zb) * tile_yz + (y - yb))] =
          room < 0 ? -1 : isqrt(room);
      any_row = any_row || room >= 0;
    }
  if (!any_row) return;

  for (std::int64_t xb = yx_lo; xb < yx_hi; xb += tile_x) {
    const std::int64_t xe = std::min(xb + tile_x, yx_hi);
    for (std::int32_t k = 1; k <= nsym; ++k) {
      const float* m = t.slot_ptr(k);  // column by column: M(i, j) = m[(i-1) + 3 (j-1)]
      const float m11 = m[0], m21 = m[1], m31 = m[2];
      for (std::int64_t z = zb; z < ze; ++z) {
        const float zf = static_cast<float>(z - h);
        const float z1 = m[6] * zf, z2 = m[7] * zf, z3 = m[8] * zf;
        for (std::int64_t y = yb; y < ye; ++y) {
          const std::int64_t w = row_half[static_cast<std::size_t>((z - zb) * tile_yz + (y - yb))];
          const std::int64_t x0 = std::max(xb, h - w), x1 = std::min(xe, h + w + 1);
          if (x0 >= x1) continue;
          // p_i = M(i,1) X + M(i,2) Y + M(i,3) Z, summed left to right in
          // float; the products with Y and Z are the same along the row.
          const float yf = static_cast<float>(y - h);
          const float y1 = m[3] * yf, y2 = m[4] * yf, y3 = m[5] * yf;
          float* acc_row = acc + (z * n + y) * n;

          // First the sampling positions, then the eight weights of every
          // voxel of the row segment, in loops free of memory gathers that
          // the compiler runs several voxels at a time; then the sums.
          const std::int64_t len = x1 - x0;
          // Centred X as a 32-bit count (|X| < n/2): its conversion to
          // float runs several lanes at a time, a 64-bit one does not.
          const auto x_first = static_cast<std::int32_t>(x0 - h);
          const auto len32 = static_cast<std::int32_t>(len);
          for (std::int32_t s = 0; s < len32; ++s) {
            const float xf = static_cast<float>(x_first + s);
            const float px = (m11 * xf + y1) + z1 + hf;
            const float py = (m21 * xf + y2) + z2 + hf;
            const float pz = (m31 * xf + y3) + z3 + hf;
            // Inside the radius limit every position lies more than one
            // voxel inside the map, so truncation is the floor and all
            // eight corners exist.
            const std::int32_t i = static_cast<std::int32_t>(px);
            const std::int32_t j = static_cast<std::int32_t>(py);
            const std::int32_t l = static_cast<std::int32_t>(pz);
            ci[s] = i;
            cj[s] = j;
            cl[s] = l;
            fr[0][s] = px - static_cast<float>(i);
            fr[1][s] = py - static_cast<float>(j);
            fr[2][s] = pz - static_cast<float>(l);
          }
          for (std::int64_t s = 0; s < len; ++s) {
            const double dfx = fr[0][s], dfy = fr[1][s], dfz = fr[2][s];
            const double gx = 1.0f - fr[0][s], gy = 1.0f - fr[1][s], gz = 1.0f - fr[2][s];
            const double w00 = gx * gy, w10 = dfx * gy, w01 = gx * dfy, w11 = dfx * dfy;
            wt[0][s] = w00 * gz;
            wt[1][s] = w10 * gz;
            wt[2][s] = w01 * gz;
            wt[3][s] = w11 * gz;
            wt[4][s] = w00 * dfz;
            wt[5][s] = w10 * dfz;
            wt[6][s] = w01 * dfz;
            wt[7][s] = w11 * dfz;
          }
          float* acc_seg = acc_row + x0;
          for (std::int64_t s = 0; s < len; ++s) {
            const float* c = src + ci[s] + sn * cj[s] + sn2 * cl[s];
            double sum = wt[0][s] * c[0];
            sum += wt[1][s] * c[1];
            sum += wt[2][s] * c[sn];
            sum += wt[3][s] * c[sn + 1];
            sum += wt[4][s] * c[sn2];
            sum += wt[5][s] * c[sn2 + 1];
            sum += wt[6][s] * c[sn2 + sn];
            sum += wt[7][s] * c[sn2 + sn + 1];
            acc_seg[s] = static_cast<float>(acc_seg[s] + sum);
          }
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
