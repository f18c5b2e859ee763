// Helpers for the randomiser tests: a sink that keeps its lines, rotations of records, the operator
// of a slot.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "randomise/record_sink.hpp"
#include "shared/euler.hpp"
#include "shared/sym_ops.hpp"

namespace vell_test {

// Keeps every line it is given.
struct string_sink : vell::record_sink {
  std::vector<std::string> lines;
  void write_line(std::string_view line) override { lines.emplace_back(line); }
};

// The rotation the program makes of a record's angles when it reads them.
inline vell::mat3 rotation_of(float theta, float phi, float psi) {
  vell::mat3 r;
  float t = theta, f = phi, s = 180.0f - psi;
  vell::euler_to_matrix_random(r, t, f, s);
  return r;
}

// The operator the randomiser must apply for slot k, taken from the shared
// icosahedral set by slot number: its slots 1 and 5 trade places.
inline vell::mat3 slot_operator(int k) {
  vell::sym_ops icos;
  vell::load_icos_ops(icos);
  const int shared_slot = k == 1 ? 5 : k == 5 ? 1 : k;
  vell::mat3 s;
  std::copy_n(icos.slot_ptr(shared_slot), 9, s.begin());
  return s;
}

// Largest entry of |A B^T - S|, formed in double.
inline double product_error(const vell::mat3& a, const vell::mat3& b, const vell::mat3& s) {
  double worst = 0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double sum = 0;
      for (int m = 1; m <= 3; ++m) sum += double(vell::at(a, i, m)) * double(vell::at(b, j, m));
      worst = std::max(worst, std::fabs(sum - double(vell::at(s, i, j))));
    }
  return worst;
}

// Largest entry of |A - B|; not-a-number anywhere gives infinity.
inline double max_difference(const vell::mat3& a, const vell::mat3& b) {
  double worst = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    const double d = std::fabs(double(a[i]) - double(b[i]));
    if (!(d <= worst)) worst = std::isnan(d) ? INFINITY : d;
  }
  return worst;
}

}  // namespace vell_test
