// Checked byte-stream files: every open, read, seek and write count is verified.
#include "shared/binary_file.hpp"

#include <sys/stat.h>

#include <bit>
#include <string>

#include "shared/error.hpp"

namespace vell {

// Opens in binary mode. Write mode ("wb") empties an existing file, and a failed open ends the run
// with the system's cause.
binary_file::binary_file(const std::string& path, mode m) : path_(path) {
  f_ = std::fopen(path.c_str(), m == mode::read ? "rb" : "wb");
  if (!f_) {
    sys_fail(path, m == mode::read ? "cannot open for reading" : "cannot open for writing");
  }
}

// close() sets f_ to null, so a file already closed is not closed a second time here.
binary_file::~binary_file() {
  if (f_) std::fclose(f_);
}

// A short count is sorted out with ferror. A stream error reports the system's cause; otherwise
// the file ended early, and the message gives both counts, e.g. wanted 16 bytes, got 9.
void binary_file::read_exact(void* dst, std::size_t bytes, const char* what) {
  std::size_t got = std::fread(dst, 1, bytes, f_);
  if (got != bytes) {
    if (std::ferror(f_)) sys_fail(path_, "read error in ", what);
    fail(path_, "file ends inside ", what, " (wanted ", bytes, " bytes, got ", got, ")");
  }
}

// The target is checked against the file's size before seeking, because a seek past the end does
// not fail by itself. At position 100 of a 120-byte file, skipping 30 fails with needs 130, has
// 120.
void binary_file::skip(std::int64_t bytes, const char* what) {
  std::int64_t target = tell() + bytes;
  if (target > size()) {
    fail(path_, "file ends inside ", what, " (needs ", target, " bytes, has ", size(), ")");
  }
  if (fseeko(f_, static_cast<off_t>(target), SEEK_SET) != 0) {
    sys_fail(path_, "cannot seek past ", what);
  }
}

void binary_file::write_exact(const void* src, std::size_t bytes) {
  if (std::fwrite(src, 1, bytes, f_) != bytes) {
    sys_fail(path_, "write failed");
  }
}

// Data files are little-endian; on such a host the floats go through unchanged.
static_assert(
    std::endian::native == std::endian::little,
    "float arrays are read and written as host bytes; a big-endian host needs swapping here");

void binary_file::read_floats(float* dst, std::size_t count, const char* what) {
  read_exact(dst, count * sizeof(float), what);
}

void binary_file::write_floats(const float* src, std::size_t count) {
  write_exact(src, count * sizeof(float));
}

// f_ is cleared before fclose, so the destructor has nothing left to close after a close that
// throws. The error flag is read first because the stream is gone once fclose returns.
void binary_file::close() {
  if (!f_) return;
  std::FILE* f = f_;
  f_ = nullptr;
  bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) sys_fail(path_, "error closing file");
}

std::int64_t binary_file::tell() const {
  off_t pos = ftello(f_);
  if (pos < 0) sys_fail(path_, "cannot tell position");
  return static_cast<std::int64_t>(pos);
}

// The size comes from fstat on the descriptor, so bytes still held in a write buffer are not
// counted.
std::int64_t binary_file::size() const {
  struct stat st;
  if (fstat(fileno(f_), &st) != 0) sys_fail(path_, "cannot stat");
  return static_cast<std::int64_t>(st.st_size);
}

// The value is put together byte by byte, lowest byte first, so it does not depend on the host's
// byte order. Bytes 01 00 00 80 give 0x80000001, which is negative as an int32.
std::int32_t read_int32(binary_file& f, const char* what) {
  unsigned char b[4];
  f.read_exact(b, 4, what);
  const std::uint32_t u = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                          std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  return static_cast<std::int32_t>(u);
}

// This is the inverse of read_int32: the value's bits, lowest byte first.
std::array<unsigned char, 4> int32_bytes(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
}

}  // namespace vell
