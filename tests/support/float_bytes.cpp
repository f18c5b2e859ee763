// Pinning float results to their exact bytes: a fixed input sequence and a hash of the bytes.
#include "support/float_bytes.hpp"

namespace vell::testing {

std::vector<float> sequence_values(std::int64_t count, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  std::vector<float> v(static_cast<std::size_t>(count));
  for (float& x : v) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    x = static_cast<float>(static_cast<std::uint32_t>(state >> 40)) / 8388608.0f - 1.0f;
  }
  return v;
}

std::uint64_t bytes_hash(std::initializer_list<const std::vector<float>*> arrays) {
  std::uint64_t h = 1469598103934665603u;
  for (const std::vector<float>* a : arrays) {
    const auto* p = reinterpret_cast<const unsigned char*>(a->data());
    for (std::size_t i = 0; i < a->size() * sizeof(float); ++i) {
      h ^= p[i];
      h *= 1099511628211u;
    }
  }
  return h;
}

}  // namespace vell::testing
