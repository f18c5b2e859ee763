// Helpers around the plan cache: axis-reversing complex split and a real round trip.
#include "reconstruct/fft_helpers.hpp"

#include "reconstruct/fft_plan_cache.hpp"

#include <cstddef>

namespace vell {

void split_complex(cfloat* c, float* a, float* b, std::int32_t size1, std::int32_t size2,
                   std::int32_t size3, int direction) {
  const std::size_t n1 = static_cast<std::size_t>(size1);
  const std::size_t n2 = static_cast<std::size_t>(size2);
  const std::size_t n3 = static_cast<std::size_t>(size3);
  for (std::size_t r = 0; r < n3; ++r) {
    for (std::size_t q = 0; q < n2; ++q) {
      for (std::size_t p = 0; p < n1; ++p) {
        // The axes are reversed between the two layouts. With sizes (2, 3, 4), the element p=1,
        // q=0, r=0 is at ab = 1 but at cr = 0 + 4 (0 + 3 × 1) = 12.
        const std::size_t ab = p + n1 * (q + n2 * r);
        const std::size_t cr = r + n3 * (q + n2 * p);
        if (direction == 1) {
          c[cr].re = a[ab];
          c[cr].im = b[ab];
        } else {
          a[ab] = c[cr].re;
          b[ab] = c[cr].im;
        }
      }
    }
  }
}

void fft_real_roundtrip(fft_plan_cache& plans, cfloat* c, float* a, float* b, std::int32_t size1,
                        std::int32_t size2, std::int32_t size3, int direction) {
  if (direction != 1 && direction != -1) return;
  const std::size_t total = static_cast<std::size_t>(size1) * static_cast<std::size_t>(size2) *
                            static_cast<std::size_t>(size3);
  // For example, 64 x 64 x 1 goes 2D and 64 x 64 x 64 goes 3D; 64 x 32 x 64 is also 3D because
  // size3 equals size1.
  const bool three_d = size3 == size2 || size3 == size1;

  if (direction == 1) {
    for (std::size_t i = 0; i < total; ++i) c[i] = cfloat{a[i], 0.0f};
    if (three_d) {
      // The plan call makes plans only when this rank has none yet; the forward call still makes
      // new ones if the sizes or arrays differ from the cached plan's.
      plans.fft3d_plan(c, c, size1, size2, size3);
      plans.fft3d_forward(c, c, size1, size2, size3);
    } else {
      plans.fft2d_plan(c, c, size1, size2);
      plans.fft2d_forward(c, c, size1, size2);
    }
    for (std::size_t i = 0; i < total; ++i) {
      // The forward result comes back already divided by the element count; here it is conjugated
      // before being split into A and B.
      c[i].im = -c[i].im;
      a[i] = c[i].re;
      b[i] = c[i].im;
    }
    return;
  }

  split_complex(c, a, b, size1, size2, size3, 1);
  if (three_d) {
    plans.fft3d_backward(c, c, size1, size2, size3);
  } else {
    plans.fft2d_backward(c, c, size1, size2);
  }
  // B is left as split_complex read it; A takes C's real parts in C's own storage order.
  for (std::size_t i = 0; i < total; ++i) a[i] = c[i].re;
}

}  // namespace vell
