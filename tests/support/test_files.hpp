// Scratch directories and files for the tests, and the small input files they write.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vell::test {

namespace fs = std::filesystem;

// A directory of its own for the running test, removed with everything in it
// when the object goes. `tag` keeps two directories of one test apart.
struct temp_dir {
  fs::path path;
  explicit temp_dir(std::string_view tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vell_" + std::to_string(::getpid());
    if (info) name.append("_").append(info->test_suite_name()).append("_").append(info->name());
    if (!tag.empty()) name.append("_").append(tag);
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised test names hold slashes
    }
    path = fs::temp_directory_path() / name;
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~temp_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string operator/(const std::string& file) const { return (path / file).string(); }
};

inline void write_text(const std::string& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << file;
}

inline std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One file in a scratch directory of its own.
class scratch_file {
 public:
  explicit scratch_file(std::string_view tag = "f") : dir_(tag), path_(dir_ / "file") {}
  const std::string& path() const { return path_; }
  void write(std::string_view bytes) const { write_text(path_, bytes); }
  std::string read() const { return read_text(path_); }

 private:
  temp_dir dir_;
  std::string path_;
};

// A symbolic link `link` to a character device like `device` (/dev/null,
// /dev/full). As root, the link points to a private node of the same device
// made in the link's directory, so that a faulty writer that replaces what it
// is given breaks that node and not the machine's device; anyone else cannot
// make nodes, nor replace anything in /dev, and links to the device itself.
// Returns the node the link points to.
inline std::string device_link(const std::string& link, const std::string& device) {
  struct stat dev;
  if (::stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) {
    ADD_FAILURE() << device << " is not a character device";
    return device;
  }
  std::string node = link + ".dev";
  if (::mknod(node.c_str(), S_IFCHR | 0666, dev.st_rdev) != 0) node = device;
  fs::create_symlink(node, link);
  return node;
}

inline std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const std::string& l : ls) s += l + '\n';
  return s;
}

// An image stack: a 1024-byte header whose nx, ny and nz words (little-endian,
// bytes 0-11) hold nx, nx and nz, then `data_bytes` zero bytes.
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

}  // namespace vell::test
