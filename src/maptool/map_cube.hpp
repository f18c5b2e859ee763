// The size rule every map kernel checks: a cube of edge n holds exactly n^3 values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell {

// The largest cube edge any map array may have: its cube and every index into
// it fit comfortably in 64 bits.
inline constexpr std::int64_t max_cube_edge = std::int64_t{1} << 20;

// Returns n^3 when `held` values form a cube of edge n (n >= 1); otherwise
// ends the run naming `what`. Edges above max_cube_edge are refused.
std::size_t cube_voxels(std::size_t held, std::int64_t n, const char* what);

}  // namespace vell
