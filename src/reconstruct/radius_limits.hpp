// The largest maximum Fourier radius each reconstruction mode allows, and the partial grids' edge.
#pragma once

#include <cstdint>

namespace vell {

// The two drivers insert the same way and differ only here:
// normal: grid edge n, samples cut at |(m, k)| <= maxFR in 2D, operators kept
//         while |v'| < maxFR;
// partial: grid edge N3 = 2 maxFR + 4, the whole square of samples, operators
//          kept while |v'| < maxFR - 1.
enum class insertion_variant { normal, partial };

// The largest maxFR whose samples stay inside the variant's grids for images
// of edge n: normal maxFR + n/2 <= n - 1, partial (reclargimg) maxFR <= n/2.
constexpr std::int64_t largest_maxFR(insertion_variant variant, std::int64_t n) {
  return variant == insertion_variant::normal ? n - 1 - n / 2 : n / 2;
}

// Edge N3 of the partial driver's grids for a given maximum Fourier radius.
constexpr std::int64_t partial_grid_edge(std::int32_t maxFR) {
  return 2 * std::int64_t{maxFR} + 4;
}

// Edge of the grids the variant fills: n, or N3.
constexpr std::int64_t grid_edge_for(insertion_variant variant, std::int64_t n,
                                     std::int32_t maxFR) {
  return variant == insertion_variant::normal ? n : partial_grid_edge(maxFR);
}

}  // namespace vell
