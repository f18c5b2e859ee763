// The randomiser's operator table: the 60 icosahedral rotations in its own slot order.
#include "randomise/randomiser_ops.hpp"

#include <algorithm>

namespace vell {

void fill_icos_ops(sym_ops& t) {
  load_icos_ops(t);
  float* slot1 = t.m.data();
  float* slot5 = t.m.data() + 9 * 4;
  std::swap_ranges(slot1, slot1 + 9, slot5);
}

}  // namespace vell
