// The map file's data: the n^3 float cube that follows the 1024-byte header.
#pragma once

#include <cstdint>
#include <vector>

namespace vell {

class binary_file;

// 1024 + 4 n^3, the length of a complete map file of edge n; saturates at the
// largest 64-bit value when that would overflow (no file is that long), and
// an edge below 1 gives the header alone.
std::int64_t map_file_bytes(std::int64_t n);

// Reads the n^3 floats that follow the header (f positioned after it). The
// length is checked first: a file shorter than map_file_bytes(n) fails, naming
// the file and both byte counts, before anything is reserved. Bytes after the
// cube are ignored.
void read_map_values(binary_file& f, std::int64_t n, std::vector<float>& values);

}  // namespace vell
