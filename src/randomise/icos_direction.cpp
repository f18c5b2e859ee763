// The 60 icosahedrally equivalent copies of one direction, built from a 5-fold turn, axis cycles
// and sign changes.
#include "randomise/icos_direction.hpp"

#include <cmath>

namespace vell {

namespace {

// The stored values of cos 72, 1/2 and cos 36, as the operator tables hold them.
constexpr float a = 0.309017f;
constexpr float h = 0.5f;
constexpr float c = 0.809017f;

// The 72-degree turn with rows c a h / a h -c / -h c a.
vec3f turn72(const vec3f& v) {
  return {c * v[0] + a * v[1] + h * v[2],  //
          a * v[0] + h * v[1] - c * v[2],  //
          -h * v[0] + c * v[1] + a * v[2]};
}

}  // namespace

std::array<vec3f, 60> expand_icos_direction(float p, float q) {
  const float sp = static_cast<float>(std::sin(static_cast<double>(p)));
  const float cp = static_cast<float>(std::cos(static_cast<double>(p)));
  const float sq = static_cast<float>(std::sin(static_cast<double>(q)));
  const float cq = static_cast<float>(std::cos(static_cast<double>(q)));

  std::array<vec3f, 60> v{};
  v[0] = {sp * cq, sp * sq, cp};
  for (int i = 1; i < 5; ++i) v[i] = turn72(v[i - 1]);
  for (int i = 0; i < 5; ++i) {
    const vec3f& w = v[i];
    v[5 + i] = {w[2], w[0], w[1]};
    v[10 + i] = {w[1], w[2], w[0]};
  }
  for (int i = 0; i < 15; ++i) {
    const vec3f& w = v[i];
    v[15 + i] = {w[0], -w[1], -w[2]};
    v[30 + i] = {-w[0], w[1], -w[2]};
    v[45 + i] = {-w[0], -w[1], w[2]};
  }
  return v;
}

}  // namespace vell
