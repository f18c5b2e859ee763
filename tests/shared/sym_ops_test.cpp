// Point-group operator tables: stored values and layout, group structure, slot order, loaders,
// the letters naming the sets and the randomiser's slot order.
#include "shared/sym_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace vell {
namespace {

constexpr float a = 0.309017f;
constexpr float h = 0.5f;
constexpr float c = 0.809017f;
constexpr float r = 0.7071f;
constexpr float p = 0.447197f;
constexpr float q = 0.894435f;

using loader = void (*)(sym_ops&);

struct op_set {
  std::string name;
  loader load;
  int count;
  std::vector<float> magnitudes;  // every stored entry is one of these, up to sign
};

const std::vector<op_set>& all_sets() {
  static const std::vector<op_set> sets = {
      {"icos", load_icos_ops, 60, {0.0f, 1.0f, a, h, c}},
      {"octa", load_octa_ops, 24, {0.0f, 1.0f, h, r}},
      {"d32", load_d32_ops, 6, {0.0f, 1.0f, a, h, c}},
      {"d222", load_d222_ops, 4, {0.0f, 1.0f, p, q}},
  };
  return sets;
}

sym_ops loaded(const op_set& s) {
  sym_ops t;
  s.load(t);
  return t;
}

using mat = std::array<std::array<double, 3>, 3>;

mat slot_matrix(const sym_ops& t, int k) {
  mat m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = t.at(k, i + 1, j + 1);
  return m;
}

mat product(const mat& x, const mat& y) {
  mat m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += x[i][k] * y[k][j];
  return m;
}

mat transpose(const mat& x) {
  mat m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = x[j][i];
  return m;
}

double max_diff(const mat& x, const mat& y) {
  double d = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::max(d, std::abs(x[i][j] - y[i][j]));
  return d;
}

double det(const mat& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The slot of `t` (1..count) within tol of m in every entry, or 0.
int find_slot(const sym_ops& t, int count, const mat& m, double tol) {
  for (int k = 1; k <= count; ++k)
    if (max_diff(slot_matrix(t, k), m) <= tol) return k;
  return 0;
}

// Rotation by `deg` degrees about the unit vector along `axis` (Rodrigues).
mat rotation(std::array<double, 3> axis, double deg) {
  double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (double& x : axis) x /= n;
  double t = deg * std::acos(-1.0) / 180.0, ct = std::cos(t), st = std::sin(t);
  const auto& [x, y, z] = axis;
  return mat{{{ct + x * x * (1 - ct), x * y * (1 - ct) - z * st, x * z * (1 - ct) + y * st},
              {y * x * (1 - ct) + z * st, ct + y * y * (1 - ct), y * z * (1 - ct) - x * st},
              {z * x * (1 - ct) - y * st, z * y * (1 - ct) + x * st, ct + z * z * (1 - ct)}}};
}

TEST(SymOps, EveryEntryIsAStoredLegendValue) {
  for (const op_set& s : all_sets()) {
    sym_ops t = loaded(s);
    for (int k = 1; k <= s.count; ++k)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          float v = std::abs(t.at(k, i, j));
          bool known = false;
          for (float m : s.magnitudes) known = known || v == m;
          EXPECT_TRUE(known) << s.name << " slot " << k << " (" << i << "," << j << ") = " << v;
        }
  }
}

// Raw storage is column by column; a loader writing rows as columns would store
// the transposed operator, which the group checks alone would not notice.
TEST(SymOps, SlotsAreStoredColumnByColumn) {
  struct layout_case {
    const char* name;
    loader load;
    int slot;
    std::array<float, 9> raw;
  };
  const layout_case cases[] = {
      // rows -a -h -c | h -c a | -c -a h
      {"icos", load_icos_ops, 2, {-a, h, -c, -h, -c, -a, -c, a, h}},
      // rows 0 0 1 | -1 0 0 | 0 -1 0
      {"icos", load_icos_ops, 43, {0, -1, 0, 0, 0, -1, 1, 0, 0}},
      // rows h h r | -h -h r | r -r 0
      {"octa", load_octa_ops, 2, {h, -h, r, h, -h, -r, r, r, 0}},
      // rows 0 1 0 | -1 0 0 | 0 0 1
      {"octa", load_octa_ops, 9, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
      // rows 0 1 0 | 0 0 1 | 1 0 0
      {"d32", load_d32_ops, 2, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
      // rows -1 0 0 | 0 -p q | 0 q p
      {"d222", load_d222_ops, 2, {-1, 0, 0, 0, -p, q, 0, q, p}},
  };
  for (const layout_case& lc : cases) {
    sym_ops t;
    lc.load(t);
    const float* raw = t.m.data() + 9 * (lc.slot - 1);
    EXPECT_EQ(raw, t.slot_ptr(lc.slot));
    for (int e = 0; e < 9; ++e)
      EXPECT_EQ(raw[e], lc.raw[e]) << lc.name << " slot " << lc.slot << " element " << e;
  }
}

TEST(SymOps, DeterminantIsOne) {
  for (const op_set& s : all_sets()) {
    sym_ops t = loaded(s);
    for (int k = 1; k <= s.count; ++k)
      EXPECT_NEAR(det(slot_matrix(t, k)), 1.0, 2e-5) << s.name << " slot " << k;
  }
}

TEST(SymOps, ClosedUnderProducts) {
  for (const op_set& s : all_sets()) {
    sym_ops t = loaded(s);
    for (int i = 1; i <= s.count; ++i)
      for (int j = 1; j <= s.count; ++j) {
        mat m = product(slot_matrix(t, i), slot_matrix(t, j));
        EXPECT_NE(find_slot(t, s.count, m, 2e-5), 0)
            << s.name << ": slot " << i << " times slot " << j << " is no operator of the set";
      }
  }
}

// The stored tables write each inverse with the same symbols, so the transpose
// of every operator is another operator exactly, not only to within rounding.
TEST(SymOps, TransposeIsExactlyAnOperator) {
  for (const op_set& s : all_sets()) {
    sym_ops t = loaded(s);
    for (int k = 1; k <= s.count; ++k)
      EXPECT_NE(find_slot(t, s.count, transpose(slot_matrix(t, k)), 0.0), 0)
          << s.name << ": transpose of slot " << k;
  }
}

// A slot copied over another would still leave the set closed; every operator
// must be a different rotation.
TEST(SymOps, SlotsAreDistinct) {
  for (const op_set& s : all_sets()) {
    sym_ops t = loaded(s);
    for (int i = 1; i <= s.count; ++i)
      for (int j = i + 1; j <= s.count; ++j)
        EXPECT_GT(max_diff(slot_matrix(t, i), slot_matrix(t, j)), 0.1)
            << s.name << " slots " << i << " and " << j;
  }
}

// Slot order is data: each slot is the rotation about the named axis by one of
// the named angles (either sense).
struct slot_axis_case {
  const char* name;
  loader load;
  int first, last;
  std::array<double, 3> axis;
  std::vector<double> angles;
};

TEST(SymOps, SlotsHoldTheirAxesAndAngles) {
  const loader icos = load_icos_ops;
  const loader octa = load_octa_ops;
  const loader d32 = load_d32_ops;
  const loader d222 = load_d222_ops;
  const std::vector<double> five_fold = {72, 144};
  const std::vector<slot_axis_case> cases = {
      {"icos", icos, 1, 1, {0, 0, 1}, {0}},
      {"icos", icos, 2, 5, {0.5257, 0, -0.8507}, five_fold},
      {"icos", icos, 6, 9, {0, 0.8507, 0.5257}, five_fold},
      {"icos", icos, 10, 13, {0.8507, -0.5257, 0}, five_fold},
      {"icos", icos, 14, 17, {0.8507, 0.5257, 0}, five_fold},
      {"icos", icos, 18, 21, {0, 0.8507, -0.5257}, five_fold},
      {"icos", icos, 22, 25, {0.5257, 0, 0.8507}, five_fold},
      {"icos", icos, 30, 30, {0, 0, 1}, {180}},
      {"icos", icos, 33, 33, {1, 0, 0}, {180}},
      {"icos", icos, 39, 39, {0, 1, 0}, {180}},
      {"octa", octa, 1, 1, {0, 0, 1}, {0}},
      {"octa", octa, 2, 3, {0.8165, 0, 0.5774}, {120}},
      {"octa", octa, 4, 4, {0, 0, 1}, {180}},
      {"octa", octa, 5, 6, {0, 0.8165, 0.5774}, {120}},
      {"octa", octa, 7, 7, {1, 0, 0}, {180}},
      {"octa", octa, 8, 8, {0, 1, 0}, {180}},
      {"octa", octa, 9, 10, {0, 0, 1}, {90}},
      {"octa", octa, 11, 11, {0.7071, 0.7071, 0}, {180}},
      {"octa", octa, 12, 13, {0, 0.8165, -0.5774}, {120}},
      {"octa", octa, 14, 14, {0.5, -0.5, 0.7071}, {180}},
      {"octa", octa, 15, 15, {-0.5, 0.5, 0.7071}, {180}},
      {"octa", octa, 16, 17, {0.7071, 0.7071, 0}, {90}},
      {"octa", octa, 18, 18, {0.7071, -0.7071, 0}, {180}},
      {"octa", octa, 19, 20, {0.8165, 0, -0.5774}, {120}},
      {"octa", octa, 21, 21, {0.5, 0.5, 0.7071}, {180}},
      {"octa", octa, 22, 22, {-0.5, -0.5, 0.7071}, {180}},
      {"octa", octa, 23, 24, {0.7071, -0.7071, 0}, {90}},
      {"d32", d32, 1, 1, {0, 0, 1}, {0}},
      {"d32", d32, 2, 3, {1, 1, 1}, {120}},
      {"d32", d32, 4, 4, {0.809, -0.309, -0.5}, {180}},
      {"d32", d32, 5, 5, {-0.309, -0.5, 0.809}, {180}},
      {"d32", d32, 6, 6, {-0.5, 0.809, -0.309}, {180}},
      {"d222", d222, 1, 1, {0, 0, 1}, {0}},
      {"d222", d222, 2, 2, {0, 0.5257, 0.8507}, {180}},
      {"d222", d222, 3, 3, {0, 0.8507, -0.5257}, {180}},
      {"d222", d222, 4, 4, {1, 0, 0}, {180}},
  };
  for (const slot_axis_case& sc : cases) {
    sym_ops t;
    sc.load(t);
    for (int k = sc.first; k <= sc.last; ++k) {
      bool matched = false;
      for (double angle : sc.angles)
        for (double sense : {1.0, -1.0})
          matched = matched || max_diff(slot_matrix(t, k), rotation(sc.axis, sense * angle)) < 1e-3;
      EXPECT_TRUE(matched) << sc.name << " slot " << k;
    }
  }
}

// The icosahedral slots not named above: 26-40 are half turns, 41-60 come in
// pairs of 120-degree rotations about one axis, each the other's inverse.
TEST(SymOps, IcosHalfTurnsAndThreeFoldPairs) {
  sym_ops t;
  load_icos_ops(t);
  for (int k = 26; k <= 40; ++k) {
    mat m = slot_matrix(t, k);
    EXPECT_NEAR(m[0][0] + m[1][1] + m[2][2], -1.0, 2e-5) << "slot " << k;
    EXPECT_LT(max_diff(m, transpose(m)), 2e-5) << "slot " << k;
  }
  for (int k = 41; k <= 59; k += 2) {
    mat m = slot_matrix(t, k);
    EXPECT_NEAR(m[0][0] + m[1][1] + m[2][2], 0.0, 2e-5) << "slot " << k;
    EXPECT_LT(max_diff(slot_matrix(t, k + 1), transpose(m)), 2e-5) << "slot " << k + 1;
  }
}

constexpr float sentinel = 7.0f;

TEST(SymOps, LoadersWriteTheirSlotsAndClearOrKeepTheRest) {
  struct zero_case {
    const char* name;
    loader load;
    int written;
    bool rest_cleared;
  };
  const zero_case cases[] = {
      {"icos", load_icos_ops, 60, false},
      {"octa", load_octa_ops, 24, false},
      {"d32", load_d32_ops, 6, true},
      {"d222", load_d222_ops, 4, true},
  };
  for (const zero_case& zc : cases) {
    sym_ops t;
    t.m.fill(sentinel);
    zc.load(t);
    for (int k = 1; k <= zc.written; ++k)
      for (int e = 0; e < 9; ++e)
        EXPECT_NE(t.slot_ptr(k)[e], sentinel) << zc.name << " slot " << k << " element " << e;
    const float rest = zc.rest_cleared ? 0.0f : sentinel;
    for (int k = zc.written + 1; k <= sym_slots; ++k)
      for (int e = 0; e < 9; ++e)
        EXPECT_EQ(t.slot_ptr(k)[e], rest) << zc.name << " slot " << k << " element " << e;
  }
}

// Whatever a table held before, a loader leaves its slots exactly as its table shows.
TEST(SymOps, LoadedSlotsDoNotDependOnPriorContents) {
  for (const op_set& s : all_sets()) {
    sym_ops zeros, full;
    full.m.fill(sentinel);
    s.load(zeros);
    s.load(full);
    for (int e = 0; e < 9 * s.count; ++e) EXPECT_EQ(zeros.m[e], full.m[e]) << s.name << " " << e;
  }
}

// The one letter mapping: which set each letter names, how many operators are
// in use, and that loading the named set writes exactly what the set's own
// loader writes (none: nothing at all).
TEST(SymOps, LetterNamesItsSet) {
  struct letter_case {
    char letter;
    sym_set set;
    loader load;  // nullptr: the letter names no set
    int count;
  };
  const letter_case cases[] = {
      {'I', sym_set::icos, load_icos_ops, 60}, {'O', sym_set::octa, load_octa_ops, 24},
      {'T', sym_set::d32, load_d32_ops, 6},    {'D', sym_set::d222, load_d222_ops, 4},
      {'C', sym_set::none, nullptr, 1},        {'i', sym_set::none, nullptr, 1},
      {'o', sym_set::none, nullptr, 1},        {'t', sym_set::none, nullptr, 1},
      {'d', sym_set::none, nullptr, 1},        {'c', sym_set::none, nullptr, 1},
      {'1', sym_set::none, nullptr, 1},        {'X', sym_set::none, nullptr, 1},
      {' ', sym_set::none, nullptr, 1},        {'\0', sym_set::none, nullptr, 1},
  };
  for (const letter_case& lc : cases) {
    SCOPED_TRACE(std::string("letter code ") + std::to_string(int(lc.letter)));
    EXPECT_EQ(sym_set_of(lc.letter), lc.set);
    EXPECT_EQ(nsym_for_letter(lc.letter), lc.count);
    sym_ops t, expect;
    t.m.fill(sentinel);
    expect.m.fill(sentinel);
    load_sym_set(t, sym_set_of(lc.letter));
    if (lc.load) lc.load(expect);
    for (std::size_t e = 0; e < t.m.size(); ++e) EXPECT_EQ(t.m[e], expect.m[e]) << "element " << e;
  }
}

TEST(SymOps, DriverTableByLetter) {
  struct letter_case {
    char letter;
    loader load;  // nullptr: the identity alone
    int count;
  };
  const letter_case cases[] = {
      {'I', load_icos_ops, 60}, {'O', load_octa_ops, 24}, {'T', load_d32_ops, 6},
      {'D', load_d222_ops, 4},  {'C', nullptr, 1},        {'i', nullptr, 1},
      {'o', nullptr, 1},        {'t', nullptr, 1},        {'d', nullptr, 1},
      {'\0', nullptr, 1},       {' ', nullptr, 1},
  };
  for (const letter_case& lc : cases) {
    SCOPED_TRACE(std::string("letter code ") + std::to_string(int(lc.letter)));
    sym_ops t;
    t.m.fill(sentinel);
    fill_driver_sym_ops(t, lc.letter);
    sym_ops expect;  // all zero
    if (lc.load)
      lc.load(expect);
    else
      expect.at(1, 1, 1) = expect.at(1, 2, 2) = expect.at(1, 3, 3) = 1.0f;
    for (int k = 1; k <= sym_slots; ++k)
      for (int e = 0; e < 9; ++e) {
        float want = k <= lc.count ? expect.slot_ptr(k)[e] : 0.0f;
        EXPECT_EQ(t.slot_ptr(k)[e], want) << "slot " << k << " element " << e;
      }
    EXPECT_EQ(nsym_for_letter(lc.letter), lc.count);
  }
}

TEST(SymOps, DriverTableSlotOneIsAlwaysTheIdentity) {
  for (char letter : {'I', 'O', 'T', 'D', 'C', '\0'}) {
    sym_ops t;
    fill_driver_sym_ops(t, letter);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(t.at(1, i, j), i == j ? 1.0f : 0.0f) << letter;
  }
}

TEST(SymOps, NsymByLetter) {
  const std::pair<char, int> cases[] = {
      {'I', 60}, {'O', 24}, {'T', 6}, {'D', 4},  {'i', 1}, {'o', 1}, {'t', 1},
      {'d', 1},  {'C', 1},  {'c', 1}, {'\0', 1}, {'X', 1}, {'2', 1},
  };
  for (auto [letter, n] : cases) EXPECT_EQ(nsym_for_letter(letter), n) << int(letter);
}

bool same_slot(const sym_ops& x, int sx, const sym_ops& y, int sy) {
  return std::equal(x.slot_ptr(sx), x.slot_ptr(sx) + 9, y.slot_ptr(sy));
}

// The randomiser's table: the icosahedral set with slots 1 and 5 exchanged,
// the rest in place.
TEST(SymOps, RandomiserTableExchangesSlotsOneAndFive) {
  sym_ops icos;
  load_icos_ops(icos);
  sym_ops t;
  t.m.fill(7.0f);  // nothing of what the table held may survive
  fill_icos_ops(t);

  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(identity, identity + 9, t.slot_ptr(5)));
  EXPECT_TRUE(same_slot(t, 1, icos, 5));
  // Slot 1 is rows h -c -a / c a h / -a -h c, stored column by column.
  EXPECT_EQ(t.at(1, 1, 2), -0.809017f);
  EXPECT_EQ(t.at(1, 2, 3), 0.5f);
  EXPECT_EQ(t.at(1, 3, 1), -0.309017f);
  for (int k = 1; k <= 60; ++k) {
    if (k == 1 || k == 5) continue;
    EXPECT_TRUE(same_slot(t, k, icos, k)) << "slot " << k;
  }
}

}  // namespace
}  // namespace vell
