// The 1024-byte map header: little-endian encoding, file I/O and the reset for a float cube.
#include "shared/map_header.hpp"

#include <bit>

#include "shared/binary_file.hpp"

namespace vell {

namespace {

// Writes and reads 4-byte little-endian words at explicit byte offsets, so the
// file bytes never depend on the host's byte order or on struct padding.
struct word_writer {
  // Both members are shared by every call: each write lands at pos and advances it, so the order
  // of calls alone decides which byte offset a field takes.
  map_header_bytes_t& b;
  std::size_t pos = 0;

  // Lowest byte first. For example, 0x00000102 is written as the bytes 02 01 00 00 on any host.
  void u32(std::uint32_t v) {
    b[pos] = static_cast<std::uint8_t>(v);
    b[pos + 1] = static_cast<std::uint8_t>(v >> 8);
    b[pos + 2] = static_cast<std::uint8_t>(v >> 16);
    b[pos + 3] = static_cast<std::uint8_t>(v >> 24);
    pos += 4;
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  // bit_cast writes the float's exact bit pattern, so values such as -0 or not-a-number come back
  // bit for bit when decoded.
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  // Copies bytes in the order given, with no reordering; used for the machine stamp, whose four
  // bytes are already in file order.
  void raw(const std::uint8_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[pos + i] = src[i];
    pos += n;
  }
  void chars(const char* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[pos + i] = static_cast<std::uint8_t>(src[i]);
    pos += n;
  }
};

struct word_reader {
  const map_header_bytes_t& b;
  std::size_t pos = 0;

  // The exact inverse of word_writer::u32: byte pos is the lowest, byte pos + 3 the highest.
  std::uint32_t u32() {
    std::uint32_t v =
        static_cast<std::uint32_t>(b[pos]) | static_cast<std::uint32_t>(b[pos + 1]) << 8 |
        static_cast<std::uint32_t>(b[pos + 2]) << 16 | static_cast<std::uint32_t>(b[pos + 3]) << 24;
    pos += 4;
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  float f32() { return std::bit_cast<float>(u32()); }
  void raw(std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = b[pos + i];
    pos += n;
  }
  void chars(char* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(b[pos + i]);
    pos += n;
  }
};

}  // namespace

// The buffer starts all zero, and the writes below add up to exactly 1024 bytes: 56 four-byte
// words, then the 800 label characters. The field order must follow the word numbers, and any
// change must keep that total, or later fields shift or run past the buffer.
map_header_bytes_t encode_map_header(const map_header& h) {
  map_header_bytes_t bytes{};
  word_writer w{bytes};
  w.i32(h.nx);                              // word 1
  w.i32(h.ny);                              // 2
  w.i32(h.nz);                              // 3
  w.i32(h.mode);                            // 4
  w.i32(h.nxstart);                         // 5
  w.i32(h.nystart);                         // 6
  w.i32(h.nzstart);                         // 7
  w.i32(h.mx);                              // 8
  w.i32(h.my);                              // 9
  w.i32(h.mz);                              // 10
  for (float c : h.cella) w.f32(c);         // 11-13
  for (float c : h.cellb) w.f32(c);         // 14-16
  w.i32(h.mapc);                            // 17
  w.i32(h.mapr);                            // 18
  w.i32(h.maps);                            // 19
  w.f32(h.dmin);                            // 20
  w.f32(h.dmax);                            // 21
  w.f32(h.dmean);                           // 22
  w.i32(h.ispg);                            // 23
  w.i32(h.nsymbt);                          // 24
  for (std::int32_t e : h.extra) w.i32(e);  // 25-49
  for (float o : h.origin) w.f32(o);        // 50-52
  w.chars(h.map.data(), h.map.size());      // 53
  w.raw(h.machst.data(), h.machst.size());  // 54
  w.f32(h.rms);                             // 55
  w.i32(h.nlabl);                           // 56
  w.chars(h.label.data(), h.label.size());  // 57-256
  return bytes;
}

// Mirrors encode_map_header field for field in the same order, so encoding a header and decoding
// the bytes gives back every field unchanged.
map_header decode_map_header(const map_header_bytes_t& bytes) {
  map_header h;
  word_reader r{bytes};
  h.nx = r.i32();                               // word 1
  h.ny = r.i32();                               // 2
  h.nz = r.i32();                               // 3
  h.mode = r.i32();                             // 4
  h.nxstart = r.i32();                          // 5
  h.nystart = r.i32();                          // 6
  h.nzstart = r.i32();                          // 7
  h.mx = r.i32();                               // 8
  h.my = r.i32();                               // 9
  h.mz = r.i32();                               // 10
  for (float& c : h.cella) c = r.f32();         // 11-13
  for (float& c : h.cellb) c = r.f32();         // 14-16
  h.mapc = r.i32();                             // 17
  h.mapr = r.i32();                             // 18
  h.maps = r.i32();                             // 19
  h.dmin = r.f32();                             // 20
  h.dmax = r.f32();                             // 21
  h.dmean = r.f32();                            // 22
  h.ispg = r.i32();                             // 23
  h.nsymbt = r.i32();                           // 24
  for (std::int32_t& e : h.extra) e = r.i32();  // 25-49
  for (float& o : h.origin) o = r.f32();        // 50-52
  r.chars(h.map.data(), h.map.size());          // 53
  r.raw(h.machst.data(), h.machst.size());      // 54
  h.rms = r.f32();                              // 55
  h.nlabl = r.i32();                            // 56
  r.chars(h.label.data(), h.label.size());      // 57-256
  return h;
}

// The bytes are read first and then decoded field by field, so the struct's in-memory layout and
// the host's byte order never touch the file.
map_header read_map_header(binary_file& f) {
  map_header_bytes_t bytes;
  f.read_exact(bytes.data(), bytes.size(), "the 1024-byte map header");
  return decode_map_header(bytes);
}

void write_map_header(binary_file& f, const map_header& h) {
  const map_header_bytes_t bytes = encode_map_header(h);
  f.write_exact(bytes.data(), bytes.size());
}

// For example, n = 5 and apix = 1.5 give half 2, starts -2, sampling 4, cell edges 6.0 and origin
// -5. n = 4 also gives starts -2, because 4 / 2 = 2.
void reset_map_header(map_header& h, std::int32_t n, float apix) {
  const std::int32_t half = n / 2;  // truncates toward zero
  const float cell = static_cast<float>(n - 1) * apix;
  const float origin = -static_cast<float>(n);

  h.nx = h.ny = h.nz = n;
  h.mode = 2;  // 32-bit reals
  h.nxstart = h.nystart = h.nzstart = -half;
  h.mx = h.my = h.mz = n - 1;
  h.cella = {cell, cell, cell};
  h.cellb = {90.0f, 90.0f, 90.0f};
  h.mapc = 1;
  h.mapr = 2;
  h.maps = 3;
  h.dmin = h.dmax = h.dmean = 0.0f;
  h.ispg = 0;
  h.nsymbt = 0;
  // Words 25 to 49 are all cleared, so no value from an earlier header survives into the new one.
  h.extra.fill(0);
  h.origin = {origin, origin, origin};
  // The MRC identifier and a little-endian machine stamp, so that standard
  // MRC readers accept the files written here.
  h.map = {'M', 'A', 'P', ' '};
  h.machst = {0x44, 0x41, 0x00, 0x00};
  h.rms = 0.0f;
  h.nlabl = 0;
  // The label area is filled entirely with 'V' even though nlabl says no labels are in use.
  h.label.fill('V');
}

}  // namespace vell
