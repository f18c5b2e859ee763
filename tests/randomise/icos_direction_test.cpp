// The 60 copies of a direction: unit length, the icosahedral orbit as a set, and their order.
#include "randomise/icos_direction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/sym_ops.hpp"

namespace vell {
namespace {

constexpr float a = 0.309017f;
constexpr float h = 0.5f;
constexpr float c = 0.809017f;

double distance(const vec3f& u, const double v[3]) {
  double s = 0;
  for (int i = 0; i < 3; ++i) s += (u[i] - v[i]) * (u[i] - v[i]);
  return std::sqrt(s);
}

struct direction {
  float p, q;  // radians
};
// Generic directions, whose 60 copies are all distinct.
const direction directions[] = {{0.3f, 0.2f}, {1.1f, -2.5f}, {2.7f, 4.0f}};

TEST(IcosDirection, UnitVectors) {
  for (const direction& d : directions) {
    for (const vec3f& v : expand_icos_direction(d.p, d.q)) {
      const double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
      EXPECT_NEAR(len, 1.0, 1e-6);
    }
  }
}

// Every S_k d of the icosahedral set is one of the 60 vectors, and no vector
// serves two operators.
TEST(IcosDirection, SameSetAsTheOrbit) {
  sym_ops ops;
  load_icos_ops(ops);
  for (const direction& d : directions) {
    SCOPED_TRACE(testing::Message() << d.p << ' ' << d.q);
    const auto v = expand_icos_direction(d.p, d.q);
    const double x[3] = {std::sin(double(d.p)) * std::cos(double(d.q)),
                         std::sin(double(d.p)) * std::sin(double(d.q)), std::cos(double(d.p))};
    std::vector<int> used(60, 0);
    for (int k = 1; k <= 60; ++k) {
      double sx[3];
      for (int i = 0; i < 3; ++i) {
        sx[i] =
            ops.at(k, i + 1, 1) * x[0] + ops.at(k, i + 1, 2) * x[1] + ops.at(k, i + 1, 3) * x[2];
      }
      int best = 0;
      for (int j = 1; j < 60; ++j) {
        if (distance(v[j], sx) < distance(v[best], sx)) best = j;
      }
      EXPECT_LT(distance(v[best], sx), 1e-5) << "operator " << k;
      ++used[best];
    }
    for (int j = 0; j < 60; ++j) EXPECT_EQ(used[j], 1) << "vector " << j + 1;
  }
}

TEST(IcosDirection, Order) {
  const float p = 1.1f, q = -2.5f;
  const auto v = expand_icos_direction(p, q);
  const float sp = static_cast<float>(std::sin(double(p)));
  const vec3f d = {sp * static_cast<float>(std::cos(double(q))),
                   sp * static_cast<float>(std::sin(double(q))),
                   static_cast<float>(std::cos(double(p)))};
  EXPECT_EQ(v[0], d);
  // Vector 2: rows c a h / a h -c / -h c a applied to vector 1.
  const vec3f v2 = {c * d[0] + a * d[1] + h * d[2], a * d[0] + h * d[1] - c * d[2],
                    -h * d[0] + c * d[1] + a * d[2]};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[1][i], v2[i], 1e-6);
  EXPECT_EQ(v[5], (vec3f{d[2], d[0], d[1]}));     // vector 6
  EXPECT_EQ(v[10], (vec3f{d[1], d[2], d[0]}));    // vector 11
  EXPECT_EQ(v[15], (vec3f{d[0], -d[1], -d[2]}));  // vector 16
  EXPECT_EQ(v[30], (vec3f{-d[0], d[1], -d[2]}));  // vector 31
  EXPECT_EQ(v[45], (vec3f{-d[0], -d[1], d[2]}));  // vector 46
  // The later members of each block follow the same rules.
  EXPECT_EQ(v[9], (vec3f{v[4][2], v[4][0], v[4][1]}));
  EXPECT_EQ(v[59], (vec3f{-v[14][0], -v[14][1], v[14][2]}));
}

}  // namespace
}  // namespace vell
