// One record of the randomiser: its orientation replaced by the one symmetry operator k gives.
#pragma once

#include <cstdint>

#include "shared/euler.hpp"
#include "shared/orientation_record.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

// The Euler angles of a rotation C, in degrees: theta in [0, 180], phi and
// psi in [-180, 180]. Off the poles, theta = acos C(3,3), phi = atan2(C(2,3),
// C(1,3)), psi = atan2(C(3,2), C(3,1)). Where |C(3,3)| >= 1 - 1e-7 the view
// lies along z, those four entries no longer fix phi and psi apart (and
// rounding may carry C(3,3) past 1): theta is 0 or 180, phi 0, and psi
// carries the whole turn about z, so that the angles give C back.
euler_angles view_angles(const mat3& c);

// The record with its orientation (theta, phi, psi) replaced by that of
// C = S_k R, R the rotation of (theta, phi, 180 - psi) and S_k slot k (1..60)
// of `ops`; every other field passes through.
orientation_record randomise_record(const orientation_record& in, std::int32_t k,
                                    const sym_ops& ops);

}  // namespace vell
