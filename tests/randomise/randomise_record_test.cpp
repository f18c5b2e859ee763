// One record of the randomiser: the operator of slot k applied, angle ranges, views along z,
// pass-through.
#include "randomise/randomise_record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "shared/error.hpp"
#include "support/error_message.hpp"
#include "test_support.hpp"

namespace vell {
namespace {

using vell_test::max_difference;
using vell_test::product_error;
using vell_test::rotation_of;
using vell_test::slot_operator;

sym_ops table() {
  sym_ops t;
  fill_icos_ops(t);
  return t;
}

orientation_record with_angles(float theta, float phi, float psi) {
  orientation_record r{17, theta, phi, psi, -3.25f, 4.5f, 0.71f, 99, 1.25f, 1.5f, 33.0f};
  return r;
}

void expect_angle_ranges(const orientation_record& r) {
  EXPECT_GE(r.theta, 0.0f);
  EXPECT_LE(r.theta, 180.0f);
  EXPECT_GE(r.phi, -180.0f);
  EXPECT_LE(r.phi, 180.0f);
  EXPECT_GE(r.psi, -180.0f);
  EXPECT_LE(r.psi, 180.0f);
}

// Off the poles, every slot turns the record's rotation by exactly its own
// operator: R_out R_in^T = S_k. A wrong slot order, or slots 1 and 5 left
// in the shared order, gives another operator for some k.
TEST(RandomiseRecord, OutputRotationIsTheSlotOperatorTimesTheInput) {
  const sym_ops ops = table();
  std::mt19937 gen(20240611u);
  std::uniform_real_distribution<float> theta(1.0f, 179.0f), angle(-400.0f, 400.0f);
  for (int trial = 0; trial < 20; ++trial) {
    const orientation_record in = with_angles(theta(gen), angle(gen), angle(gen));
    const mat3 r_in = rotation_of(in.theta, in.phi, in.psi);
    for (int k = 1; k <= 60; ++k) {
      const orientation_record out = randomise_record(in, k, ops);
      const double e =
          product_error(rotation_of(out.theta, out.phi, out.psi), r_in, slot_operator(k));
      EXPECT_LT(e, 1e-4) << "slot " << k << " input " << in.theta << ' ' << in.phi << ' ' << in.psi;
      expect_angle_ranges(out);
    }
  }
}

// Slot 5 is the identity: the record comes back with its own angles, phi and
// psi brought into [-180, 180].
TEST(RandomiseRecord, IdentitySlotReturnsTheInputAngles) {
  const sym_ops ops = table();
  struct identity_case {
    float theta, phi, psi;  // input
    float want_phi, want_psi;
  };
  const identity_case cases[] = {
      {30.0f, 40.0f, 270.0f, 40.0f, -90.0f},   {90.0f, -170.0f, -30.0f, -170.0f, -30.0f},
      {150.0f, 200.0f, 10.0f, -160.0f, 10.0f}, {12.5f, -359.0f, 540.25f, 1.0f, -179.75f},
      {179.0f, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const identity_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.theta << ' ' << c.phi << ' ' << c.psi);
    const orientation_record out = randomise_record(with_angles(c.theta, c.phi, c.psi), 5, ops);
    EXPECT_NEAR(out.theta, c.theta, 5e-4);
    EXPECT_NEAR(out.phi, c.want_phi, 5e-4);
    EXPECT_NEAR(out.psi, c.want_psi, 5e-4);
  }
}

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(RandomiseRecord, OtherFieldsPassThroughUnchanged) {
  const sym_ops ops = table();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const orientation_record in{-12345678, 33.0f, 44.0f, 55.0f,       -100.5f, 1e-30f,
                              nan,       -7,    -0.0f, 123456.789f, -135.0f};
  for (int k : {1, 5, 17, 60}) {
    const orientation_record out = randomise_record(in, k, ops);
    EXPECT_EQ(out.particle_no, in.particle_no);
    EXPECT_EQ(out.aux_no, in.aux_no);
    EXPECT_TRUE(same_bits(out.shift_x, in.shift_x));
    EXPECT_TRUE(same_bits(out.shift_y, in.shift_y));
    EXPECT_TRUE(same_bits(out.cc, in.cc));
    EXPECT_TRUE(same_bits(out.defocus1, in.defocus1));
    EXPECT_TRUE(same_bits(out.defocus2, in.defocus2));
    EXPECT_TRUE(same_bits(out.astig_angle, in.astig_angle));
  }
}

// Views along z: theta 0 with the identity slot keeps its in-plane angle, and
// the angles never become not-a-number. The angles read back give C.
TEST(RandomiseRecord, ViewAlongZKeepsItsInPlaneTurn) {
  const sym_ops ops = table();
  struct pole_case {
    float theta, phi, psi;
    int k;
    float want_theta, want_phi, want_psi;
  };
  const pole_case cases[] = {
      {0.0f, 0.0f, 30.0f, 5, 0.0f, 0.0f, 30.0f},
      {0.0f, 20.0f, 30.0f, 5, 0.0f, 0.0f, 10.0f},  // only psi - phi is defined
      {0.0f, 0.0f, 270.0f, 5, 0.0f, 0.0f, -90.0f},
      {0.0f, 0.0f, 30.0f, 30, 0.0f, 0.0f, -150.0f},    // half turn about z
      {0.0f, 0.0f, 30.0f, 33, 180.0f, 0.0f, -150.0f},  // half turn about x
      {180.0f, 0.0f, 30.0f, 5, 180.0f, 0.0f, 30.0f},
  };
  for (const pole_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.theta << ' ' << c.phi << ' ' << c.psi << " k " << c.k);
    const orientation_record out = randomise_record(with_angles(c.theta, c.phi, c.psi), c.k, ops);
    EXPECT_EQ(out.theta, c.want_theta);
    EXPECT_EQ(out.phi, c.want_phi);
    EXPECT_NEAR(out.psi, c.want_psi, 1e-4);
    const mat3 c_mat = multiply_sym_op(ops, c.k, rotation_of(c.theta, c.phi, c.psi));
    EXPECT_LT(max_difference(rotation_of(out.theta, out.phi, out.psi), c_mat), 1e-4);
  }
}

// A view along a symmetry axis that the slot turns onto z (or onto -z):
// C(3,3) comes out as 1 up to the rounding of the stored operator and of
// the angles, at times just beyond it. theta' is then 0 or 180, never
// not-a-number, and the angles read back give C.
TEST(RandomiseRecord, SymmetryAxisTurnedOntoZ) {
  const sym_ops ops = table();
  int beyond_one = 0;
  for (int k = 1; k <= 60; ++k) {
    for (double sign : {1.0, -1.0}) {
      // The axis S_k maps onto +z is S_k^T e3: row 3 of S_k.
      const double u[3] = {sign * ops.at(k, 3, 1), sign * ops.at(k, 3, 2), sign * ops.at(k, 3, 3)};
      const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const float theta0 = static_cast<float>(std::acos(u[2] / len) * 180.0 / std::numbers::pi);
      const float phi0 = static_cast<float>(std::atan2(u[1], u[0]) * 180.0 / std::numbers::pi);
      // The nearest angles and their float neighbours: all views along the axis.
      float theta = std::nextafter(std::nextafter(theta0, -1e9f), -1e9f);
      for (int i = 0; i < 5; ++i, theta = std::nextafter(theta, 1e9f)) {
        float phi = std::nextafter(std::nextafter(phi0, -1e9f), -1e9f);
        for (int j = 0; j < 5; ++j, phi = std::nextafter(phi, 1e9f)) {
          SCOPED_TRACE(testing::Message() << "k " << k << " theta " << theta << " phi " << phi);
          const float psi = 40.0f;
          const mat3 c = multiply_sym_op(ops, k, rotation_of(theta, phi, psi));
          if (std::fabs(at(c, 3, 3)) > 1.0f) ++beyond_one;
          const orientation_record out = randomise_record(with_angles(theta, phi, psi), k, ops);
          EXPECT_EQ(out.theta, sign > 0 ? 0.0f : 180.0f);
          EXPECT_EQ(out.phi, 0.0f);
          expect_angle_ranges(out);
          EXPECT_LT(max_difference(rotation_of(out.theta, out.phi, out.psi), c), 1e-4);
        }
      }
    }
  }
  // The cases include the ones the plain arc cosine cannot take.
  EXPECT_GT(beyond_one, 0);
}

TEST(ViewAngles, EntryBeyondOneIsAPole) {
  for (float c33 : {1.0f, std::nextafter(1.0f, 2.0f), 0.99999994f}) {
    const float t = 0.6981317f;  // 40 degrees
    mat3 c{};
    at(c, 1, 1) = std::cos(t);
    at(c, 1, 2) = -std::sin(t);
    at(c, 2, 1) = std::sin(t);
    at(c, 2, 2) = std::cos(t);
    at(c, 3, 3) = c33;
    const euler_angles e = view_angles(c);
    EXPECT_EQ(e.theta, 0.0f);
    EXPECT_EQ(e.phi, 0.0f);
    EXPECT_NEAR(e.psi, 140.0f, 1e-4);  // the reader turns by 180 - psi = 40
    at(c, 3, 3) = -c33;
    at(c, 1, 1) = -at(c, 1, 1);  // Ry(180) Rz(40)
    at(c, 1, 2) = -at(c, 1, 2);
    const euler_angles f = view_angles(c);
    EXPECT_EQ(f.theta, 180.0f);
    EXPECT_NEAR(f.psi, 140.0f, 1e-4);
  }
  // Just inside the limit the extraction of the general case applies.
  mat3 c{};
  at(c, 3, 3) = 0.99999988f;
  at(c, 1, 3) = 4.9e-4f;
  at(c, 3, 1) = -4.9e-4f;
  const euler_angles e = view_angles(c);
  EXPECT_GT(e.theta, 0.0f);
  EXPECT_EQ(e.phi, 0.0f);
  EXPECT_NEAR(e.psi, 180.0f, 1e-4);
}

TEST(RandomiseRecord, SlotOutsideTheTableFails) {
  const sym_ops ops = table();
  // The slot comes from the program's own draw, never from a file: a broken
  // draw is the program's fault and says so.
  EXPECT_EQ(test::error_message_of([&] { randomise_record(with_angles(1, 2, 3), 0, ops); }),
            "internal error: randomise_record: operator slot 0 is outside 1..60");
  EXPECT_EQ(test::error_message_of([&] { randomise_record(with_angles(1, 2, 3), 61, ops); }),
            "internal error: randomise_record: operator slot 61 is outside 1..60");
}

}  // namespace
}  // namespace vell
