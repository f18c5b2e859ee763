// Large work arrays whose memory the system is asked to map in large pages.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vell {

// Touching a fresh array of tens of megabytes page by page costs a fault per
// 4 KiB page, which on some virtual machines takes longer than the transform
// itself. Arrays of at least `large_page_threshold` bytes are aligned to 2 MiB
// and, where the system offers it, advised to be backed by large pages.
// Contents and behaviour are those of an ordinary allocation.
constexpr std::size_t large_page_bytes = std::size_t{1} << 21;
constexpr std::size_t large_page_threshold = 2 * large_page_bytes;

void* allocate_work_bytes(std::size_t bytes);
void release_work_bytes(void* p, std::size_t bytes);

template <class T>
struct work_allocator {
  using value_type = T;
  work_allocator() = default;
  template <class U>
  work_allocator(const work_allocator<U>&) {}
  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_work_bytes(count * sizeof(T)));
  }
  void deallocate(T* p, std::size_t count) { release_work_bytes(p, count * sizeof(T)); }
  template <class U>
  bool operator==(const work_allocator<U>&) const {
    return true;
  }
};

using work_array = std::vector<float, work_allocator<float>>;

}  // namespace vell
