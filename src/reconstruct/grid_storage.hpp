// The drivers' pair of Fourier and weight grids, reserved before any image is read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reconstruct/grid_types.hpp"
#include "shared/cube_bytes.hpp"
#include "shared/worker_pool.hpp"

namespace vell {

// An allocator that leaves new elements of a plain type unset, so that a
// grid is first written where it is filled (by the threads that fill it).
template <typename T>
struct unset_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <typename U>
  unset_allocator(const unset_allocator<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using grid_vector = std::vector<T, unset_allocator<T>>;

struct grid_storage {
  grid_vector<cfloat> fourier;  // edge^3 complex sums, all 0 at the start
  grid_vector<float> weight;    // edge^3 weight sums, all `weight_start`
};

// The largest edge whose two grids, 12 edge^3 bytes, a signed 64-bit size can count.
inline constexpr std::int64_t max_grid_edge = 916015;
static_assert(cube_bytes(max_grid_edge, 12) < INT64_MAX &&
              cube_bytes(max_grid_edge + 1, 12) == INT64_MAX);

// Bytes of a Fourier and a weight grid of edge `edge` (12 an element); the
// largest 64-bit value when the count would pass it.
std::int64_t grid_bytes(std::int64_t edge);

// The machine's memory in bytes, main memory and swap together.
std::int64_t machine_memory_bytes();

// Refuses a run whose arrays, `parts` bytes in all, exceed the machine's
// memory: it could never fill them, and the system would stop it once its
// work had begun. `where` names what asks for them (the file whose header
// gave the size, or the option), `what` says how.
void check_memory_for(std::initializer_list<std::int64_t> parts, std::string_view where,
                      std::string_view what);

// An edge outside 1..max_grid_edge, or a size the machine cannot hold, ends
// the run, naming the output file. With a team the members fill one run of
// planes each.
grid_storage reserve_grids(std::int64_t edge, float weight_start, const std::string& output_name,
                           worker_pool* team = nullptr);

}  // namespace vell
