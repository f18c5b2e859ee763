// Euler-angle rotation matrices R = Rz(phi) Ry(theta) Rz(psi) and angle extraction.
#pragma once

#include <array>
#include <cstdint>

#include "shared/sym_ops.hpp"

namespace vell {

// 3x3 float matrix stored column by column like one sym_ops slot:
// R(i, j) (1-based) is element (i-1) + 3(j-1).
using mat3 = std::array<float, 9>;
inline float& at(mat3& r, int row, int col) {
  return r[(row - 1) + 3 * (col - 1)];
}
inline float at(const mat3& r, int row, int col) {
  return r[(row - 1) + 3 * (col - 1)];
}

// The reconstruction program's rotation: pi held as 3.1415925, single-precision
// sine and cosine. The three angles are converted to radians in place.
void euler_to_matrix(mat3& r, float& theta, float& phi, float& psi);
// The same with pi held as 3.1415927.
void euler_to_matrix_b(mat3& r, float& theta, float& phi, float& psi);
// The randomiser's rotation: pi 3.1415927, sine and cosine computed in double
// from the float radians and rounded to float.
void euler_to_matrix_random(mat3& r, float& theta, float& phi, float& psi);

// C = S R with S the operator in `slot` (1-based) of `ops`: each entry
// C(m, n) = S(m,1) R(1,n) + S(m,2) R(2,n) + S(m,3) R(3,n) in single precision,
// summed from +0 in that order.
mat3 multiply_sym_op(const sym_ops& ops, int slot, const mat3& r);

struct euler_angles {
  float theta = 0;
  float phi = 0;
  float psi = 0;
};

// theta = acos C(3,3), phi = atan2(C(2,3), C(1,3)), psi = atan2(C(3,2), C(3,1)),
// each in degrees as (x * 180) / 3.1415927 in single precision.
euler_angles extract_euler_angles(const mat3& c);

// The Euler angles of every symmetry-equivalent orientation of (theta, phi, psi)
// under the set of sym_letter (I, O or T; any other letter leaves its slots as
// the all-ones matrices the table starts from); the first nsym triples are filled,
// the rest of `out` is zero.
void symmetric_angles(float theta, float phi, float psi, char sym_letter, std::int32_t nsym,
                      std::array<euler_angles, sym_slots>& out);

}  // namespace vell
