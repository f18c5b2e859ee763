// Whether a map holds only finite values, so a run can refuse to write one that does not.
#pragma once

#include <span>

namespace vell {

// True when no value is not-a-number or infinite.
bool all_finite(std::span<const float> values);

}  // namespace vell
