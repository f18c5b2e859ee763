// Tests of the interpolation weights: reference values, the formulas bit for bit, the two sinc
// forms.
#include "reconstruct/interp_weight.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vell {
namespace {

struct weight_case {
  const char* what;
  std::int32_t wfun;
  float ridge;
  float param;
  float dx, dy, dz;
  double expected;
  double tol;
};

TEST(InterpWeight, ReferenceValues) {
  const double pi = 3.14159265358979323846;
  const weight_case cases[] = {
      {"power of two at r2 = s^2", 2, 1.0f, 0.4f, 0.4f, 0.0f, 0.0f, 0.5, 1e-7},
      {"power of two at r2 = 2 s^2", 2, 1.0f, 0.4f, 0.4f, 0.4f, 0.0f, 0.25, 1e-7},
      {"exponential at r2 = 0.4", 3, 1.0f, 0.4f, 0.6f, 0.2f, 0.0f, std::exp(-1.0), 1e-6},
      {"exponential at 0", 3, 1.0f, 0.4f, 0.0f, 0.0f, 0.0f, 1.0, 0.0},
      {"cubic at r2 = 2.5", 4, 1.0f, 0.4f, 1.5f, 0.5f, 0.0f, 0.5, 1e-7},
      {"cubic at r2 = 5", 4, 1.0f, 0.4f, 2.0f, 1.0f, 0.0f, 1.0 / 9.0, 1e-7},
      {"sinc 0.02 at 0.5 each", 0, 1.0f, 0.4f, 0.5f, 0.5f, 0.5f, std::pow(2.0 / pi, 3), 1e-6},
      {"sinc 0.02 below the cut-off", 0, 1.0f, 0.4f, 0.01f, 0.0f, 0.0f, 1.0, 0.0},
      {"sinc 0.02 at 0.0199", 0, 1.0f, 0.4f, 0.0199f, 0.0f, 0.0f, 1.0, 0.0},
      {"sinc 0.02 at the cut-off", 0, 1.0f, 0.4f, 0.02f, 0.0f, 0.0f,
       std::sin(pi * 0.02) / (pi * 0.02), 1e-6},
      {"sinc tiny at 0.01", 5, 1.0f, 0.4f, 0.01f, 0.0f, 0.0f, std::sin(pi * 0.01) / (pi * 0.01),
       1e-6},
      {"sinc tiny at 0.5 each", 5, 1.0f, 0.4f, 0.5f, 0.5f, 0.5f, std::pow(2.0 / pi, 3), 1e-6},
      {"linear at 0.5", 1, 1.0f, 0.4f, 0.5f, 0.0f, 0.0f, 0.5, 0.0},
      {"linear at 1", 1, 1.0f, 0.4f, 1.0f, 0.0f, 0.0f, 0.0, 0.0},
      {"linear at r = 1 off axis", 1, 1.0f, 0.4f, 0.6f, 0.8f, 0.0f, 0.0, 0.0},
      {"linear beyond the ridge", 1, 1.0f, 0.4f, 1.0f, 1.0f, 1.0f, 0.0, 0.0},
      {"linear with ridge 2 at 1", 1, 2.0f, 0.4f, 1.0f, 0.0f, 0.0f, 1.0, 0.0},
      {"linear with ridge 2 at (1, 1, 1)", 1, 2.0f, 0.4f, 1.0f, 1.0f, 1.0f, 2.0 - std::sqrt(3.0),
       1e-6},
      {"form 6", 6, 1.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0, 0.0},
      {"form 6 away from 0", 6, 1.0f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0, 0.0},
      {"form -1", -1, 1.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0, 0.0},
      {"form -1 away from 0", -1, 1.0f, 0.4f, 0.5f, 0.5f, 0.5f, 0.0, 0.0},
  };
  for (const weight_case& c : cases) {
    const weight_function f{c.wfun, c.ridge, c.param};
    EXPECT_NEAR(interp_weight(f, c.dx, c.dy, c.dz), c.expected, c.tol) << c.what;
  }
}

// Every form bit for bit against its formula in single precision, r2 summed
// x, y, z: the reference values above hold to a tolerance, which a regrouped
// formula (r2 / s / s for r2 / (s s), s^3 r2^3 for (s r2)^3, z first in r2)
// would still meet; the whole-particle comparison below takes its weights from
// interp_weight, so this is where the formulas themselves are pinned.
TEST(InterpWeight, FormulasBitForBit) {
  const float pi_f = 3.1415927f;
  auto sinc = [&](float d) { return std::sin(pi_f * d) / (pi_f * d); };
  const float distances[] = {0.0f, 1e-8f, 0.013f, 0.02f, 0.137f, 0.5f, 0.618f, 0.9f, 1.0f, 1.37f};
  for (const float s : {0.4f, 0.73f, 1.9f}) {
    for (const float ridge : {1.0f, 1.6f}) {
      for (const float dx : distances) {
        for (const float dy : distances) {
          for (const float dz : {0.0f, 0.29f, 0.81f}) {
            const float r2 = dx * dx + dy * dy + dz * dz;
            const float t = s * r2;
            const float want[7] = {
                (dx < 0.02f ? 1.0f : sinc(dx)) * (dy < 0.02f ? 1.0f : sinc(dy)) *
                    (dz < 0.02f ? 1.0f : sinc(dz)),
                std::max(0.0f, ridge - std::sqrt(r2)),
                std::pow(2.0f, -r2 / (s * s)),
                std::exp(r2 / -s),
                1.0f / ((t * t) * t + 1.0f),
                (dx <= 1e-7f ? 1.0f : sinc(dx)) * (dy <= 1e-7f ? 1.0f : sinc(dy)) *
                    (dz <= 1e-7f ? 1.0f : sinc(dz)),
                0.0f,
            };
            for (std::int32_t wfun = 0; wfun <= 6; ++wfun) {
              const float got = interp_weight(weight_function{wfun, ridge, s}, dx, dy, dz);
              ASSERT_EQ(std::memcmp(&got, &want[wfun], sizeof(float)), 0)
                  << "wfun " << wfun << " s " << s << " ridge " << ridge << " at " << dx << ","
                  << dy << "," << dz << ": " << got << " against " << want[wfun];
            }
          }
        }
      }
    }
  }
}

TEST(InterpWeight, SincFormsDifferOnlyInTheirCutOff) {
  const weight_function form0{0, 1.0f, 0.4f};
  const weight_function form5{5, 1.0f, 0.4f};
  // 0.01 is inside the cut-off of form 0 only.
  EXPECT_EQ(interp_weight(form0, 0.01f, 0.0f, 0.0f), 1.0f);
  EXPECT_NEAR(interp_weight(form5, 0.01f, 0.0f, 0.0f), 0.99983550, 1e-6);
  EXPECT_LT(interp_weight(form5, 0.01f, 0.0f, 0.0f), 1.0f);
  // At 1 both take sin(pi)/pi of single precision: small but not zero.
  const float at_one = interp_weight(form0, 1.0f, 0.0f, 0.0f);
  EXPECT_NE(at_one, 0.0f);
  EXPECT_NEAR(at_one, -2.78e-8, 0.01e-8);
  EXPECT_EQ(interp_weight(form5, 1.0f, 0.0f, 0.0f), at_one);
  // Beyond both cut-offs the two agree exactly, and sinc_weight is form 0.
  for (float d : {0.02f, 0.1f, 0.37f, 0.5f, 0.99f, 1.0f, 1.4f}) {
    for (float e : {0.0f, 0.005f, 0.25f, 0.8f}) {
      EXPECT_EQ(sinc_weight(d, e, 0.3f), interp_weight(form0, d, e, 0.3f)) << d << " " << e;
      if (e == 0.005f) continue;
      EXPECT_EQ(interp_weight(form5, d, e, 0.3f), interp_weight(form0, d, e, 0.3f))
          << d << " " << e;
    }
  }
}

}  // namespace
}  // namespace vell
