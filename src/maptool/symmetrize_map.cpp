// Point-group averaging of a map by trilinear sampling at the rotated positions of every voxel.
#include "maptool/symmetrize_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "maptool/map_cube.hpp"
#include "shared/sym_ops.hpp"

namespace vell {
namespace {

// Fills the table for the letter and returns the number of operators in use.
// The octahedral set clears the whole table first, as for the other small sets.
std::int32_t load_letter_ops(sym_ops& t, char sym_letter) {
  switch (sym_letter) {
    case 'I':
      load_icos_ops(t);
      return 60;
    case 'O':
      load_octa_ops(t, octa_clear::clear_all);
      return 24;
    case 'T':
      load_d32_ops(t);
      return 6;
    case 'D':
      load_d222_ops(t);
      return 4;
    default:
      t.m.fill(0.0f);
      t.at(1, 1, 1) = t.at(1, 2, 2) = t.at(1, 3, 3) = 1.0f;
      return 1;
  }
}

// Largest m >= 0 with m^2 <= v, for v >= 0.
std::int64_t isqrt(std::int64_t v) {
  std::int64_t m = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
  while (m * m > v) --m;
  while ((m + 1) * (m + 1) <= v) ++m;
  return m;
}

// Adds to acc the operator sums of every voxel inside the radius limit whose
// plane index z lies in [z_begin, z_end). Each voxel's sum depends only on
// `src`, so disjoint plane ranges may be worked on independently with
// identical results.
//
// The loops run plane, row, operator, X. A voxel still receives its operators
// in table order, one rounding each, exactly as a voxel-by-voxel loop would
// add them; but with the operator fixed along a row, its rotated Y and Z
// terms are formed once per row and the samples of neighbouring X lie next to
// each other in the map, so the inner loop stays in cache.
void accumulate_planes(const float* src, float* acc, std::int64_t n, const sym_ops& t,
                       std::int32_t nsym, std::int64_t z_begin, std::int64_t z_end) {
  const std::int64_t h = n / 2;
  const std::int64_t lim = h - 2;
  if (lim < 0) return;
  const std::int64_t lim2 = lim * lim;
  const float hf = static_cast<float>(h);
  const std::ptrdiff_t sn = static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t sn2 = sn * sn;

  for (std::int64_t z = std::max(z_begin, h - lim); z < std::min(z_end, h + lim + 1); ++z) {
    const std::int64_t zc = z - h;
    const float zf = static_cast<float>(zc);
    for (std::int64_t yc = -lim; yc <= lim; ++yc) {
      const std::int64_t room = lim2 - yc * yc - zc * zc;
      if (room < 0) continue;
      const std::int64_t xm = isqrt(room);
      const float yf = static_cast<float>(yc);
      // acc_row[X] is the accumulator of centred X on this row.
      float* acc_row = acc + (z * n + (yc + h)) * n + h;

      for (std::int32_t k = 1; k <= nsym; ++k) {
        const float* m = t.slot_ptr(k);  // column by column: M(i, j) = m[(i-1) + 3 (j-1)]
        const float m11 = m[0], m21 = m[1], m31 = m[2];
        // p_i = M(i,1) X + M(i,2) Y + M(i,3) Z, summed left to right in float;
        // the two products with Y and Z are the same for the whole row.
        const float y1 = m[3] * yf, y2 = m[4] * yf, y3 = m[5] * yf;
        const float z1 = m[6] * zf, z2 = m[7] * zf, z3 = m[8] * zf;

        for (std::int64_t xc = -xm; xc <= xm; ++xc) {
          const float xf = static_cast<float>(xc);
          const float px = (m11 * xf + y1) + z1 + hf;
          const float py = (m21 * xf + y2) + z2 + hf;
          const float pz = (m31 * xf + y3) + z3 + hf;
          // Inside the radius limit every position lies more than one voxel
          // inside the map, so truncation is the floor and all corners exist.
          const std::int32_t i = static_cast<std::int32_t>(px);
          const std::int32_t j = static_cast<std::int32_t>(py);
          const std::int32_t l = static_cast<std::int32_t>(pz);
          const float fx = px - static_cast<float>(i);
          const float fy = py - static_cast<float>(j);
          const float fz = pz - static_cast<float>(l);
          const double gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
          const double dfx = fx, dfy = fy, dfz = fz;
          const double w00 = gx * gy, w10 = dfx * gy, w01 = gx * dfy, w11 = dfx * dfy;

          const float* c = src + i + sn * j + sn2 * l;
          double sum = w00 * gz * c[0];
          sum += w10 * gz * c[1];
          sum += w01 * gz * c[sn];
          sum += w11 * gz * c[sn + 1];
          sum += w00 * dfz * c[sn2];
          sum += w10 * dfz * c[sn2 + 1];
          sum += w01 * dfz * c[sn2 + sn];
          sum += w11 * dfz * c[sn2 + sn + 1];
          acc_row[xc] = static_cast<float>(acc_row[xc] + sum);
        }
      }
    }
  }
}

}  // namespace

void symmetrize_map(std::span<float> map, std::int64_t n, char sym_letter) {
  const std::size_t count = cube_voxels(map.size(), n, "map");
  sym_ops table;
  const std::int32_t nsym = load_letter_ops(table, sym_letter);
  std::vector<float> acc(count, 0.0f);
  accumulate_planes(map.data(), acc.data(), n, table, nsym, 0, n);
  const float divisor = static_cast<float>(nsym);
  for (std::size_t v = 0; v < count; ++v) map[v] = acc[v] / divisor;
}

}  // namespace vell
