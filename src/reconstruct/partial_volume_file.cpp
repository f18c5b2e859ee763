// The partial volume file: raw Fourier and weight sums of one particle range on a small grid.
#include "reconstruct/partial_volume_file.hpp"

#include "shared/binary_file.hpp"
#include "shared/cube_bytes.hpp"
#include "shared/output_file.hpp"

namespace vell {

std::int64_t partial_volume_bytes(std::int32_t maxFR) {
  // The radius comes from a file's header and may be anything.
  return cube_bytes(partial_grid_edge(maxFR), 12, static_cast<std::int64_t>(map_header_bytes) + 4);
}

void write_partial_volume(output_file& out, const map_header& header, std::int32_t maxFR,
                          const cfloat* fourier, const float* weight) {
  const std::int64_t e = partial_grid_edge(maxFR);
  const auto count = static_cast<std::size_t>(e * e * e);
  write_map_header(out, header);
  write_int32(out, maxFR);
  out.write_floats(&fourier[0].re, 2 * count);
  out.write_floats(weight, count);
  out.commit();
}

partial_volume_head read_partial_volume_head(binary_file& f) {
  partial_volume_head head;
  head.header = read_map_header(f);
  head.maxFR = read_int32(f, "the maximum Fourier radius");
  return head;
}

}  // namespace vell
