// The interpolation weight of a grid point near a rotated sample, one value at a time.
#include "reconstruct/interp_weight.hpp"

namespace vell {

using namespace weight_parts;

float sinc_weight(float dx, float dy, float dz) {
  return sinc_factor_below(dx) * sinc_factor_below(dy) * sinc_factor_below(dz);
}

float interp_weight(const weight_function& f, float dx, float dy, float dz) {
  switch (f.wfun) {
    case 0:
      return sinc_weight(dx, dy, dz);
    case 5:
      return sinc_factor_at_or_below(dx) * sinc_factor_at_or_below(dy) *
             sinc_factor_at_or_below(dz);
    default:
      break;
  }
  const float r2 = dx * dx + dy * dy + dz * dz;
  switch (f.wfun) {
    case 1:
      return linear_weight(r2, f.ridgeLen);
    case 2:
      return power2_weight(r2, f.param);
    case 3:
      return exp_weight(r2, f.param);
    case 4:
      return cubic_weight(r2, f.param);
    default:
      return 0.0f;
  }
}

}  // namespace vell
