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

// The two character devices the output tests write to: one that swallows
// every write and one whose every write fails for want of space.
enum class device_kind { sink, full };

// A symbolic link `link` to a private character node of that device, made in
// the link's directory (tests run as root). No test names the machine's own
// device, so a faulty writer that replaces what it is given can only break
// this node. Returns the node the link points to; empty, with a test failure,
// when the node cannot be made.
inline std::string device_link(const std::string& link, device_kind kind) {
  // The memory devices' numbers: major 1, minor 3 for the sink, 7 for full.
  const dev_t number = ::makedev(1, kind == device_kind::sink ? 3 : 7);
  const std::string node = link + ".dev";
  if (::mknod(node.c_str(), S_IFCHR | 0666, number) != 0) {
    ADD_FAILURE() << "cannot make the device node " << node << " (tests run as root)";
    return {};
  }
  fs::create_symlink(node, link);
  return node;
}

// True when `path` is (still) a character device.
inline bool is_char_device(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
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
