// Map header: the reset's exact bytes, the little-endian word layout and file I/O.
#include "shared/map_header.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

// Builds expected header bytes independently of the encoder.
void put_le(map_header_bytes_t& b, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t word_at(const map_header_bytes_t& b, std::size_t offset) {
  return std::uint32_t{b[offset]} | std::uint32_t{b[offset + 1]} << 8 |
         std::uint32_t{b[offset + 2]} << 16 | std::uint32_t{b[offset + 3]} << 24;
}

struct reset_case {
  std::int32_t n;
  float apix;
  std::int32_t start;         // nxstart, nystart, nzstart
  std::int32_t sampling;      // mx, my, mz
  std::uint32_t cell_bits;    // float32 bits of each cella value
  std::uint32_t origin_bits;  // float32 bits of each origin value
};

class ResetMapHeader : public ::testing::TestWithParam<reset_case> {};

// The whole 1024-byte image of a reset header, byte by byte. The record
// starts filled with junk so that a field the reset forgets shows up.
TEST_P(ResetMapHeader, WritesEveryByte) {
  const reset_case& c = GetParam();
  map_header_bytes_t junk;
  junk.fill(0x5A);
  map_header h = decode_map_header(junk);
  reset_map_header(h, c.n, c.apix);

  map_header_bytes_t want{};
  for (std::size_t w : {0, 4, 8}) put_le(want, w, static_cast<std::uint32_t>(c.n));
  put_le(want, 12, 2);
  for (std::size_t w : {16, 20, 24}) put_le(want, w, static_cast<std::uint32_t>(c.start));
  for (std::size_t w : {28, 32, 36}) put_le(want, w, static_cast<std::uint32_t>(c.sampling));
  for (std::size_t w : {40, 44, 48}) put_le(want, w, c.cell_bits);
  for (std::size_t w : {52, 56, 60}) put_le(want, w, 0x42B40000u);  // 90.0
  put_le(want, 64, 1);
  put_le(want, 68, 2);
  put_le(want, 72, 3);
  // bytes 76-195 (statistics, ispg, nsymbt, extra) stay zero
  for (std::size_t w : {196, 200, 204}) put_le(want, w, c.origin_bits);
  const std::uint8_t id_and_stamp[8] = {77, 65, 80, 32, 0x44, 0x41, 0x00, 0x00};
  for (std::size_t i = 0; i < 8; ++i) want[208 + i] = id_and_stamp[i];
  // bytes 216-223 (rms, nlabl) stay zero
  for (std::size_t i = 224; i < map_header_bytes; ++i) want[i] = 86;

  const map_header_bytes_t got = encode_map_header(h);
  for (std::size_t i = 0; i < map_header_bytes; ++i) {
    EXPECT_EQ(got[i], want[i]) << "byte " << i;
  }
  EXPECT_EQ(h.nxstart, c.start);
  EXPECT_EQ(h.mz, c.sampling);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(h.cella[2]), c.cell_bits);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(h.origin[1]), c.origin_bits);
}

// The cell is the float32 product (n - 1) * apix: 236.808 for n = 100 and
// 2.392, then 239.2, 63 and 0; the origin is -n.
INSTANTIATE_TEST_SUITE_P(
    Cubes, ResetMapHeader,
    ::testing::Values(reset_case{100, 2.392f, -50, 99, 0x436CCED9u, 0xC2C80000u},
                      reset_case{101, 2.392f, -50, 100, 0x436F3333u, 0xC2CA0000u},
                      reset_case{64, 1.0f, -32, 63, 0x427C0000u, 0xC2800000u},
                      reset_case{1, 1.0f, 0, 0, 0x00000000u, 0xBF800000u}),
    [](const ::testing::TestParamInfo<reset_case>& info) {
      std::string name = "n";
      return name.append(std::to_string(info.param.n));
    });

// Word-by-word access to a header, for a pattern with a distinct value in
// every one of the 56 words and every label byte.
struct word_access {
  std::function<void(map_header&, std::uint32_t)> set;
  std::function<std::uint32_t(const map_header&)> get;
};

word_access int_word(std::int32_t map_header::*m) {
  return {[m](map_header& h, std::uint32_t v) { h.*m = static_cast<std::int32_t>(v); },
          [m](const map_header& h) { return static_cast<std::uint32_t>(h.*m); }};
}
word_access real_word(float map_header::*m) {
  return {[m](map_header& h, std::uint32_t v) { h.*m = std::bit_cast<float>(v); },
          [m](const map_header& h) { return std::bit_cast<std::uint32_t>(h.*m); }};
}
template <std::size_t N>
word_access int_elem(std::array<std::int32_t, N> map_header::*m, std::size_t i) {
  return {[m, i](map_header& h, std::uint32_t v) { (h.*m)[i] = static_cast<std::int32_t>(v); },
          [m, i](const map_header& h) { return static_cast<std::uint32_t>((h.*m)[i]); }};
}
word_access real_elem(std::array<float, 3> map_header::*m, std::size_t i) {
  return {[m, i](map_header& h, std::uint32_t v) { (h.*m)[i] = std::bit_cast<float>(v); },
          [m, i](const map_header& h) { return std::bit_cast<std::uint32_t>((h.*m)[i]); }};
}
// The four characters of word 53 and the four bytes of word 54, first byte lowest.
template <class T>
word_access byte_word(std::array<T, 4> map_header::*m) {
  return {[m](map_header& h, std::uint32_t v) {
            for (std::size_t k = 0; k < 4; ++k) (h.*m)[k] = static_cast<T>(v >> (8 * k));
          },
          [m](const map_header& h) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k)
              v |= std::uint32_t{static_cast<std::uint8_t>((h.*m)[k])} << (8 * k);
            return v;
          }};
}

