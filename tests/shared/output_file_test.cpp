// A half-written output never appears under the target name.
#include "shared/output_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shared/error.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct OutputFile : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("vell_output_file_" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(OutputFile, CommitReplacesTargetAndLeavesNoTemporary) {
  const fs::path target = dir / "map.mrc";
  std::ofstream(target) << "old";
  {
    vell::output_file f(target.string());
    f.write_exact("new!", 4);
    EXPECT_EQ(slurp(target), "old");  // not visible before commit
    f.commit();
  }
  EXPECT_EQ(slurp(target), "new!");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(OutputFile, AbandonedWriteKeepsOldContentsAndRemovesTemporary) {
  const fs::path target = dir / "map.mrc";
  std::ofstream(target) << "old";
  {
    vell::output_file f(target.string());
    f.write_exact("partial", 7);
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(OutputFile, UnwritableDirectoryNamesTheFile) {
  const std::string target = (dir / "no_such_dir" / "map.mrc").string();
  try {
    vell::output_file f(target);
    FAIL() << "expected an error";
  } catch (const vell::error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_dir"), std::string::npos) << e.what();
  }
}

}  // namespace
