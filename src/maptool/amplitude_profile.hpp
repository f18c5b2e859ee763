// The rotational average of a map's Fourier amplitudes, shell by shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "maptool/mixed_radix_fft.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

struct shell_profile {
  fft_result status = fft_result::done;
  std::vector<float> values;         // shell k = 0..n/2: mean amplitude, or its natural log
  std::vector<std::int64_t> counts;  // coefficients in each shell
};

// Flips the n x n x n map, transforms it forward along x, y, z, divides by
// n^3 and takes amplitudes; coefficient (X, Y, Z) (centred) joins shell
// k = floor(sqrt(X^2 + Y^2 + Z^2)) when k <= n/2, summed in storage order as
// a 32-bit float. Each value is the shell's sum / count, then its natural
// logarithm when `ln` is set. The map is consumed (it ends holding the
// amplitudes). An edge the transform refuses leaves the map unchanged and
// gives status refused with no values. The flip, the transform, the division
// and the amplitudes share their work among the pool's members; the shell
// sums run on the calling thread.
shell_profile amplitude_profile(std::span<float> map, std::int64_t n, bool ln, worker_pool& pool);

// One line of the profile file, without its line end: a blank, k, a blank and
// the value in the shortest form that reads back to the same float. Minus
// infinity is written "-inf" and not-a-number "nan" (whatever its sign bit),
// which the map tools' free-format reader and common number parsers read back.
std::string format_profile_line(std::int64_t k, float value);

}  // namespace vell
