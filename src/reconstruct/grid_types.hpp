// Element types of the reconstruction's grids and transform arrays, apart from the FFT wrapper.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vell {

// One complex sample: real part first, the layout of fftwf_complex.
struct cfloat {
  float re;
  float im;
};
static_assert(sizeof(cfloat) == 8);

// Storage on 64-byte boundaries: arrays made this way all have the alignment
// the transforms' vector code wants, so one set of plans serves every one.
template <typename T>
struct aligned_allocator {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  aligned_allocator() = default;
  template <typename U>
  aligned_allocator(const aligned_allocator<U>&) {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), alignment));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }
  template <typename U>
  bool operator==(const aligned_allocator<U>&) const {
    return true;
  }
};
template <typename T>
using aligned_vector = std::vector<T, aligned_allocator<T>>;

}  // namespace vell
