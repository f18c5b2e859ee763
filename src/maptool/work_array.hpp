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
// Contents and behaviour are those of an ordinary allocation, except that
// elements made without a value are not initialised.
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
  // Elements made without a value are left uninitialised (work_array(count),
  // resize(count)), so that a caller may fill them on several threads, each
  // first touching the pages it then works on; work_array(count, value) still
  // sets every element.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(args)...);
  }
  template <class U>
  bool operator==(const work_allocator<U>&) const {
    return true;
  }
};

using work_array = std::vector<float, work_allocator<float>>;

}  // namespace vell