std::vector<word_access> words_in_file_order() {
  std::vector<word_access> w;
  for (auto m : {&map_header::nx, &map_header::ny, &map_header::nz, &map_header::mode,
                 &map_header::nxstart, &map_header::nystart, &map_header::nzstart, &map_header::mx,
                 &map_header::my, &map_header::mz})
    w.push_back(int_word(m));
  for (std::size_t i = 0; i < 3; ++i) w.push_back(real_elem(&map_header::cella, i));
  for (std::size_t i = 0; i < 3; ++i) w.push_back(real_elem(&map_header::cellb, i));
  for (auto m : {&map_header::mapc, &map_header::mapr, &map_header::maps}) w.push_back(int_word(m));
  for (auto m : {&map_header::dmin, &map_header::dmax, &map_header::dmean})
    w.push_back(real_word(m));
  w.push_back(int_word(&map_header::ispg));
  w.push_back(int_word(&map_header::nsymbt));
  for (std::size_t i = 0; i < 25; ++i) w.push_back(int_elem(&map_header::extra, i));
  for (std::size_t i = 0; i < 3; ++i) w.push_back(real_elem(&map_header::origin, i));
  w.push_back(byte_word(&map_header::map));
  w.push_back(byte_word(&map_header::machst));
  w.push_back(real_word(&map_header::rms));
  w.push_back(int_word(&map_header::nlabl));
  return w;
}

// Word w (1-based) holds the bytes 4w+3, 4w+2, 4w+1, 4w (lowest first): no
// byte value occurs twice in words 1-56, so a swapped, shifted or
// byte-reversed word cannot go unnoticed. None of them is a NaN as a float.
std::uint32_t pattern(std::size_t w) {
  return 0x00010203u + 0x04040404u * static_cast<std::uint32_t>(w);
}

TEST(MapHeader, EveryWordLandsAtItsOffsetLittleEndian) {
  const auto words = words_in_file_order();
  ASSERT_EQ(words.size(), 56u);

  map_header h;
  for (std::size_t w = 1; w <= 56; ++w) words[w - 1].set(h, pattern(w));
  for (std::size_t i = 0; i < 800; ++i) h.label[i] = static_cast<char>(' ' + i % 95);

  map_header_bytes_t want{};
  for (std::size_t w = 1; w <= 56; ++w) put_le(want, 4 * (w - 1), pattern(w));
  for (std::size_t i = 0; i < 800; ++i) want[224 + i] = static_cast<std::uint8_t>(' ' + i % 95);

  const map_header_bytes_t got = encode_map_header(h);
  for (std::size_t w = 1; w <= 56; ++w) {
    EXPECT_EQ(word_at(got, 4 * (w - 1)), pattern(w)) << "word " << w;
  }
  EXPECT_EQ(got, want);

  const map_header back = decode_map_header(want);
  for (std::size_t w = 1; w <= 56; ++w) {
    EXPECT_EQ(words[w - 1].get(back), pattern(w)) << "word " << w;
  }
  EXPECT_EQ(back.label, h.label);
  EXPECT_EQ(encode_map_header(back), want);
}

TEST(MapHeader, SpecialFloatsSurviveBitExact) {
  map_header h;
  h.dmin = -0.0f;
  h.dmax = std::bit_cast<float>(0x7FC12345u);  // a NaN with payload
  h.rms = std::bit_cast<float>(0x00000001u);   // smallest subnormal
  const map_header back = decode_map_header(encode_map_header(h));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.dmin), 0x80000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.dmax), 0x7FC12345u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back.rms), 0x00000001u);
}

TEST(MapHeader, FileRoundTripIsByteExact) {
  test::scratch_file file;
  map_header h;
  reset_map_header(h, 100, 2.392f);
  h.dmin = -1.5f;
  h.dmax = 3.25f;
  h.nsymbt = 7;
  h.machst = {0x11, 0x22, 0x33, 0x44};
  h.label[0] = 'x';
  const float voxel = 0.125f;
  {
    binary_file out(file.path(), binary_file::mode::write);
    write_map_header(out, h);
    out.write_exact(&voxel, sizeof voxel);
    out.close();
  }
  const std::string bytes = file.read();
  ASSERT_EQ(bytes.size(), map_header_bytes + 4);
  const map_header_bytes_t enc = encode_map_header(h);
  EXPECT_EQ(std::memcmp(bytes.data(), enc.data(), map_header_bytes), 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 100);  // nx, low byte first
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0);

  binary_file in(file.path(), binary_file::mode::read);
  const map_header back = read_map_header(in);
  EXPECT_EQ(in.tell(), 1024);  // the data begin right after the header
  EXPECT_EQ(encode_map_header(back), enc);
  EXPECT_EQ(back.nx, 100);
  EXPECT_EQ(back.nsymbt, 7);
  EXPECT_EQ(back.dmin, -1.5f);
  EXPECT_EQ(back.label[0], 'x');
  float v = 0;
  in.read_exact(&v, sizeof v, "the first voxel");
  EXPECT_EQ(v, voxel);
}

TEST(MapHeader, ShortFileIsRefusedNamingTheFile) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1023}}) {
    test::scratch_file file("short" + std::to_string(size));
    file.write(std::string(size, 'V'));
    binary_file in(file.path(), binary_file::mode::read);
    try {
      read_map_header(in);
      ADD_FAILURE() << "a " << size << "-byte file was read as a header";
    } catch (const error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(file.path()), std::string::npos) << msg;
      EXPECT_NE(msg.find("map header"), std::string::npos) << msg;
      EXPECT_NE(msg.find("got " + std::to_string(size)), std::string::npos) << msg;
    }
  }
}

}  // namespace
}  // namespace vell
