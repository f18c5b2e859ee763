// The interpolation weight of a grid point near a rotated sample, one value at a time.
#pragma once

#include <cmath>
#include <cstdint>

namespace vell {

// The interpolation weight in use: `wfun` selects the form, `ridgeLen` serves
// the linear form (1), `param` (the value given with option wfun) the others.
struct weight_function {
  std::int32_t wfun = 1;
  float ridgeLen = 1.0f;
  float param = 0.4f;
};

// Weight of a grid point at the non-negative distances (dx, dy, dz) from a
// rotated sample. 0: product of sinc factors, 1 below a distance of 0.02;
// 1: max(0, ridgeLen - r); 2: 2^(-r2 / param^2); 3: e^(r2 / -param);
// 4: 1 / ((param r2)^3 + 1); 5: product of sinc factors, 1 at or below 1e-7;
// any other value: 0. The parameter is used as given, negative values included.
float interp_weight(const weight_function& f, float dx, float dy, float dz);

// The sinc product of form 0 on its own.
float sinc_weight(float dx, float dy, float dz);

// The pieces the forms are made of, in single precision, shared with the
// spreading loop so that it computes every weight exactly as these do.
namespace weight_parts {

inline constexpr float pi_f = 3.1415927f;

// sin(pi d) / (pi d).
inline float sinc_factor(float d) {
  const float x = pi_f * d;
  return std::sin(x) / x;
}

// Per-axis factor of the two sinc forms: 1 within the cut-off.
inline float sinc_factor_below(float d) {
  return d < 0.02f ? 1.0f : sinc_factor(d);
}
inline float sinc_factor_at_or_below(float d) {
  return d <= 1e-7f ? 1.0f : sinc_factor(d);
}

// Forms 1 to 4 of the squared radius r2. `t > 0 ? t : 0` is what the
// loop's vector maximum computes too, NaN included.
inline float linear_weight(float r2, float ridge) {
  const float t = ridge - std::sqrt(r2);
  return t > 0.0f ? t : 0.0f;
}
inline float power2_weight(float r2, float s) {
  return std::pow(2.0f, -r2 / (s * s));
}
inline float exp_weight(float r2, float s) {
  return std::exp(r2 / -s);
}
inline float cubic_weight(float r2, float s) {
  const float t = s * r2;
  return 1.0f / (t * t * t + 1.0f);
}

}  // namespace weight_parts

}  // namespace vell
