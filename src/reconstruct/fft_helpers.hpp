// Helpers around the plan cache: axis-reversing complex split and a real round trip.
#pragma once

#include <cstdint>

#include "reconstruct/grid_types.hpp"

namespace vell {

class fft_plan_cache;

// direction 1: for every p < size1, q < size2, r < size3, C(r, q, p) takes
// real part A(p, q, r) and imaginary part B(p, q, r). A and B have extents
// (size1, size2, size3), C has (size3, size2, size1), the first index
// innermost in each. Any other direction: the inverse, A and B from C.
void split_complex(cfloat* c, float* a, float* b, std::int32_t size1, std::int32_t size2,
                   std::int32_t size3, int direction);

// direction 1: C = A (imaginary parts 0), forward transform of C in place
// (3D when size3 equals size2 or size1, else 2D over size1 x size2), C
// conjugated, then A = real parts and B = imaginary parts of C.
// direction -1: C filled from A and B as split_complex direction 1 does,
// backward transform of C in place (3D or 2D by the same test), then A takes
// the real parts of C position by position. Any other direction: nothing.
void fft_real_roundtrip(fft_plan_cache& plans, cfloat* c, float* a, float* b, std::int32_t size1,
                        std::int32_t size2, std::int32_t size3, int direction);

}  // namespace vell
