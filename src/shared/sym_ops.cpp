// The four built-in point-group operator sets and the loaders that put them into a table.
#include "shared/sym_ops.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace vell {
namespace {

// Each slot is written as the three rows of M, "M(i,1) M(i,2) M(i,3)", rows
// separated by '|'. The symbols stand for these stored single-precision values
// (a leading minus takes the negative), used exactly as they stand: nothing
// rescales or re-orthogonalises an operator, so 0.7071 stays 0.7071.
//   a = 0.309017  (cos 72 degrees)     h = 0.5
//   c = 0.809017  (cos 36 degrees)     r = 0.7071    (square root of 1/2)
//   p = 0.447197  (1 / square root 5)  q = 0.894435  (2 / square root 5)
consteval float symbol_value(char s) {
  switch (s) {
    case '0':
      return 0.0f;
    case '1':
      return 1.0f;
    case 'a':
      return 0.309017f;
    case 'h':
      return 0.5f;
    case 'c':
      return 0.809017f;
    case 'r':
      return 0.7071f;
    case 'p':
      return 0.447197f;
    case 'q':
      return 0.894435f;
    default:
      throw "unknown symbol in an operator table";
  }
}

// The nine entries of one slot, row by row as the text gives them.
using slot_rows = std::array<float, 9>;

// Decodes one slot's text at compile time; a malformed line does not compile.
consteval slot_rows decode_slot(std::string_view text) {
  slot_rows out{};
  std::size_t count = 0;
  bool negative = false;
  for (char ch : text) {
    if (ch == ' ') continue;
    if (ch == '|') {
      if (negative || count == 0 || count % 3 != 0 || count == 9)
        throw "row separator out of place in an operator table";
      continue;
    }
    if (ch == '-') {
      if (negative) throw "doubled minus sign in an operator table";
      negative = true;
      continue;
    }
    if (count == 9) throw "more than nine entries in an operator slot";
    float v = symbol_value(ch);
    out[count++] = negative ? -v : v;
    negative = false;
  }
  if (count != 9 || negative) throw "fewer than nine entries in an operator slot";
  return out;
}

template <std::size_t N>
consteval std::array<slot_rows, N> decode_set(const std::string_view (&lines)[N]) {
  std::array<slot_rows, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = decode_slot(lines[k]);
  return out;
}

// Slot order is part of the data: the randomiser picks operators by slot number.

// Icosahedral rotations: identity; 24 rotations about the six 5-fold axes, four
// slots per axis; 15 half turns (30 about z, 33 about x, 39 about y); 20
// rotations by 120 degrees about the ten 3-fold axes, two slots per axis.
constexpr std::string_view icos_lines[] = {
    " 1  0  0 |  0  1  0 |  0  0  1",  // 1
    "-a -h -c |  h -c  a | -c -a  h",  // 2
    "-a  h -c | -h -c -a | -c  a  h",  // 3
    " h  c -a | -c  a -h | -a  h  c",  // 4
    " h -c -a |  c  a  h | -a -h  c",  // 5
    " a -h  c |  h  c  a | -c  a  h",  // 6
    "-c -a  h |  a  h  c | -h  c -a",  // 7
    "-c  a -h | -a  h  c |  h  c -a",  // 8
    " a  h -c | -h  c  a |  c  a  h",  // 9
    " c -a  h | -a  h  c | -h -c  a",  // 10
    " h -c  a | -c -a  h | -a -h -c",  // 11
    " h -c -a | -c -a -h |  a  h -c",  // 12
    " c -a -h | -a  h -c |  h  c  a",  // 13
    " c  a -h |  a  h  c |  h -c  a",  // 14
    " h  c -a |  c -a  h |  a -h -c",  // 15
    " h  c  a |  c -a -h | -a  h -c",  // 16
    " c  a  h |  a  h -c | -h  c  a",  // 17
    " a -h -c |  h  c -a |  c -a  h",  // 18
    "-c -a -h |  a  h -c |  h -c -a",  // 19
    "-c  a  h | -a  h -c | -h -c -a",  // 20
    " a  h  c | -h  c -a | -c -a  h",  // 21
    " h -c  a |  c  a -h |  a  h  c",  // 22
    "-a -h  c |  h -c -a |  c  a  h",  // 23
    "-a  h  c | -h -c  a |  c -a  h",  // 24
    " h  c  a | -c  a  h |  a -h  c",  // 25
    "-c -a -h | -a -h  c | -h  c  a",  // 26
    " a -h -c | -h -c  a | -c  a -h",  // 27
    " a  h -c |  h -c -a | -c -a -h",  // 28
    "-c  a -h |  a -h -c | -h -c  a",  // 29
    "-1  0  0 |  0 -1  0 |  0  0  1",  // 30
    "-c  a  h |  a -h  c |  h  c  a",  // 31
    "-h -c -a | -c  a  h | -a  h -c",  // 32
    " 1  0  0 |  0 -1  0 |  0  0 -1",  // 33
    "-h  c -a |  c  a -h | -a -h -c",  // 34
    "-c -a  h | -a -h -c |  h -c  a",  // 35
    "-h  c  a |  c  a  h |  a  h -c",  // 36
    "-h -c  a | -c  a -h |  a -h -c",  // 37
    " a  h  c |  h -c  a |  c  a -h",  // 38
    "-1  0  0 |  0  1  0 |  0  0 -1",  // 39
    " a -h  c | -h -c -a |  c -a -h",  // 40
    "-a  h  c |  h  c -a | -c  a -h",  // 41
    "-a  h -c |  h  c  a |  c -a -h",  // 42
    " 0  0  1 | -1  0  0 |  0 -1  0",  // 43
    " 0 -1  0 |  0  0 -1 |  1  0  0",  // 44
    " 0  1  0 |  0  0  1 |  1  0  0",  // 45
    " 0  0  1 |  1  0  0 |  0  1  0",  // 46
    "-a -h -c | -h  c -a |  c  a -h",  // 47
    "-a -h  c | -h  c  a | -c -a -h",  // 48
    " c -a  h |  a -h -c |  h  c -a",  // 49
    " c  a  h | -a -h  c |  h -c -a",  // 50
    " 0 -1  0 |  0  0  1 | -1  0  0",  // 51
    " 0  0 -1 | -1  0  0 |  0  1  0",  // 52
    " c -a -h |  a -h  c | -h -c -a",  // 53
    " c  a -h | -a -h -c | -h  c -a",  // 54
    " 0  0 -1 |  1  0  0 |  0 -1  0",  // 55
    " 0  1  0 |  0  0 -1 | -1  0  0",  // 56
    "-h -c -a |  c -a -h |  a -h  c",  // 57
    "-h  c  a | -c -a -h | -a -h  c",  // 58
    "-h -c  a |  c -a  h | -a  h  c",  // 59
    "-h  c -a | -c -a  h |  a  h  c",  // 60
};

// Octahedral rotations: 4-fold axes along z (quarter turns 9, 10; half turn 4),
// along (1, 1, 0) (16, 17; 11) and (1, -1, 0) (23, 24; 18); half turns about x
// (7), y (8) and four face-diagonal axes (14, 15, 21, 22); rotations by 120
// degrees about the four 3-fold axes (2, 3; 5, 6; 12, 13; 19, 20).
constexpr std::string_view octa_lines[] = {
    " 1  0  0 |  0  1  0 |  0  0  1",  // 1
    " h  h  r | -h -h  r |  r -r  0",  // 2
    " h -h  r |  h -h -r |  r  r  0",  // 3
    "-1  0  0 |  0 -1  0 |  0  0  1",  // 4
    "-h -h  r |  h  h  r | -r  r  0",  // 5
    "-h  h -r | -h  h  r |  r  r  0",  // 6
    " 1  0  0 |  0 -1  0 |  0  0 -1",  // 7
    "-1  0  0 |  0  1  0 |  0  0 -1",  // 8
    " 0  1  0 | -1  0  0 |  0  0  1",  // 9
    " 0 -1  0 |  1  0  0 |  0  0  1",  // 10
    " 0  1  0 |  1  0  0 |  0  0 -1",  // 11
    "-h -h -r |  h  h -r |  r -r  0",  // 12
    "-h  h  r | -h  h -r | -r -r  0",  // 13
    "-h -h  r | -h -h -r |  r -r  0",  // 14
    "-h -h -r | -h -h  r | -r  r  0",  // 15
    " h  h -r |  h  h  r |  r -r  0",  // 16
    " h  h  r |  h  h -r | -r  r  0",  // 17
    " 0 -1  0 | -1  0  0 |  0  0 -1",  // 18
    " h  h -r | -h -h -r | -r  r  0",  // 19
    " h -h -r |  h -h  r | -r -r  0",  // 20
    "-h  h  r |  h -h  r |  r  r  0",  // 21
    "-h  h -r |  h -h -r | -r -r  0",  // 22
    " h -h  r | -h  h  r | -r -r  0",  // 23
    " h -h -r | -h  h -r |  r  r  0",  // 24
};

// Point group 32: identity; the two cyclic exchanges of the axes (120 degrees
// about (1, 1, 1)); three half turns perpendicular to that axis.
constexpr std::string_view d32_lines[] = {
    " 1  0  0 |  0  1  0 |  0  0  1",  // 1
    " 0  1  0 |  0  0  1 |  1  0  0",  // 2
    " 0  0  1 |  1  0  0 |  0  1  0",  // 3
    " a -h -c | -h -c  a | -c  a -h",  // 4
    "-c  a -h |  a -h -c | -h -c  a",  // 5
    "-h -c  a | -c  a -h |  a -h -c",  // 6
};

// Point group 222: identity; half turns about (0, 0.5257, 0.8507),
// (0, 0.8507, -0.5257) and x.
constexpr std::string_view d222_lines[] = {
    " 1  0  0 |  0  1  0 |  0  0  1",  // 1
    "-1  0  0 |  0 -p  q |  0  q  p",  // 2
    "-1  0  0 |  0  p -q |  0 -q -p",  // 3
    " 1  0  0 |  0 -1  0 |  0  0 -1",  // 4
};

constexpr auto icos_ops = decode_set(icos_lines);
constexpr auto octa_ops = decode_set(octa_lines);
constexpr auto d32_ops = decode_set(d32_lines);
constexpr auto d222_ops = decode_set(d222_lines);
static_assert(icos_ops.size() == 60 && octa_ops.size() == 24);
static_assert(d32_ops.size() == 6 && d222_ops.size() == 4);

// Writes every entry of slots 1..N, zeros included, into the column-by-column table.
template <std::size_t N>
void write_slots(sym_ops& t, const std::array<slot_rows, N>& set) {
  for (std::size_t k = 0; k < N; ++k)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        t.at(static_cast<int>(k) + 1, i, j) = set[k][3 * (i - 1) + (j - 1)];
}

// What each set is, in the order of sym_set: its loader (none has none) and
// how many operators are in use (none: the identity alone).
struct set_entry {
  void (*load)(sym_ops&);
  std::int32_t size;
};
constexpr set_entry set_entries[] = {
    {nullptr, 1},
    {load_icos_ops, static_cast<std::int32_t>(icos_ops.size())},
    {load_octa_ops, static_cast<std::int32_t>(octa_ops.size())},
    {load_d32_ops, static_cast<std::int32_t>(d32_ops.size())},
    {load_d222_ops, static_cast<std::int32_t>(d222_ops.size())},
};
static_assert(std::size(set_entries) == static_cast<std::size_t>(sym_set::d222) + 1);

const set_entry& entry_of(sym_set set) {
  return set_entries[static_cast<std::size_t>(set)];
}

}  // namespace

