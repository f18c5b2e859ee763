// Large work arrays whose memory the system is asked to map in large pages.
#include "maptool/work_array.hpp"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vell {

void* allocate_work_bytes(std::size_t bytes) {
  if (bytes < large_page_threshold) return ::operator new(bytes);
  void* p = ::operator new (bytes, std::align_val_t{large_page_bytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only advice: where it is not taken the pages are ordinary ones.
  (void)madvise(p, bytes - bytes % large_page_bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void release_work_bytes(void* p, std::size_t bytes) {
  if (bytes < large_page_threshold) {
    ::operator delete(p);
  } else {
    ::operator delete (p, std::align_val_t{large_page_bytes});
  }
}

}  // namespace vell
