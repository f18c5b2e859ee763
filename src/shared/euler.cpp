// Euler-angle rotation matrices, their angle extraction and the symmetry-equivalent angles.
#include "shared/euler.hpp"

#include <cmath>
#include <string>

#include "shared/error.hpp"

namespace vell {
namespace {

// The reconstruction program holds pi as the float just below the nearest one.
constexpr float pi_low = 3.1415925f;
constexpr float pi_near = 3.1415927f;

// Degrees to radians in single precision: multiply by the stored pi first,
// divide by 180 second.
float to_radians(float degrees, float pi) {
  return (degrees * pi) / 180.0f;
}
float to_degrees(float radians) {
  return (radians * 180.0f) / pi_near;
}

struct sine_cosine {
  float s;
  float c;
};

sine_cosine sincos_float(float x) {
  return {std::sin(x), std::cos(x)};
}
sine_cosine sincos_via_double(float x) {
  double d = x;
  return {static_cast<float>(std::sin(d)), static_cast<float>(std::cos(d))};
}

// R = Rz(phi) Ry(theta) Rz(psi), every product grouped as written: the
// results must not depend on how a compiler would regroup them.
template <class SinCos>
void rotation(mat3& r, float& theta, float& phi, float& psi, float pi, SinCos sincos) {
  theta = to_radians(theta, pi);
  phi = to_radians(phi, pi);
  psi = to_radians(psi, pi);
  const sine_cosine t = sincos(theta);
  const sine_cosine f = sincos(phi);
  const sine_cosine s = sincos(psi);
  const float stheta = t.s, ctheta = t.c;
  const float sphi = f.s, cphi = f.c;
  const float spsi = s.s, cpsi = s.c;
  at(r, 1, 1) = cpsi * (cphi * ctheta) - sphi * spsi;
  at(r, 1, 2) = -(sphi * cpsi) - (cphi * ctheta) * spsi;
  at(r, 1, 3) = cphi * stheta;
  at(r, 2, 1) = (ctheta * cpsi) * sphi + cphi * spsi;
  at(r, 2, 2) = cphi * cpsi - (ctheta * sphi) * spsi;
  at(r, 2, 3) = sphi * stheta;
  at(r, 3, 1) = -(cpsi * stheta);
  at(r, 3, 2) = spsi * stheta;
  at(r, 3, 3) = ctheta;
}

}  // namespace

void euler_to_matrix(mat3& r, float& theta, float& phi, float& psi) {
  rotation(r, theta, phi, psi, pi_low, sincos_float);
}

void euler_to_matrix_b(mat3& r, float& theta, float& phi, float& psi) {
  rotation(r, theta, phi, psi, pi_near, sincos_float);
}

void euler_to_matrix_random(mat3& r, float& theta, float& phi, float& psi) {
  rotation(r, theta, phi, psi, pi_near, sincos_via_double);
}

mat3 multiply_sym_op(const sym_ops& ops, int slot, const mat3& r) {
  mat3 c{};
  for (int m = 1; m <= 3; ++m)
    for (int n = 1; n <= 3; ++n) {
      float sum = 0.0f;
      sum = sum + ops.at(slot, m, 1) * at(r, 1, n);
      sum = sum + ops.at(slot, m, 2) * at(r, 2, n);
      sum = sum + ops.at(slot, m, 3) * at(r, 3, n);
      at(c, m, n) = sum;
    }
  return c;
}

euler_angles extract_euler_angles(const mat3& c) {
  euler_angles e;
  e.theta = to_degrees(std::acos(at(c, 3, 3)));
  e.phi = to_degrees(std::atan2(at(c, 2, 3), at(c, 1, 3)));
  e.psi = to_degrees(std::atan2(at(c, 3, 2), at(c, 3, 1)));
  return e;
}

void symmetric_angles(float theta, float phi, float psi, char sym_letter, std::int32_t nsym,
                      std::array<euler_angles, sym_slots>& out) {
  if (nsym < 1 || nsym > sym_slots) {
    fail_internal("symmetric_angles", "operator count ", nsym, " is outside 1..", sym_slots);
  }
  out.fill(euler_angles{});
  // Slots of a letter without a set keep the ones they start from. The
  // angles know the I, O and T sets only: D leaves the ones too.
  sym_ops ops;
  ops.m.fill(1.0f);
  if (const sym_set set = sym_set_of(sym_letter); set != sym_set::d222) load_sym_set(ops, set);
  float t = theta, f = phi, s = 180.0f - psi;
  mat3 r;
  euler_to_matrix_b(r, t, f, s);
  for (int i = 1; i <= nsym; ++i) out[i - 1] = extract_euler_angles(multiply_sym_op(ops, i, r));
}

}  // namespace vell
