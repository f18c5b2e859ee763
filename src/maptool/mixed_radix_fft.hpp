// The map tool's own mixed-radix FFT: one axis of a multidimensional array per call, in place.
#pragma once

#include <array>
#include <cstdint>

#include "shared/worker_pool.hpp"

namespace vell {

enum class fft_result { done, refused };

// Transforms every line of length n along one dimension of an array of ntot
// complex values held as real parts a[j*|isn|] and imaginary parts
// b[j*|isn|]; nspan is n times the product of the lengths stored before this
// dimension. isn > 0: exponent +2 pi i jk/n, isn < 0: -2 pi i jk/n; nothing is
// divided. n <= 1 leaves the arrays untouched. A length outside the
// algorithm's limits (see fft_accepts_length), isn = 0, or sizes that do not
// nest (n not dividing nspan, nspan not dividing ntot) are refused before
// anything is touched: the caller reports it.
fft_result fft(float* a, float* b, std::int64_t ntot, std::int64_t n, std::int64_t nspan, int isn);

// The same transform with the lines shared among the pool's members. Lines
// are worked in fixed groups whatever the pool's size, and no line's values
// depend on another's, so the result is the one above, bit for bit.
fft_result fft(float* a, float* b, std::int64_t ntot, std::int64_t n, std::int64_t nspan, int isn,
               worker_pool& pool);

// The limits of the passes' tables: the largest prime factor of a length,
// and the largest product of the primes that occur an odd number of times
// when two or more do (those primes are the square-free factors in the middle
// of the list below, reordered together).
inline constexpr std::int64_t fft_largest_prime = 23;
inline constexpr std::int64_t fft_largest_middle = 210;

// The one rule for the lengths fft transforms, which fft itself applies: every
// prime factor is at most fft_largest_prime; when two or more distinct primes
// occur an odd number of times, their product is at most fft_largest_middle;
// and the factor list below has at most 11 entries (first exceeded at
// 157464). Lets a run refuse a length before it touches a file.
bool fft_accepts_length(std::int64_t n);

// The factors of a length in the order the passes use them: the square
// factors (4 for every 16, then odd j for every j^2, then 2 for a remaining
// 4), the square-free rest in increasing order (or a remaining 2, 3 or 4 as
// one factor), then the square factors again in reverse, so that the list
// reads the same from both ends around its middle.
struct fft_factor_list {
  static constexpr int capacity = 11;
  std::array<std::int64_t, capacity> factor{};
  int count = 0;          // entries used; 0 for n <= 1
  int square_count = 0;   // square factors before the middle (the same number after it)
  bool too_many = false;  // the list needs more than `capacity` entries; the rest is unset
  std::int64_t middle_product() const;  // product of the factors between the square groups
};
fft_factor_list fft_factors(std::int64_t n);

}  // namespace vell
