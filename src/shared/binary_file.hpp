// Checked byte-stream files: every open, read, seek and write count is verified.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vell {

// A file opened for reading or writing as a raw byte stream. Every operation
// that falls short ends the run through fail() with the file's name.
class binary_file {
 public:
  enum class mode { read, write };
  binary_file(const std::string& path, mode m);
  ~binary_file();
  binary_file(const binary_file&) = delete;
  binary_file& operator=(const binary_file&) = delete;

  // Reads exactly `bytes` bytes; `what` names the thing read for the error message.
  void read_exact(void* dst, std::size_t bytes, const char* what);
  // Moves the read position forward by `bytes`; fails when that passes the end.
  void skip(std::int64_t bytes, const char* what);
  void write_exact(const void* src, std::size_t bytes);
  // Float arrays as little-endian 32-bit values (the byte order of every file here).
  void read_floats(float* dst, std::size_t count, const char* what);
  void write_floats(const float* src, std::size_t count);
  // Flushes and closes, checking for a deferred write error. Called by the
  // destructor too, but then errors cannot be reported.
  void close();

  std::int64_t size() const;  // total length in bytes
  std::int64_t tell() const;
  const std::string& path() const { return path_; }

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
};

// One little-endian 32-bit integer.
std::array<unsigned char, 4> int32_bytes(std::int32_t v);
std::int32_t read_int32(binary_file& f, const char* what);

}  // namespace vell
