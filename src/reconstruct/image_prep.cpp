// Preparation of one particle image before its transform: soft mask, normalisation.
#include "reconstruct/image_prep.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "shared/error.hpp"

namespace vell {

namespace {

std::size_t checked_pixel_count(std::span<float> image, std::int32_t n) {
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (n < 1 || image.size() < count) {
    fail_internal("image", "the image buffer holds fewer than n x n values for n = ", n);
  }
  return count;
}

}  // namespace

void mask_image(std::span<float> image, float shift_x, float shift_y, const image_mask_params& p) {
  const std::int32_t n = p.n;
  checked_pixel_count(image, n);
  const float h = static_cast<float>(n / 2);
  const float cx = shift_x + h;
  const float cy = shift_y + h;
  const float inner = std::max(0.0f, p.radius - 3.0f);
  const float outer = std::min(h, p.radius + 3.0f);

  auto distance = [&](std::int32_t x, std::int32_t y) {
    const float dy = static_cast<float>(y) - cy;
    const float dx = static_cast<float>(x) - cx;
    return std::sqrt(dy * dy + dx * dx);
  };

  // Mean of the edge ring inner < d <= outer.
  double sum = 0.0;
  std::int64_t ring = 0;
  for (std::int32_t y = 0; y < n; ++y) {
    const float* row = image.data() + static_cast<std::size_t>(y) * n;
    for (std::int32_t x = 0; x < n; ++x) {
      const float d = distance(x, y);
      if (d > inner && d <= outer) {
        sum += row[x];
        ++ring;
      }
    }
  }
  const double mean = ring > 0 ? sum / static_cast<double>(ring) : 0.0;
  const float mean_f = static_cast<float>(mean);

  // Each new value depends only on the pixel's own old value and the mean,
  // so the pass can work in place. The cosine runs over a fixed 6 pixels even
  // when a bound was clamped; then the values step to the mean past `outer`.
  for (std::int32_t y = 0; y < n; ++y) {
    float* row = image.data() + static_cast<std::size_t>(y) * n;
    for (std::int32_t x = 0; x < n; ++x) {
      const float d = distance(x, y);
      // Beyond `outer` comes first: with a radius above h + 3, inner exceeds
      // outer, and a pixel between the two takes the mean.
      if (d > outer) {
        row[x] = mean_f;
        continue;
      }
      if (d <= inner) continue;
      const float c = (std::cos(3.1415927f * (d - inner) / 6.0f) + 1.0f) * 0.5f;
      const float vc = row[x] * c;
      row[x] = static_cast<float>(static_cast<double>(vc) + static_cast<double>(1.0f - c) * mean);
    }
  }
}

void normalize_image(std::span<float> image, std::int32_t n) {
  const std::size_t count = checked_pixel_count(image, n);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = image[i];
    s1 += v;
    s2 += v * v;  // the square in single precision, the sum in double
  }
  const double total = static_cast<double>(count);
  const double mean = s1 / total;
  const double variance = s2 / total - mean * mean;
  if (!(variance > 0.0)) {
    // No spread, or a variance pushed below zero by rounding: dividing would
    // give not-a-number, so the image is only brought to mean 0.
    for (std::size_t i = 0; i < count; ++i) image[i] = static_cast<float>(image[i] - mean);
    return;
  }
  const double sd = std::sqrt(variance);
  for (std::size_t i = 0; i < count; ++i) image[i] = static_cast<float>((image[i] - mean) / sd);
}

}  // namespace vell
