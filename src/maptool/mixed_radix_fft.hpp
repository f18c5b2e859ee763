// The map tool's own mixed-radix FFT: one axis of a multidimensional array per call, in place.
#pragma once

#include <cstdint>

namespace vell {

enum class fft_result { done, refused };

// Transforms every line of length n along one dimension of an array of ntot
// complex values held as real parts a[j*|isn|] and imaginary parts
// b[j*|isn|]; nspan is n times the product of the lengths stored before this
// dimension. isn > 0: exponent +2 pi i jk/n, isn < 0: -2 pi i jk/n; nothing is
// divided. n <= 1 leaves the arrays untouched. A length outside the
// algorithm's limits (see fft_accepts_length), isn = 0 or more than 11
// factors is refused: the caller reports it; the arrays may then be partly
// transformed.
fft_result fft(float* a, float* b, std::int64_t ntot, std::int64_t n, std::int64_t nspan, int isn);

// True when fft transforms lines of length n: every prime factor is at most
// 23 and, when two or more distinct primes occur an odd number of times, their
// product is at most 210. Lets a run refuse a length before it touches a file.
bool fft_accepts_length(std::int64_t n);

}  // namespace vell
