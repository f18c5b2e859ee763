// Byte counts of cubes of values, whose edges come from headers and can be too large for 64 bits.
#pragma once

#include <cstdint>
#include <limits>

namespace vell {

// `head` + `per_value` edge^3 bytes, or the largest 64-bit value when that
// would pass it (no file or memory is that large); an edge below 1 gives
// `head`. Checked one factor at a time, so nothing overflows.
constexpr std::int64_t cube_bytes(std::int64_t edge, std::int64_t per_value,
                                  std::int64_t head = 0) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  if (edge < 1) return head;
  const std::int64_t room = (most - head) / per_value;
  if (edge > room / edge || edge * edge > room / edge) return most;
  return head + per_value * (edge * edge * edge);
}

}  // namespace vell
