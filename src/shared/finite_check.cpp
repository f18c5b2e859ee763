// Whether a map holds only finite values, so a run can refuse to write one that does not.
#include "shared/finite_check.hpp"

#include <algorithm>
#include <cmath>

namespace vell {

bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace vell
