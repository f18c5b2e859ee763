// Fuzz target: the map header's byte order and the map file reader's length checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_file.hpp"
#include "shared/map_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= vell::map_header_bytes) {
    // Decoding and encoding again gives the same 1024 bytes, whatever they hold.
    vell::map_header_bytes_t bytes;
    std::memcpy(bytes.data(), data, bytes.size());
    const vell::map_header_bytes_t again = vell::encode_map_header(vell::decode_map_header(bytes));
    vell::fuzz::require(again == bytes,
                        "header bytes changed on the way through decode and encode");
  }

  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("in.map", {reinterpret_cast<const char*>(data), size});
  try {
    vell::binary_file f("in.map", vell::binary_file::mode::read);
    const vell::map_header h = vell::read_map_header(f);
    std::vector<float> values;
    vell::read_map_values(f, h.nx, values);
    // Reached only when the file holds the whole cube.
    const std::int64_t n = h.nx;
    vell::fuzz::require(n >= 0 || values.empty(), "values read for a negative edge");
    vell::fuzz::require(static_cast<std::int64_t>(size) >= vell::map_file_bytes(n),
                        "a short file was accepted");
    if (n > 0) {
      vell::fuzz::require(values.size() == static_cast<std::size_t>(n * n * n),
                          "the cube holds the wrong count of values");
    }
  } catch (const vell::error&) {
  }
  return 0;
}
