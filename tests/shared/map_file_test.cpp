// The map file's cube: length checked in 64 bits before reading, extra bytes ignored.
#include "shared/map_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

TEST(MapFile, BytesOfAnEdge) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(map_file_bytes(1), 1028);
  EXPECT_EQ(map_file_bytes(3), 1024 + 4 * 27);
  EXPECT_EQ(map_file_bytes(2048), 1024 + 4 * std::int64_t{2048} * 2048 * 2048);
  // The largest edge whose file length fits, and the first that does not.
  EXPECT_EQ(map_file_bytes(1321122), 1024 + 4 * std::int64_t{1321122} * 1321122 * 1321122);
  EXPECT_EQ(map_file_bytes(1321123), most);
  EXPECT_EQ(map_file_bytes(std::int64_t{3037000500}), most);  // n*n alone would overflow
  EXPECT_EQ(map_file_bytes(most), most);
  EXPECT_EQ(map_file_bytes(0), 1024);
}

// A header, then `values`, then `extra` bytes of junk.
std::string map_bytes(const std::vector<float>& values, std::size_t extra) {
  std::string bytes(map_header_bytes, 'H');
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  bytes.append(extra, 'x');
  return bytes;
}

TEST(MapFile, ReadsTheCubeAndIgnoresWhatFollows) {
  std::vector<float> cube(27);
  for (std::size_t i = 0; i < cube.size(); ++i) cube[i] = 0.5f * static_cast<float>(i) - 3.0f;
  for (std::size_t extra : {std::size_t{0}, std::size_t{5}}) {
    test::scratch_file file;
    file.write(map_bytes(cube, extra));
    binary_file in(file.path(), binary_file::mode::read);
    in.skip(map_header_bytes, "the header");
    std::vector<float> got;
    read_map_values(in, 3, got);
    EXPECT_EQ(got, cube);
  }
}

TEST(MapFile, ShortOrHugeFileIsRefusedWithBothCounts) {
  struct short_case {
    std::int64_t n;
    std::size_t values;
    std::string counts;
  };
  const short_case cases[] = {
      {3, 26, "holds 1128 bytes; a map of edge 3 needs 1132"},
      {3, 0, "holds 1024 bytes; a map of edge 3 needs 1132"},
      // An edge from a damaged header: refused by length, nothing reserved.
      {2000000, 1, "holds 1028 bytes; a map of edge 2000000 needs 9223372036854775807"},
      {-4, 1, "map edge -4 is not a positive number"},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.n);
    test::scratch_file file;
    file.write(map_bytes(std::vector<float>(c.values, 1.0f), 0));
    binary_file in(file.path(), binary_file::mode::read);
    in.skip(map_header_bytes, "the header");
    std::vector<float> got;
    try {
      read_map_values(in, c.n, got);
      ADD_FAILURE() << "a short file was read";
    } catch (const error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(file.path() + ": " + c.counts, 0), 0u) << e.what();
    }
    EXPECT_TRUE(got.empty());
  }
}

}  // namespace
}  // namespace vell
