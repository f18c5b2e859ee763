// The randomiser's operator table: the 60 icosahedral rotations in its own slot order.
#pragma once

#include "shared/sym_ops.hpp"

namespace vell {

// The icosahedral set with slots 1 and 5 exchanged: slot 5 holds the identity
// and slot 1 the rotation the shared set keeps in slot 5. The randomiser maps
// a random number to a slot, so this order decides its output.
void fill_icos_ops(sym_ops& t);

}  // namespace vell
