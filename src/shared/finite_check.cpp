// Whether values are all finite, so a run can refuse an image, sums or a map that are not.
#include "shared/finite_check.hpp"

#include <algorithm>
#include <cmath>

namespace vell {

std::size_t first_non_finite(std::span<const float> values) {
  const auto at =
      std::find_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); });
  return static_cast<std::size_t>(at - values.begin());
}

bool all_finite(std::span<const float> values) {
  return first_non_finite(values) == values.size();
}

}  // namespace vell
