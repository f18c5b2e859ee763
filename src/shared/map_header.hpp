// The 1024-byte map header shared by map files, image stacks and partial volume files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vell {

class binary_file;

constexpr std::size_t map_header_bytes = 1024;

// Fields in file order; the number in each comment is the 1-based word.
// The in-memory layout is never written as is: encode/decode below fix the
// little-endian byte order field by field.
struct map_header {
  std::int32_t nx = 0;                   // 1
  std::int32_t ny = 0;                   // 2
  std::int32_t nz = 0;                   // 3
  std::int32_t mode = 0;                 // 4
  std::int32_t nxstart = 0;              // 5
  std::int32_t nystart = 0;              // 6
  std::int32_t nzstart = 0;              // 7
  std::int32_t mx = 0;                   // 8
  std::int32_t my = 0;                   // 9
  std::int32_t mz = 0;                   // 10
  std::array<float, 3> cella{};          // 11-13
  std::array<float, 3> cellb{};          // 14-16
  std::int32_t mapc = 0;                 // 17
  std::int32_t mapr = 0;                 // 18
  std::int32_t maps = 0;                 // 19
  float dmin = 0;                        // 20
  float dmax = 0;                        // 21
  float dmean = 0;                       // 22
  std::int32_t ispg = 0;                 // 23
  std::int32_t nsymbt = 0;               // 24
  std::array<std::int32_t, 25> extra{};  // 25-49
  std::array<float, 3> origin{};         // 50-52
  std::array<char, 4> map{};             // 53
  std::array<std::uint8_t, 4> machst{};  // 54
  float rms = 0;                         // 55
  std::int32_t nlabl = 0;                // 56
  std::array<char, 800> label{};         // 57-256: ten labels of 80 characters
};
static_assert(sizeof(map_header) == map_header_bytes, "map_header must mirror the 1024 file bytes");

using map_header_bytes_t = std::array<std::uint8_t, map_header_bytes>;

map_header_bytes_t encode_map_header(const map_header& h);
map_header decode_map_header(const map_header_bytes_t& bytes);

// Reads / writes the 1024 header bytes at the file's current position.
map_header read_map_header(binary_file& f);
void write_map_header(binary_file& f, const map_header& h);

// Fills every field for a cube of edge n and pixel size apix (angstrom):
// starts -(n/2), sampling n-1, cell (n-1)*apix, origin -n, identifier "MAP ",
// little-endian stamp, zero statistics, labels all 'V' with nlabl 0.
void reset_map_header(map_header& h, std::int32_t n, float apix);

}  // namespace vell
