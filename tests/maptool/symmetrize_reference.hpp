// Symmetry averaging written voxel by voxel straight from the rule, to check the fast kernel bit
// for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/sym_ops.hpp"

namespace vell::testing {

// Z, then Y, then X outermost to innermost; for each voxel inside the radius
// limit every operator in table order: p = M v in float (left to right),
// sampling position p + n/2, truncated base corner, float fractions, weights
// (g or f products in double), the eight corner terms summed in double and
// added to the float accumulator. Finally accumulator / nsym in float.
inline std::vector<float> symmetrize_reference(const std::vector<float>& map, std::int64_t n,
                                               char letter) {
  sym_ops t;
  std::int32_t nsym = 1;
  t.m.fill(0.0f);
  t.at(1, 1, 1) = t.at(1, 2, 2) = t.at(1, 3, 3) = 1.0f;
  if (letter == 'I') {
    load_icos_ops(t);
    nsym = 60;
  } else if (letter == 'O') {
    load_octa_ops(t);  // slots 25-60 stay as cleared above
    nsym = 24;
  } else if (letter == 'T') {
    load_d32_ops(t);
    nsym = 6;
  } else if (letter == 'D') {
    load_d222_ops(t);
    nsym = 4;
  }

  const std::int64_t h = n / 2;
  const std::int64_t lim = h - 2;
  auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
    return map[static_cast<std::size_t>(x + n * y + n * n * z)];
  };
  std::vector<float> acc(map.size(), 0.0f);
  for (std::int64_t zc = -h; zc < n - h; ++zc) {
    for (std::int64_t yc = -h; yc < n - h; ++yc) {
      for (std::int64_t xc = -h; xc < n - h; ++xc) {
        if (lim < 0 || xc * xc + yc * yc + zc * zc > lim * lim) continue;
        float& a = acc[static_cast<std::size_t>((xc + h) + n * (yc + h) + n * n * (zc + h))];
        const float v[3] = {static_cast<float>(xc), static_cast<float>(yc), static_cast<float>(zc)};
        for (std::int32_t k = 1; k <= nsym; ++k) {
          float pos[3];
          std::int64_t base[3];
          double f[3], g[3];
          for (int r = 0; r < 3; ++r) {
            const float p =
                t.at(k, r + 1, 1) * v[0] + t.at(k, r + 1, 2) * v[1] + t.at(k, r + 1, 3) * v[2];
            pos[r] = p + static_cast<float>(h);
            base[r] = static_cast<std::int64_t>(pos[r]);
            const float fr = pos[r] - static_cast<float>(base[r]);
            f[r] = fr;
            g[r] = 1.0f - fr;
          }
          const std::int64_t i = base[0], j = base[1], l = base[2];
          double sum = g[0] * g[1] * g[2] * at(i, j, l);
          sum += f[0] * g[1] * g[2] * at(i + 1, j, l);
          sum += g[0] * f[1] * g[2] * at(i, j + 1, l);
          sum += f[0] * f[1] * g[2] * at(i + 1, j + 1, l);
          sum += g[0] * g[1] * f[2] * at(i, j, l + 1);
          sum += f[0] * g[1] * f[2] * at(i + 1, j, l + 1);
          sum += g[0] * f[1] * f[2] * at(i, j + 1, l + 1);
          sum += f[0] * f[1] * f[2] * at(i + 1, j + 1, l + 1);
          a = static_cast<float>(a + sum);
        }
      }
    }
  }
  std::vector<float> out(acc.size());
  for (std::size_t e = 0; e < acc.size(); ++e) out[e] = acc[e] / static_cast<float>(nsym);
  return out;
}

}  // namespace vell::testing
