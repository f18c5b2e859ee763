// The map tool's transform frame: centring flip, three axis passes, division by the element count.
#include "maptool/transform_frame.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "shared/error.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

void centring_flip(std::span<float> map, std::int64_t n, worker_pool& pool) {
  for_each_share(pool, n, [&](std::int64_t z_begin, std::int64_t z_end) {
    for (std::int64_t z = z_begin; z < z_end; ++z) {
      for (std::int64_t y = 0; y < n; ++y) {
        float* row = map.data() + (z * n + y) * n;
        for (std::int64_t x = 1 - (y + z) % 2; x < n; x += 2) row[x] = -row[x];
      }
    }
  });
}

fft_result transform_map(float* re, float* im, std::int64_t n, int isn, worker_pool& pool) {
  // An edge the transform refuses is refused by the first call, before it
  // touches anything; the other two calls then see the same edge.
  const std::int64_t total = n * n * n;
  for (const std::int64_t nspan : {n, n * n, total}) {
    if (fft(re, im, total, n, nspan, isn, pool) == fft_result::refused) return fft_result::refused;
  }
  return fft_result::done;
}

void divide_by_count(std::span<float> values, std::int64_t n, worker_pool& pool) {
  const auto count = static_cast<float>(n * n * n);
  for_each_share(pool, static_cast<std::int64_t>(values.size()),
                 [&](std::int64_t begin, std::int64_t end) {
                   float* v = values.data();
                   for (std::int64_t j = begin; j < end; ++j) v[j] /= count;
                 });
}

work_array reserve_imaginary(std::int64_t n, std::string_view option, worker_pool& pool) {
  const std::int64_t total = n * n * n;
  work_array im;
  try {
    im = work_array(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    fail(option, "cannot reserve the " + std::to_string(total * 4) +
                     " bytes of the imaginary parts of the transform of edge " + std::to_string(n));
  }
  float* v = im.data();
  for_each_share(pool, total, [&](std::int64_t begin, std::int64_t end) {
    std::fill(v + begin, v + end, 0.0f);
  });
  return im;
}

}  // namespace vell
