// The rotational average of a map's Fourier amplitudes, shell by shell.
#include "maptool/amplitude_profile.hpp"

#include <cmath>

#include "maptool/transform_frame.hpp"
#include "shared/list_output.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

namespace {

// The largest k with k^2 <= r2.
std::int64_t integer_root(std::int64_t r2) {
  // The double square root can land one off for large r2, so the two loops step k down or up to
  // the exact integer root. For r2 = 24 the root is 4.89, giving 4; 16 <= 24 and 25 > 24, so k
  // stays 4.
  auto k = static_cast<std::int64_t>(std::sqrt(static_cast<double>(r2)));
  while (k * k > r2) --k;
  while ((k + 1) * (k + 1) <= r2) ++k;
  return k;
}

}  // namespace

shell_profile amplitude_profile(std::span<float> map, std::int64_t n, bool ln, worker_pool& pool) {
  shell_profile out;
  // Checked before anything is reserved or flipped, so a refused edge returns with the map
  // untouched.
  if (!fft_accepts_length(n)) {
    out.status = fft_result::refused;
    return out;
  }
  {
    work_array im = reserve_imaginary(n, ln ? "lnFFT1davg" : "FFT1davg", pool);
    centring_flip(map, n, pool);
    transform_map(map.data(), im.data(), n, 1, pool);
    divide_by_count(map, n, pool);
    divide_by_count(im, n, pool);
    float* re = map.data();
    const float* ip = im.data();
    // Each amplitude depends only on its own element, so the shares can split the flat range
    // freely.
    for_each_share(pool, static_cast<std::int64_t>(map.size()),
                   [&](std::int64_t begin, std::int64_t end) {
                     for (std::int64_t j = begin; j < end; ++j) {
                       re[j] = std::sqrt(re[j] * re[j] + ip[j] * ip[j]);
                     }
                   });
  }

  // One float running sum per shell in storage order: its rounding depends
  // on the order, so this stays on the calling thread.
  const std::int64_t h = n / 2;
  std::vector<float> sums(static_cast<std::size_t>(h + 1), 0.0f);
  out.counts.assign(static_cast<std::size_t>(h + 1), 0);
  for (std::int64_t z = 0; z < n; ++z) {
    for (std::int64_t y = 0; y < n; ++y) {
      // Frequencies are centred on h = n/2. For n = 8 and y = z = 0 this gives yz = 16 + 16 = 32.
      const std::int64_t yz = (y - h) * (y - h) + (z - h) * (z - h);
      const float* row = map.data() + (z * n + y) * n;
      for (std::int64_t x = 0; x < n; ++x) {
        const std::int64_t k = integer_root((x - h) * (x - h) + yz);
        // Corners lie outside the last shell. For n = 8 at x = y = z = 0, r2 = 48 and k = 6 > 4,
        // so that coefficient is dropped.
        if (k > h) continue;
        ++out.counts[k];
        sums[k] += row[x];
      }
    }
  }
  out.values.resize(sums.size());
  for (std::size_t k = 0; k < sums.size(); ++k) {
    // Shell k always holds at least the coefficient at x = h - k on the central row, so the count
    // is never zero.
    float v = sums[k] / static_cast<float>(out.counts[k]);
    // A shell whose mean amplitude is 0 gives minus infinity here.
    if (ln) v = std::log(v);
    out.values[k] = v;
  }
  return out;
}

std::string format_profile_line(std::int64_t k, float value) {
  std::string line(1, ' ');
  line.append(std::to_string(k)).append(1, ' ');
  line.append(std::isnan(value) ? std::string("nan") : list_real(value));
  return line;
}

}  // namespace vell
