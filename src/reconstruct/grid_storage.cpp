// The drivers' pair of Fourier and weight grids, reserved before any image is read.
#include "reconstruct/grid_storage.hpp"

#include <new>

#include "shared/error.hpp"

namespace vell {

grid_storage reserve_grids(std::int64_t edge, float weight_start, const std::string& output_name) {
  const auto count = static_cast<std::size_t>(edge * edge * edge);
  try {
    grid_storage g;
    g.fourier.assign(count, cfloat{0.0f, 0.0f});
    g.weight.assign(count, weight_start);
    return g;
  } catch (const std::bad_alloc&) {
    fail(output_name, "cannot reserve the ", count * 12, " bytes of the Fourier grids of edge ",
         edge);
  }
}

}  // namespace vell
