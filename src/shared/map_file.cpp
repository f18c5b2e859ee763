// The map file's data: the n^3 float cube that follows the 1024-byte header.
#include "shared/map_file.hpp"

#include "shared/binary_file.hpp"
#include "shared/cube_bytes.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"

namespace vell {

// The header is 1024 bytes and each value 4, so an edge of 64 gives 1024 + 4 * 262144 = 1049600
// bytes.
std::int64_t map_file_bytes(std::int64_t n) {
  return cube_bytes(n, 4, static_cast<std::int64_t>(map_header_bytes));
}

void read_map_values(binary_file& f, std::int64_t n, std::vector<float>& values) {
  // Rejecting an edge below 1 first means the size check and n * n * n below only ever see a
  // positive edge.
  if (n < 1) fail(f.path(), "map edge ", n, " is not a positive number");
  const std::int64_t want = map_file_bytes(n);
  const std::int64_t have = f.size();
  if (have < want) {
    fail(f.path(), "holds ", have, " bytes; a map of edge ", n, " needs ", want,
         " (the 1024-byte header and ", n, "^3 32-bit values)");
  }
  // The size check has passed, so the file holds at least 4 n^3 bytes after the header and the
  // count fits in size_t.
  const auto count = static_cast<std::size_t>(n * n * n);
  values.resize(count);
  f.read_floats(values.data(), count, "the map values");
}

}  // namespace vell
