// Number texts of console lines: shortest form that reads back to the same value.
#include "shared/list_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ListOutput, FloatTexts) {
  struct float_case {
    float v;
    std::string text;
  };
  const std::vector<float_case> cases = {
      {300.0f, "300"}, {2.7f, "2.7"},     {0.07f, "0.07"},
      {0.0f, "0"},     {2.392f, "2.392"}, {-0.0f, "-0"},
      {-1.5f, "-1.5"}, {0.1f, "0.1"},     {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const float_case& c : cases) EXPECT_EQ(vell::list_real(c.v), c.text);
  EXPECT_EQ(vell::list_real(std::nanf("")), "nan");
}

TEST(ListOutput, DoubleTextsKeepEveryDigitNeeded) {
  // The float 0.7 widened to double is not 0.7: all its digits show.
  EXPECT_EQ(vell::list_real(static_cast<double>(0.7f)), "0.699999988079071");
  EXPECT_EQ(vell::list_real(0.5), "0.5");
  EXPECT_EQ(vell::list_real(0.0), "0");
  const double third = 1.0 / 3.0;
  EXPECT_EQ(std::stod(vell::list_real(third)), third);
}

TEST(ListOutput, Truth) {
  EXPECT_EQ(vell::list_truth(true), 'T');
  EXPECT_EQ(vell::list_truth(false), 'F');
}

}  // namespace
