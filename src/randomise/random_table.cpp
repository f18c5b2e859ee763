// The randomiser's random numbers: a clock-seeded generator, its 100000-entry table, one u per
// record.
#include "randomise/random_table.hpp"

namespace vell {

std::vector<std::uint32_t> clock_seed(std::uint32_t tick, std::size_t length) {
  std::vector<std::uint32_t> seed(length);
  for (std::size_t i = 0; i < length; ++i) {
    seed[i] = tick + 37u * static_cast<std::uint32_t>(i);  // unsigned: wraps modulo 2^32
  }
  return seed;
}

float unit_float(std::uint32_t word) {
  constexpr float two_to_minus_24 = 1.0f / 16777216.0f;
  return static_cast<float>(word >> 8) * two_to_minus_24;
}

random_table::random_table(std::uint32_t tick) : table_(entries, 0.0f) {
  const std::vector<std::uint32_t> seed = clock_seed(tick, std::mt19937::state_size);
  std::seed_seq seq(seed.begin(), seed.end());
  gen_.seed(seq);
  for (float& u : table_) u = unit_float(static_cast<std::uint32_t>(gen_()));
}

float random_table::next() {
  if (used_ < table_.size()) return table_[used_++];
  return unit_float(static_cast<std::uint32_t>(gen_()));
}

}  // namespace vell
