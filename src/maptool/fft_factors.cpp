// The order in which the transform's passes take the factors of a line length.
#include "maptool/mixed_radix_fft.hpp"

namespace vell {

std::int64_t fft_factor_list::middle_product() const {
  std::int64_t p = 1;
  for (int i = square_count; i < count - square_count; ++i) p *= factor[i];
  return p;
}

fft_factor_list fft_factors(std::int64_t n) {
  fft_factor_list out;
  if (n <= 1) return out;
  // Every factor is at least 2 and the squares' product still divides n, so
  // a 64-bit length never needs more than 63 entries.
  std::array<std::int64_t, 64> f{};
  int m = 0;
  std::int64_t k = n;
  while (k % 16 == 0) {
    f[m++] = 4;
    k /= 16;
  }
  for (std::int64_t j = 3; j <= k / j; j += 2) {
    while (k % (j * j) == 0) {
      f[m++] = j;
      k /= j * j;
    }
  }
  int squares = m;
  if (k <= 4) {
    if (k != 1) f[m++] = k;
  } else {
    if (k % 4 == 0) {
      f[m++] = 2;
      k /= 4;
      squares = m;
    }
    // The rest is square-free: each divisor appears once. 2 first, then odd j.
    for (std::int64_t j = 2; j <= k; j = (j == 2) ? 3 : j + 2) {
      if (k % j == 0) {
        f[m++] = j;
        k /= j;
      }
      if (j > k / j && k > 1 && j < k) {  // what is left is one prime
        f[m++] = k;
        k = 1;
      }
    }
  }
  for (int j = squares - 1; j >= 0; --j) f[m++] = f[j];

  out.square_count = squares;
  if (m > fft_factor_list::capacity) {
    out.too_many = true;
    return out;
  }
  out.count = m;
  for (int i = 0; i < m; ++i) out.factor[i] = f[i];
  return out;
}

}  // namespace vell
