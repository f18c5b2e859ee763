// Temporary directories and small input files for the reconstruction tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vell_test {

namespace fs = std::filesystem;

// A directory of its own for the running test, removed afterwards.
struct temp_dir {
  fs::path path;
  temp_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path = fs::temp_directory_path() / ("vell_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~temp_dir() { fs::remove_all(path); }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string operator/(const std::string& file) const { return (path / file).string(); }
};

inline void write_text(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

inline std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const std::string& l : ls) s += l + '\n';
  return s;
}

// An image stack: a 1024-byte header whose nx and nz words (little-endian,
// bytes 0-3 and 8-11) hold the given values, then `data_bytes` zero bytes.
inline void write_stack(const std::string& file, std::int32_t nx, std::int32_t nz,
                        std::int64_t data_bytes) {
  std::vector<unsigned char> bytes(1024 + static_cast<std::size_t>(data_bytes), 0);
  auto put = [&](std::size_t at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<unsigned char>(u >> (8 * b));
  };
  put(0, nx);
  put(4, nx);
  put(8, nz);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

// A stack whose length matches its header exactly.
inline void write_stack(const std::string& file, std::int32_t n, std::int32_t nz) {
  write_stack(file, n, nz, std::int64_t{4} * n * n * nz);
}

}  // namespace vell_test
