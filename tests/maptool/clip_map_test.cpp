// Centred clip and zero pad of a map, and the clipped header.
#include "maptool/clip_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vell {
namespace {

// Every voxel holds its own index + 1, exactly representable for n^3 < 2^24,
// so a value names the voxel it came from and 0 means "not copied".
std::vector<float> indexed_map(std::int64_t n) {
  std::vector<float> v(static_cast<std::size_t>(n * n * n));
  for (std::size_t e = 0; e < v.size(); ++e) v[e] = static_cast<float>(e + 1);
  return v;
}

float input_value(std::int64_t n, std::int64_t x, std::int64_t y, std::int64_t z) {
  return static_cast<float>(x + n * y + n * n * z + 1);
}

float output_value(const std::vector<float>& out, std::int64_t c, std::int64_t x, std::int64_t y,
                   std::int64_t z) {
  return out.at(static_cast<std::size_t>(x + c * y + c * c * z));
}

struct clip_case {
  std::int64_t n, c;
  std::int64_t first_out, first_in, span;  // output first_out.. holds input first_in.., span planes
};

// Output index o on each axis holds input index o - c/2 + n/2 inside the
// window, zero elsewhere: the central cube, the padded map, odd c keeping its
// last plane, and c = n an unchanged copy for even and odd n.
TEST(ClipMap, WindowPlacesTheMapCentreOnTheOutputCentre) {
  const clip_case cases[] = {
      {100, 128, 14, 0, 100},  // padded: the map at 14..113
      {100, 64, 0, 18, 64},    // output (0,0,0) is input (18,18,18)
      {100, 65, 0, 18, 65},    // odd c: 0..64 hold 18..82
      {100, 100, 0, 0, 100},   // even c = n
      {101, 101, 0, 0, 101},   // odd c = n
      {7, 4, 0, 1, 4},        {6, 9, 1, 0, 6}, {5, 8, 2, 0, 5}, {1, 1, 0, 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("n = " + std::to_string(k.n) + ", c = " + std::to_string(k.c));
    const std::vector<float> in = indexed_map(k.n);
    const std::vector<float> out = clip_map(in, k.n, k.c);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(k.c * k.c * k.c));
    auto source = [&](std::int64_t o) {  // input index for output index o, or -1
      const std::int64_t rel = o - k.first_out;
      return rel >= 0 && rel < k.span ? k.first_in + rel : -1;
    };
    std::size_t wrong = 0;
    for (std::int64_t z = 0; z < k.c; ++z)
      for (std::int64_t y = 0; y < k.c; ++y)
        for (std::int64_t x = 0; x < k.c; ++x) {
          const std::int64_t sx = source(x), sy = source(y), sz = source(z);
          const float expected = (sx < 0 || sy < 0 || sz < 0) ? 0.0f : input_value(k.n, sx, sy, sz);
          wrong += output_value(out, k.c, x, y, z) != expected;
        }
    EXPECT_EQ(wrong, 0u);
    if (k.c == k.n) {
      EXPECT_EQ(out, in);
    }
  }
}

TEST(ClipMap, NamedPositions) {
  const std::vector<float> in = indexed_map(100);
  const std::vector<float> padded = clip_map(in, 100, 128);
  EXPECT_EQ(output_value(padded, 128, 13, 14, 14), 0.0f);
  EXPECT_EQ(output_value(padded, 128, 14, 14, 14), input_value(100, 0, 0, 0));
  EXPECT_EQ(output_value(padded, 128, 113, 113, 113), input_value(100, 99, 99, 99));
  EXPECT_EQ(output_value(padded, 128, 114, 113, 113), 0.0f);
  EXPECT_EQ(output_value(clip_map(in, 100, 64), 64, 0, 0, 0), input_value(100, 18, 18, 18));
  const std::vector<float> odd = clip_map(in, 100, 65);
  EXPECT_EQ(output_value(odd, 65, 64, 64, 64), input_value(100, 82, 82, 82));
}

TEST(ClipMap, NonPositiveEdgeGivesNoValues) {
  const std::vector<float> in = indexed_map(4);
  EXPECT_TRUE(clip_map(in, 4, 0).empty());
  EXPECT_TRUE(clip_map(in, 4, -5).empty());
}

// An edge whose cube has more values than 64 bits count would wrap the
// output's size to a small one, and the copy would then run past its end.
TEST(ClipMap, RefusesAnEdgeBeyondAnyCube) {
  const std::vector<float> in = indexed_map(4);
  for (const std::int64_t c : {std::int64_t{1} << 22, std::int64_t{2147483647}}) {
    SCOPED_TRACE("c = " + std::to_string(c));
    try {
      clip_map(in, 4, c);
      ADD_FAILURE() << "no refusal";
    } catch (const error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("clip: ", 0), 0u) << e.what();
    }
  }
}

TEST(ClipMap, RefusesAMapThatIsNotACubeOfItsEdge) {
  const std::vector<float> in(26, 1.0f);
  EXPECT_THROW(clip_map(in, 3, 2), error);
  EXPECT_THROW(clip_map(in, 0, 2), error);
}

// Only the words nx, ny and nz (the first 12 bytes) change.
TEST(ClipHeader, ReplacesOnlyTheEdgeWords) {
  map_header h;
  reset_map_header(h, 100, 1.3f);
  h.dmin = -2.0f;
  h.label[5] = 'x';
  const map_header c = clip_header(h, 65);
  EXPECT_EQ(c.nx, 65);
  EXPECT_EQ(c.ny, 65);
  EXPECT_EQ(c.nz, 65);
  const map_header_bytes_t a = encode_map_header(h), b = encode_map_header(c);
  EXPECT_EQ(std::memcmp(a.data() + 12, b.data() + 12, map_header_bytes - 12), 0);
}

}  // namespace
}  // namespace vell
