// The randomiser's draw: one uniform number in [0, 1) picks one of the 60 operator slots.
#include "randomise/slot_draw.hpp"

#include <cmath>

namespace vell {

std::int32_t draw_slot(float u) {
  // 60 u is exact in double, so the slot boundaries j/60 fall where they should.
  const double scaled = std::floor(60.0 * static_cast<double>(u));
  if (!(scaled >= 0)) return 1;  // negative or not a number
  if (scaled >= 59) return 60;
  return static_cast<std::int32_t>(scaled) + 1;
}

}  // namespace vell
