// A uniquely named file in the temporary directory, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vell::test {

// The name joins the suite, the test, the process id and the tag, so parallel processes and
// several files in one test do not collide. Copying is deleted so that only one object removes the
// file.
class scratch_file {
 public:
  // `tag` keeps two files of one test apart.
  explicit scratch_file(std::string_view tag = "f") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vell_";
    // Outside a running test there is no test info, and the name holds only the prefix, the pid
    // and the tag.
    if (info) {
      name.append(info->test_suite_name()).append("_").append(info->name());
    }
    name.append("_").append(std::to_string(::getpid())).append("_").append(tag);
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised test names hold slashes
    }
    path_ = (std::filesystem::temp_directory_path() / name).string();
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
  ~scratch_file() {
    std::error_code ec;
    // The error_code overload keeps a file that was never written, or is already gone, from
    // throwing in the destructor.
    std::filesystem::remove(path_, ec);
  }

  const std::string& path() const { return path_; }

  void write(std::string_view bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The ASSERT returns only from write, not from the calling test, which goes on after the
    // failure is recorded.
    ASSERT_TRUE(out.good()) << "cannot write " << path_;
  }

  std::string read() const {
    // A missing file cannot be opened, so read gives an empty string.
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace vell::test
