// The drivers' pair of Fourier and weight grids, reserved before any image is read.
#include "reconstruct/grid_storage.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>
#include <new>

#include "shared/cube_bytes.hpp"
#include "shared/error.hpp"
#include "shared/pool_shares.hpp"

namespace vell {

// 12 bytes an element: 8 for a cfloat and 4 for a float weight.
std::int64_t grid_bytes(std::int64_t edge) {
  return cube_bytes(edge, 12);
}

std::int64_t machine_memory_bytes() {
  constexpr std::int64_t unknown = std::numeric_limits<std::int64_t>::max();
  struct sysinfo info {};
  // With no total known, the largest value is returned, and any size passes the check below.
  if (::sysinfo(&info) != 0) return unknown;  // no limit known: the allocation decides
  // sysinfo gives RAM and swap in units of mem_unit bytes; a unit of 0 is taken as 1.
  const unsigned long long units = static_cast<unsigned long long>(info.totalram) + info.totalswap;
  const unsigned long long unit = info.mem_unit > 0 ? info.mem_unit : 1;
  // A product that would pass the signed 64-bit range is reported as the largest value.
  if (units > static_cast<unsigned long long>(unknown) / unit) return unknown;
  return static_cast<std::int64_t>(units * unit);
}

void check_memory_for(std::initializer_list<std::int64_t> parts, std::string_view where,
                      std::string_view what) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t bytes = 0;
  // Saturating sum: once the parts would pass the largest value, the total stays there. That case
  // is reported as "more than 2^63" rather than as a number.
  for (const std::int64_t part : parts) bytes = part > max - bytes ? max : bytes + part;
  const std::int64_t memory = machine_memory_bytes();
  if (bytes > memory) {
    const std::string amount = bytes == max ? "more than 2^63" : std::to_string(bytes);
    fail(where, what, " needs arrays of ", amount, " bytes, more than the ", memory,
         " bytes of memory of this machine");
  }
}

grid_storage reserve_grids(std::int64_t edge, float weight_start, const std::string& output_name,
                           worker_pool* team) {
  // The edge comes from a file's header and may be anything: an edge whose
  // cube wraps around 64 bits would reserve too little and fill past it.
  if (edge < 1 || edge > max_grid_edge) {
    fail(output_name, "Fourier grids of edge ", edge,
         " cannot be held: the edge must lie between 1 and ", max_grid_edge);
  }
  // The edge is at most max_grid_edge, so edge^3, and count * 12 below, stay within 64 bits.
  const auto count = static_cast<std::size_t>(edge * edge * edge);
  grid_storage g;
  try {
    // unset_allocator leaves the new elements unset, so these resizes only reserve storage. The
    // fill below gives every element its first value.
    g.fourier.resize(count);
    g.weight.resize(count);
  } catch (const std::bad_alloc&) {
    fail(output_name, "cannot reserve the ", count * 12, " bytes of the Fourier grids of edge ",
         edge);
  }
  // Shares are runs of planes. With edge 4, planes 1 .. 2 fill elements 16 .. 47 of both grids.
  auto fill = [&](std::int64_t first, std::int64_t end) {
    const auto from = static_cast<std::size_t>(first * edge * edge);
    const auto to = static_cast<std::size_t>(end * edge * edge);
    std::fill(g.fourier.begin() + static_cast<std::ptrdiff_t>(from),
              g.fourier.begin() + static_cast<std::ptrdiff_t>(to), cfloat{0.0f, 0.0f});
    std::fill(g.weight.begin() + static_cast<std::ptrdiff_t>(from),
              g.weight.begin() + static_cast<std::ptrdiff_t>(to), weight_start);
  };
  for_each_share(team, edge, fill);
  return g;
}

}  // namespace vell
