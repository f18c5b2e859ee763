// The 60 icosahedrally equivalent copies of one direction, built from a 5-fold turn, axis cycles
// and sign changes.
#pragma once

#include <array>

namespace vell {

using vec3f = std::array<float, 3>;  // x, y, z

// d = (sin p cos q, sin p sin q, cos p) for polar angle p and azimuth q in
// radians (sines and cosines in double, rounded to float). Vectors 1-5 are d
// turned 0..4 times by 72 degrees about (0.8507, 0.5257, 0); 6-10 are 1-5 as
// (z, x, y) and 11-15 as (y, z, x); 16-30, 31-45 and 46-60 are 1-15 with the
// signs of (y, z), (x, z) and (x, y) changed. Turns in single precision.
std::array<vec3f, 60> expand_icos_direction(float p, float q);

}  // namespace vell
