// Point-group operator tables: the icosahedral, octahedral, 32 and 222 sets, and the letters naming
// them.
#pragma once

#include <array>
#include <cstdint>

namespace vell {

constexpr int sym_slots = 60;

// 60 slots of 3x3 float matrices, each stored column by column: entry (i, j)
// of slot k (all 1-based) is element (i-1) + 3(j-1) + 9(k-1).
struct sym_ops {
  std::array<float, 9 * sym_slots> m{};
  // 1-based row, column and slot, as the tables are written.
  float& at(int slot, int row, int col) { return m[(row - 1) + 3 * (col - 1) + 9 * (slot - 1)]; }
  float at(int slot, int row, int col) const {
    return m[(row - 1) + 3 * (col - 1) + 9 * (slot - 1)];
  }
  const float* slot_ptr(int slot) const { return m.data() + 9 * (slot - 1); }
};

void load_icos_ops(sym_ops& t);  // slots 1-60
void load_octa_ops(sym_ops& t);  // slots 1-24, the rest kept
void load_d32_ops(sym_ops& t);   // clears the table, then slots 1-6
void load_d222_ops(sym_ops& t);  // clears the table, then slots 1-4

// The set a symmetry letter names, compared case-sensitively: I icosahedral,
// O octahedral, T point group 32, D point group 222; any other letter (C, a
// lower-case letter, a digit, NUL) names none.
enum class sym_set { none, icos, octa, d32, d222 };
sym_set sym_set_of(char sym_letter);

// Writes the set's slots with its loader above; none writes nothing.
void load_sym_set(sym_ops& t, sym_set set);

// The table of quorvex's drivers and of mapvell's averaging: all zero,
// identity in slot 1, then the letter's set.
void fill_driver_sym_ops(sym_ops& t, char sym_letter);

// Operators in use for a symmetry letter: I 60, O 24, T 6, D 4, else 1.
std::int32_t nsym_for_letter(char sym_letter);

// The randomiser's table: the icosahedral set with slots 1 and 5 exchanged,
// so that slot 5 holds the identity and slot 1 the rotation the shared set
// keeps in slot 5. The randomiser maps a random number to a slot, so this
// order decides its output.
void fill_icos_ops(sym_ops& t);

}  // namespace vell
