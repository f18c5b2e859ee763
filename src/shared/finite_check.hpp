// Whether values are all finite, so a run can refuse an image, sums or a map that are not.
#pragma once

#include <cstddef>
#include <span>

namespace vell {

// Index of the first value that is not-a-number or infinite; values.size()
// when there is none.
std::size_t first_non_finite(std::span<const float> values);

// True when no value is not-a-number or infinite.
bool all_finite(std::span<const float> values);

}  // namespace vell
