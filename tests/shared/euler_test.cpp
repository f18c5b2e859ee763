// Euler rotation matrices, angle extraction and symmetry-equivalent angles.
#include "shared/euler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/sym_ops.hpp"
#include "support/error_message.hpp"

namespace vell {
namespace {

using convert_fn = void (*)(mat3&, float&, float&, float&);

struct variant {
  const char* name;
  convert_fn fn;
};

const variant variants[] = {
    {"program", euler_to_matrix},
    {"b", euler_to_matrix_b},
    {"randomiser", euler_to_matrix_random},
};

struct angles {
  float theta, phi, psi;
};

std::string describe(const angles& a) {
  std::ostringstream os;
  os << "(" << a.theta << ", " << a.phi << ", " << a.psi << ")";
  return os.str();
}

mat3 matrix_of(convert_fn fn, float theta, float phi, float psi) {
  mat3 r;
  fn(r, theta, phi, psi);
  return r;
}

// Rz(phi) Ry(theta) Rz(psi) in double precision, degrees in.
std::array<std::array<double, 3>, 3> reference(double theta, double phi, double psi) {
  const double k = std::acos(-1.0) / 180.0;
  double t = theta * k, f = phi * k, s = psi * k;
  auto rz = [](double x) {
    return std::array<std::array<double, 3>, 3>{
        {{std::cos(x), -std::sin(x), 0}, {std::sin(x), std::cos(x), 0}, {0, 0, 1}}};
  };
  std::array<std::array<double, 3>, 3> ry{
      {{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}};
  auto mul = [](const auto& x, const auto& y) {
    std::array<std::array<double, 3>, 3> m{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int n = 0; n < 3; ++n) m[i][j] += x[i][n] * y[n][j];
    return m;
  };
  return mul(mul(rz(f), ry), rz(s));
}

// Difference of two angles in degrees, modulo 360.
double angle_diff(double x, double y) {
  double d = std::fmod(x - y, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return std::abs(d);
}

const std::vector<angles> orientations = {
    {37.5f, 12.25f, 301.0f},   {90.0f, 0.0f, 0.0f},      {1.5f, -170.0f, 45.0f},
    {178.5f, 250.0f, -30.0f},  {120.0f, 179.0f, 181.0f}, {63.4f, -91.0f, 270.0f},
    {10.0f, 359.5f, 0.25f},    {145.0f, 45.0f, -135.0f}, {90.0f, 90.0f, 90.0f},
    {54.7356f, 30.0f, 100.0f},
};

TEST(Euler, ZeroAnglesGiveIdentityAndStayZero) {
  for (const variant& v : variants) {
    float theta = 0, phi = 0, psi = 0;
    mat3 r;
    r.fill(9.0f);
    v.fn(r, theta, phi, psi);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(r, i, j), i == j ? 1.0f : 0.0f) << v.name;
    EXPECT_EQ(theta, 0.0f) << v.name;
    EXPECT_EQ(phi, 0.0f) << v.name;
    EXPECT_EQ(psi, 0.0f) << v.name;
  }
}

// A right angle in radians is not pi/2: the stored pi decides the side on
// which cos(theta) misses zero.
TEST(Euler, RightAngleMissesZeroByTheStoredPi) {
  struct right_case {
    const char* name;
    convert_fn fn;
    float radians;  // (90 * pi) / 180 as stored back into theta
    double r33;
  };
  const right_case cases[] = {
      {"program", euler_to_matrix, 1.57079625129699707f, 7.549790e-8},
      {"b", euler_to_matrix_b, 1.57079637050628662f, -4.371139e-8},
      {"randomiser", euler_to_matrix_random, 1.57079637050628662f, -4.371139e-8},
  };
  for (const right_case& rc : cases) {
    float theta = 90, phi = 0, psi = 0;
    mat3 r;
    rc.fn(r, theta, phi, psi);
    EXPECT_EQ(theta, rc.radians) << rc.name;
    EXPECT_NEAR(at(r, 3, 3), rc.r33, 1e-13) << rc.name;
    EXPECT_NEAR(at(r, 1, 3), 1.0, 1e-7) << rc.name;
    EXPECT_NEAR(at(r, 3, 1), -1.0, 1e-7) << rc.name;
  }
}

TEST(Euler, ArgumentsHoldRadiansAfterTheCall) {
  const double k = std::acos(-1.0) / 180.0;
  for (const variant& v : variants)
    for (const angles& a : orientations) {
      float theta = a.theta, phi = a.phi, psi = a.psi;
      mat3 r;
      v.fn(r, theta, phi, psi);
      EXPECT_NEAR(theta, a.theta * k, 1e-6) << v.name << describe(a);
      EXPECT_NEAR(phi, a.phi * k, 1e-6) << v.name << describe(a);
      EXPECT_NEAR(psi, a.psi * k, 1e-6) << v.name << describe(a);
    }
}

TEST(Euler, MatrixIsRzRyRz) {
  for (const variant& v : variants)
    for (const angles& a : orientations) {
      mat3 r = matrix_of(v.fn, a.theta, a.phi, a.psi);
      auto want = reference(a.theta, a.phi, a.psi);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          EXPECT_NEAR(at(r, i, j), want[i - 1][j - 1], 2e-6)
              << v.name << describe(a) << " R(" << i << "," << j << ")";
    }
}

// Results must be reproducible bit for bit: each entry is formed in single
// precision in this grouping. The program and the b variant take sines and
// cosines in single precision, the randomiser in double, rounded to single.
TEST(Euler, EntriesFollowTheSinglePrecisionGrouping) {
  struct grouping_case {
    const char* name;
    convert_fn fn;
    float pi;
    bool trig_in_double;
  };
  const grouping_case cases[] = {
      {"program", euler_to_matrix, 3.1415925f, false},
      {"b", euler_to_matrix_b, 3.1415927f, false},
      {"randomiser", euler_to_matrix_random, 3.1415927f, true},
  };
  // Besides the common table: angles whose single-precision sine or cosine
  // differ in the last bit from the rounded double ones with a common libm.
  std::vector<angles> table = orientations;
  table.push_back({46.5f, 6.1f, 13.0f});
  table.push_back({6.1f, 46.5f, 48.4f});
  for (const grouping_case& gc : cases)
    for (const angles& a : table) {
      auto sin_of = [&](float x) {
        return gc.trig_in_double ? static_cast<float>(std::sin(static_cast<double>(x)))
                                 : std::sin(x);
      };
      auto cos_of = [&](float x) {
        return gc.trig_in_double ? static_cast<float>(std::cos(static_cast<double>(x)))
                                 : std::cos(x);
      };
      float t = (a.theta * gc.pi) / 180.0f, f = (a.phi * gc.pi) / 180.0f,
            s = (a.psi * gc.pi) / 180.0f;
      float st = sin_of(t), ct = cos_of(t), sf = sin_of(f), cf = cos_of(f), ss = sin_of(s),
            cs = cos_of(s);
      mat3 r = matrix_of(gc.fn, a.theta, a.phi, a.psi);
      SCOPED_TRACE(::testing::Message() << gc.name << describe(a));
      EXPECT_EQ(at(r, 1, 1), cs * (cf * ct) - sf * ss);
      EXPECT_EQ(at(r, 1, 2), -(sf * cs) - (cf * ct) * ss);
      EXPECT_EQ(at(r, 1, 3), cf * st);
      EXPECT_EQ(at(r, 2, 1), (ct * cs) * sf + cf * ss);
      EXPECT_EQ(at(r, 2, 2), cf * cs - (ct * sf) * ss);
      EXPECT_EQ(at(r, 2, 3), sf * st);
      EXPECT_EQ(at(r, 3, 1), -(cs * st));
      EXPECT_EQ(at(r, 3, 2), ss * st);
      EXPECT_EQ(at(r, 3, 3), ct);
    }
}

// A matrix built from (theta, phi, 180 - psi) gives back (theta, phi, psi).
TEST(Euler, ExtractionRoundTrip) {
  struct trip_case {
    angles in;
    double tol;  // degrees; acos loses digits near the poles
  };
  const trip_case cases[] = {
      {{37.5f, 12.25f, 301.0f}, 1e-3},  {{90.0f, 0.0f, 0.0f}, 1e-3},
      {{90.0f, -180.0f, 180.0f}, 1e-3}, {{120.0f, 179.0f, 181.0f}, 1e-3},
      {{63.4f, -91.0f, 270.0f}, 1e-3},  {{10.0f, 359.5f, 0.25f}, 1e-3},
      {{145.0f, 45.0f, -135.0f}, 1e-3}, {{170.0f, -45.0f, 725.0f}, 1e-3},
      {{1.5f, -170.0f, 45.0f}, 1e-2},   {{178.5f, 250.0f, -30.0f}, 1e-2},
  };
  for (const variant& v : variants)
    for (const trip_case& tc : cases) {
      const angles& a = tc.in;
      euler_angles e = extract_euler_angles(matrix_of(v.fn, a.theta, a.phi, 180.0f - a.psi));
      EXPECT_NEAR(e.theta, a.theta, tc.tol) << v.name << describe(a);
      EXPECT_LE(angle_diff(e.phi, a.phi), tc.tol) << v.name << describe(a) << " phi " << e.phi;
      EXPECT_LE(angle_diff(e.psi, a.psi), tc.tol) << v.name << describe(a) << " psi " << e.psi;
      EXPECT_GE(e.theta, 0.0f);
      EXPECT_LE(e.theta, 180.0f);
      EXPECT_LE(std::abs(e.phi), 180.0f);
      EXPECT_LE(std::abs(e.psi), 180.0f);
    }
}

// The drivers pass (theta, -phi, psi + 180), the randomiser (theta, phi,
// 180 - psi): the two matrices differ by the reflection P = diag(1, -1, 1).
TEST(Euler, DriverMatrixIsReflectedRandomiserMatrix) {
  const float sign[3] = {1, -1, 1};
  for (const angles& a : orientations) {
    mat3 drv = matrix_of(euler_to_matrix, a.theta, -a.phi, a.psi + 180.0f);
    mat3 rnd = matrix_of(euler_to_matrix_random, a.theta, a.phi, 180.0f - a.psi);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(at(drv, i, j), sign[i - 1] * sign[j - 1] * at(rnd, i, j), 2e-6)
            << describe(a) << " (" << i << "," << j << ")";
  }
}

// At theta = 0 with phi = 200 degrees, R(3,1) is -0 and R(1,1), R(2,1) are
// negative, so every product in C(3,1) of the identity is -0; a sum started
// from +0 keeps C(3,1) at +0, and the extracted psi is 0, not 180.
TEST(Euler, MultiplyBySymOpSumsFromPositiveZero) {
  sym_ops ops;
  fill_driver_sym_ops(ops, 'C');
  mat3 r = matrix_of(euler_to_matrix_random, 0, 200, 0);
  ASSERT_TRUE(std::signbit(at(r, 3, 1)));
  ASSERT_LT(at(r, 1, 1), 0.0f);
  ASSERT_LT(at(r, 2, 1), 0.0f);
  mat3 c = multiply_sym_op(ops, 1, r);
  EXPECT_EQ(at(c, 3, 1), 0.0f);
  EXPECT_FALSE(std::signbit(at(c, 3, 1)));
  EXPECT_EQ(extract_euler_angles(c).psi, 0.0f);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(c, i, j), at(r, i, j)) << "(" << i << "," << j << ")";
}

TEST(Euler, MultiplyBySymOpIsTheMatrixProduct) {
  sym_ops ops;
  load_icos_ops(ops);
  mat3 r = matrix_of(euler_to_matrix, 37.5f, 12.25f, 301.0f);
  for (int k : {2, 30, 43, 60}) {
    mat3 c = multiply_sym_op(ops, k, r);
    for (int m = 1; m <= 3; ++m)
      for (int n = 1; n <= 3; ++n) {
        double want = 0;
        for (int x = 1; x <= 3; ++x) want += double(ops.at(k, m, x)) * at(r, x, n);
        EXPECT_NEAR(at(c, m, n), want, 1e-6) << "slot " << k << " (" << m << "," << n << ")";
      }
  }
}

// Each triple, turned back into a matrix, is the symmetry-equivalent S_i R of
// the given orientation; slot 1 (the identity) returns the orientation itself.
TEST(Euler, SymmetricAnglesAreTheEquivalentOrientations) {
  struct sym_case {
    char letter;
    std::int32_t nsym;
    void (*load)(sym_ops&);
  };
  const sym_case cases[] = {
      {'I', 60, load_icos_ops},
      {'O', 24, [](sym_ops& t) { load_octa_ops(t); }},
      {'T', 6, load_d32_ops},
  };
  const angles inputs[] = {{37.5f, 12.25f, 301.0f}, {63.4f, -91.0f, 270.0f}};
  for (const sym_case& sc : cases)
    for (const angles& a : inputs) {
      SCOPED_TRACE(::testing::Message() << sc.letter << describe(a));
      std::array<euler_angles, sym_slots> out;
      out.fill({5, 5, 5});
      symmetric_angles(a.theta, a.phi, a.psi, sc.letter, sc.nsym, out);
      EXPECT_NEAR(out[0].theta, a.theta, 1e-3);
      EXPECT_LE(angle_diff(out[0].phi, a.phi), 1e-3);
      EXPECT_LE(angle_diff(out[0].psi, a.psi), 1e-3);
      sym_ops ops;
      sc.load(ops);
      mat3 r = matrix_of(euler_to_matrix_b, a.theta, a.phi, 180.0f - a.psi);
      for (int i = 1; i <= sc.nsym; ++i) {
        const euler_angles& e = out[i - 1];
        mat3 got = matrix_of(euler_to_matrix_b, e.theta, e.phi, 180.0f - e.psi);
        for (int m = 1; m <= 3; ++m)
          for (int n = 1; n <= 3; ++n) {
            double want = 0;
            for (int x = 1; x <= 3; ++x) want += double(ops.at(i, m, x)) * at(r, x, n);
            EXPECT_NEAR(at(got, m, n), want, 1e-4) << "slot " << i << " (" << m << "," << n << ")";
          }
      }
      for (int i = sc.nsym; i < sym_slots; ++i) {
        EXPECT_EQ(out[i].theta, 0.0f) << "triple " << i + 1;
        EXPECT_EQ(out[i].phi, 0.0f) << "triple " << i + 1;
        EXPECT_EQ(out[i].psi, 0.0f) << "triple " << i + 1;
      }
    }
}

// Without a set the slots keep the all-ones matrices they start from: every
// row of C is then the column sums of R, so all triples agree.
TEST(Euler, SymmetricAnglesWithoutASetUseMatricesOfOnes) {
  const float theta = 120, phi = 90, psi = 10;
  mat3 r = matrix_of(euler_to_matrix_b, theta, phi, 180.0f - psi);
  double col3 = double(at(r, 1, 3)) + at(r, 2, 3) + at(r, 3, 3);
  for (char letter : {'D', 'C', 'i'}) {
    std::array<euler_angles, sym_slots> out;
    out.fill({5, 5, 5});
    symmetric_angles(theta, phi, psi, letter, 4, out);
    EXPECT_NEAR(out[0].theta, std::acos(col3) * 180.0 / std::acos(-1.0), 1e-3) << letter;
    EXPECT_NEAR(out[0].phi, 45.0, 1e-3) << letter;  // C(2,3) = C(1,3)
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(out[i].theta, out[0].theta) << letter;
      EXPECT_EQ(out[i].phi, out[0].phi) << letter;
      EXPECT_EQ(out[i].psi, out[0].psi) << letter;
    }
    EXPECT_EQ(out[4].theta, 0.0f) << letter;
  }
  // The octahedral loader leaves slots 25-60 as they were: still all ones.
  std::array<euler_angles, sym_slots> ones, octa;
  symmetric_angles(theta, phi, psi, 'D', 1, ones);
  symmetric_angles(theta, phi, psi, 'O', 60, octa);
  for (int i = 24; i < sym_slots; ++i) {
    EXPECT_EQ(octa[i].theta, ones[0].theta) << "triple " << i + 1;
    EXPECT_EQ(octa[i].phi, ones[0].phi) << "triple " << i + 1;
    EXPECT_EQ(octa[i].psi, ones[0].psi) << "triple " << i + 1;
  }
}

TEST(Euler, SymmetricAnglesRejectsCountsOutsideTheTable) {
  std::array<euler_angles, sym_slots> out;
  for (std::int32_t n : {0, -1, 61}) {
    EXPECT_EQ(test::error_message_of([&] { symmetric_angles(10, 20, 30, 'I', n, out); }),
              "internal error: symmetric_angles: operator count " + std::to_string(n) +
                  " is outside 1..60");
  }
  EXPECT_NO_THROW(symmetric_angles(10, 20, 30, 'I', 60, out));
}

}  // namespace
}  // namespace vell
