// One record of the randomiser: its orientation replaced by the one symmetry operator k gives.
#include "randomise/randomise_record.hpp"

#include <cmath>

#include "shared/error.hpp"

namespace vell {

namespace {

constexpr float pi_near = 3.1415927f;
constexpr double pole_limit = 1.0 - 1e-7;

float to_degrees(float radians) {
  return (radians * 180.0f) / pi_near;
}

// The angles read back become R = Rz(phi) Ry(theta) Rz(180 - psi). At the
// poles that is Rz(t) for theta 0 and Ry(180) Rz(t) for theta 180, with
// t = 180 - psi when phi is 0; t is taken from the 2x2 block of C, using all
// four entries so that their rounding averages out.
euler_angles pole_angles(const mat3& c) {
  const float c11 = at(c, 1, 1), c12 = at(c, 1, 2);
  const float c21 = at(c, 2, 1), c22 = at(c, 2, 2);
  euler_angles e;
  float turn = 0;
  if (at(c, 3, 3) > 0) {
    e.theta = 0;  // C = [cos t, -sin t / sin t, cos t]
    turn = std::atan2(c21 - c12, c11 + c22);
  } else {
    e.theta = 180;  // C = [-cos t, sin t / sin t, cos t]
    turn = std::atan2(c21 + c12, c22 - c11);
  }
  e.phi = 0;
  e.psi = 180.0f - to_degrees(turn);
  if (e.psi > 180.0f) e.psi -= 360.0f;
  return e;
}

}  // namespace

euler_angles view_angles(const mat3& c) {
  if (std::fabs(static_cast<double>(at(c, 3, 3))) >= pole_limit) return pole_angles(c);
  return extract_euler_angles(c);
}

orientation_record randomise_record(const orientation_record& in, std::int32_t k,
                                    const sym_ops& ops) {
  if (k < 1 || k > sym_slots) {
    fail_internal("randomise_record", "operator slot ", k, " is outside 1..", sym_slots);
  }
  orientation_record out = in;
  float theta = in.theta;
  float phi = in.phi;
  float psi = 180.0f - in.psi;
  mat3 r;
  euler_to_matrix_random(r, theta, phi, psi);
  const euler_angles e = view_angles(multiply_sym_op(ops, k, r));
  out.theta = e.theta;
  out.phi = e.phi;
  out.psi = e.psi;
  return out;
}

}  // namespace vell
