// The randomiser's random numbers: a clock-seeded generator, its 100000-entry table, one u per
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace vell {

// Where a run takes its u values from, one per record in record order, each
// in [0, 1). Tests give fixed values; the program gives a random_table.
using uniform_source = std::function<float()>;

// The seed of a clock tick t: element i (1-based) is t + 37 (i - 1), in
// 32-bit arithmetic that wraps on overflow.
std::vector<std::uint32_t> clock_seed(std::uint32_t tick, std::size_t length);

// One 32-bit word of the generator as a float in [0, 1): its top 24 bits
// scaled by 2^-24, so every value is exact and the largest is 1 - 2^-24,
// never 1 (a scaled 32-bit word would round up to 1 in single precision).
float unit_float(std::uint32_t word);

// The generator is seeded with clock_seed(tick, n), n the generator's own
// state length, and the table's 100000 numbers are drawn at construction, in
// table order. next() hands out entry 1, 2, ...; beyond the table the
// generator goes on drawing one number per call, in order.
class random_table {
 public:
  static constexpr std::size_t entries = 100000;
  explicit random_table(std::uint32_t tick);
  float next();

 private:
  std::mt19937 gen_;
  std::vector<float> table_;
  std::size_t used_ = 0;
};

}  // namespace vell
