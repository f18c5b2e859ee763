// The size rule every map kernel checks: a cube of edge n holds exactly n^3 values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell {

// Returns n^3 when `held` values form a cube of edge n (n >= 1); otherwise
// ends the run naming `what`. Edges above 2^20 are refused so that n^3 and
// every index into the cube fit comfortably in 64 bits.
std::size_t cube_voxels(std::size_t held, std::int64_t n, const char* what);

}  // namespace vell
