// Fourier and weight grids of a small edge, addressed by frequency, for exact sums in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reconstruct/insertion.hpp"
#include "reconstruct/spread_kernel.hpp"

namespace vell::test {

// Grids of edge N with the Fourier sums at 0 and every weight at w0.
struct small_grids {
  std::int32_t N;
  std::vector<cfloat> fourier;
  std::vector<float> weight;
  explicit small_grids(std::int32_t edge, float w0 = 0.0f)
      : N(edge),
        fourier(static_cast<std::size_t>(edge) * edge * edge, cfloat{0.0f, 0.0f}),
        weight(static_cast<std::size_t>(edge) * edge * edge, w0) {}
  fourier_grids view() { return fourier_grids{fourier.data(), weight.data(), N}; }
  // Element of frequency (x, y, z).
  std::size_t at(std::int32_t x, std::int32_t y, std::int32_t z) const {
    return static_cast<std::size_t>(grid_index(x + N / 2, y + N / 2, z + N / 2, N) - 1);
  }
};

}  // namespace vell::test