void load_icos_ops(sym_ops& t) {
  write_slots(t, icos_ops);
}

void load_octa_ops(sym_ops& t) {
  write_slots(t, octa_ops);
}

void load_d32_ops(sym_ops& t) {
  t.m.fill(0.0f);
  write_slots(t, d32_ops);
}

void load_d222_ops(sym_ops& t) {
  t.m.fill(0.0f);
  write_slots(t, d222_ops);
}

sym_set sym_set_of(char sym_letter) {
  switch (sym_letter) {
    case 'I':
      return sym_set::icos;
    case 'O':
      return sym_set::octa;
    case 'T':
      return sym_set::d32;
    case 'D':
      return sym_set::d222;
    default:
      return sym_set::none;
  }
}

void load_sym_set(sym_ops& t, sym_set set) {
  if (const auto load = entry_of(set).load) load(t);
}

void fill_driver_sym_ops(sym_ops& t, char sym_letter) {
  t.m.fill(0.0f);
  t.at(1, 1, 1) = 1.0f;
  t.at(1, 2, 2) = 1.0f;
  t.at(1, 3, 3) = 1.0f;
  load_sym_set(t, sym_set_of(sym_letter));
}

std::int32_t nsym_for_letter(char sym_letter) {
  return entry_of(sym_set_of(sym_letter)).size;
}

void fill_icos_ops(sym_ops& t) {
  load_icos_ops(t);
  float* slot1 = t.m.data();
  float* slot5 = t.m.data() + 9 * 4;
  std::swap_ranges(slot1, slot1 + 9, slot5);
}

}  // namespace vell
