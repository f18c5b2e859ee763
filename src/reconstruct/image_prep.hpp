// Preparation of one particle image before its transform: soft mask, normalisation.
#pragma once

#include <span>

#include "reconstruct/run_settings.hpp"

namespace vell {

// Soft circular mask of radius `imgmask` around (shift_x + n/2, shift_y + n/2)
// on the n x n image (n = box_size, x varying first), in place. Pixels within
// imgmask - 3 keep their values, pixels in the ring up to imgmask + 3 (at most
// n/2) are blended toward the ring's mean by a cosine edge 6 pixels wide, and
// pixels beyond take the ring's mean (0 when the ring holds no pixel).
void mask_image(std::span<float> image, float shift_x, float shift_y, const run_settings& s);

// Brings the n x n image to mean 0 and population standard deviation 1, in
// place. An image without spread (a constant image) is only mean-subtracted.
void normalize_image(std::span<float> image, const run_settings& s);

}  // namespace vell
