// Which line lengths the map tool's transform accepts, decided without transforming.
#include "maptool/mixed_radix_fft.hpp"

namespace vell {

bool fft_accepts_length(std::int64_t n) {
  if (n <= 1) return true;
  std::int64_t rest = n;
  std::int64_t odd_product = 1;
  int odd_count = 0;
  for (std::int64_t p = 2; p <= fft_largest_prime; ++p) {
    int times = 0;
    while (rest % p == 0) {
      rest /= p;
      ++times;
    }
    if (times % 2 == 1) {
      odd_product *= p;
      ++odd_count;
    }
  }
  if (rest > 1) return false;  // a larger prime factor
  if (odd_count >= 2 && odd_product > fft_largest_middle) return false;
  return !fft_factors(n).too_many;
}

}  // namespace vell
