// Seeded uniform and Gaussian numbers that are the same on every standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace vell::synth {

// std::mt19937's output sequence is fixed by the C++ standard, but the
// standard distributions are not; both conversions are therefore done here
// (uniform from one 32-bit draw, Gaussian by the Box-Muller transform).
class random_source {
 public:
  explicit random_source(std::uint32_t seed) : engine_(seed) {}

  // Uniform in the open interval (0, 1).
  double uniform() { return (static_cast<double>(engine_()) + 0.5) / 4294967296.0; }

  // Standard normal; values come in pairs from one Box-Muller step.
  double gaussian() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double radius = std::sqrt(-2.0 * std::log(uniform()));
    double angle = 2.0 * std::numbers::pi * uniform();
    spare_ = radius * std::sin(angle);
    has_spare_ = true;
    return radius * std::cos(angle);
  }

 private:
  std::mt19937 engine_;
  double spare_ = 0;
  bool has_spare_ = false;
};

}  // namespace vell::synth
