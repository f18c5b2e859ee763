// Preparation of one particle image before its transform: soft mask, normalisation.
#pragma once

#include <cstdint>
#include <span>

namespace vell {

// The soft mask's settings: the image edge n and the mask radius in pixels.
struct image_mask_params {
  std::int32_t n = 0;
  float radius = 0;
};

// Soft circular mask of radius p.radius around (shift_x + n/2, shift_y + n/2)
// on the n x n image (x varying first), in place. Pixels within radius - 3
// keep their values, pixels in the ring up to radius + 3 (at most n/2) are
// blended toward the ring's mean by a cosine edge 6 pixels wide, and pixels
// beyond take the ring's mean (0 when the ring holds no pixel).
void mask_image(std::span<float> image, float shift_x, float shift_y, const image_mask_params& p);

// Brings the n x n image to mean 0 and population standard deviation 1, in
// place. An image without spread (a constant image) is only mean-subtracted.
void normalize_image(std::span<float> image, std::int32_t n);

}  // namespace vell
