// Point-group operator tables: the icosahedral, octahedral, 32 and 222 sets.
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
// slots 1-24; the reconstruction program keeps slots 25-60, the map tool
// clears the whole table first.
enum class octa_clear { keep_rest, clear_all };
void load_octa_ops(sym_ops& t, octa_clear clear = octa_clear::keep_rest);
void load_d32_ops(sym_ops& t);   // clears the table, then slots 1-6
void load_d222_ops(sym_ops& t);  // clears the table, then slots 1-4

// The drivers' table: all zero, identity in slot 1, then the set of the
// letter (tested T, D, O, I in that order); any other letter keeps the identity.
void fill_driver_sym_ops(sym_ops& t, char sym_letter);

// Operators in use for a symmetry letter: I 60, O 24, T 6, D 4, else 1.
std::int32_t nsym_for_letter(char sym_letter);

}  // namespace vell
