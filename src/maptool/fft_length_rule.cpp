// Which line lengths the map tool's transform accepts, decided without transforming.
#include "maptool/mixed_radix_fft.hpp"

namespace vell {

bool fft_accepts_length(std::int64_t n) {
  if (n <= 1) return true;
  std::int64_t odd_product = 1;
  int odd_count = 0;
  for (std::int64_t p = 2; p * p <= n; ++p) {
    int times = 0;
    while (n % p == 0) {
      n /= p;
      ++times;
    }
    if (times == 0) continue;
    if (p > 23) return false;
    if (times % 2 == 1) {
      odd_product *= p;
      ++odd_count;
    }
  }
  if (n > 1) {  // one prime left over, occurring once
    if (n > 23) return false;
    odd_product *= n;
    ++odd_count;
  }
  return odd_count < 2 || odd_product <= 210;
}

}  // namespace vell
