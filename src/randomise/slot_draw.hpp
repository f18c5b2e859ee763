// The randomiser's draw: one uniform number in [0, 1) picks one of the 60 operator slots.
#pragma once

#include <cstdint>

namespace vell {

// k = floor(60 u) + 1, so every slot 1..60 is drawn with probability 1/60.
// Always within 1..60, also for a u that rounding has carried to 1.
std::int32_t draw_slot(float u);

}  // namespace vell
