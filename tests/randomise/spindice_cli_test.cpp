// The spindice program run in-process: usage, the two files, what an error leaves, exit statuses.
#include "randomise/spindice_cli.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/failing_stream.hpp"
#include "support/test_files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using vell::test::read_text;
using vell::test::temp_dir;
using vell::test::write_text;

struct run_result {
  int status;
  std::string out;
  std::string err;
};

run_result run_spindice(const std::vector<std::string>& args, std::uint32_t tick = 1234u) {
  std::ostringstream out, err;
  const int status = vell::spindice_main(args, out, err, tick);
  return {status, out.str(), err.str()};
}

std::size_t line_count(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

std::vector<std::string> dir_entries(const temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string records =
    "1 10 20 30 0.5 -0.5 0.9 7 1.5 1.6 45\n"
    "2 20 30 40 1 2 0.8 8 1.5 1.6 45\n"
    "3 30 40 50 1 2 0.7 9 1.5 1.6 45\n";
const std::string old_output = std::string(500, 'x') + "\n";  // longer than any new output

TEST(SpindiceCli, WrongArgumentCountPrintsUsage) {
  temp_dir dir;
  write_text(dir / "in.ort", records);
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {dir / "in.ort"}, {dir / "in.ort", dir / "a.ort", dir / "b.ort"}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size());
    const run_result r = run_spindice(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, " Usage:spindice ort.dat ort_rand.dat!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"in.ort"});  // nothing created
  }
}

TEST(SpindiceCli, MissingInputCreatesNothing) {
  temp_dir dir;
  const run_result r = run_spindice({dir / "none.ort", dir / "out.ort"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "spindice: " + (dir / "none.ort") +
                       ": cannot open for reading: No such file or directory\n");
  EXPECT_TRUE(dir_entries(dir).empty());
}

// A completed run leaves exactly its own lines, also over an older, longer file.
TEST(SpindiceCli, CompletedRunReplacesAnOlderLongerOutput) {
  temp_dir dir;
  write_text(dir / "in.ort", records);
  write_text(dir / "out.ort", old_output);
  const run_result r = run_spindice({dir / "in.ort", dir / "out.ort"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(line_count(r.out), 3u);
  const std::string written = read_text(dir / "out.ort");
  EXPECT_EQ(written.size(), 3u * 99u);
  EXPECT_EQ(written.find('x'), std::string::npos);
  EXPECT_EQ(read_text(dir / "in.ort"), records);
}

TEST(SpindiceCli, SameTickSameOutput) {
  temp_dir dir;
  write_text(dir / "in.ort", records);
  ASSERT_EQ(run_spindice({dir / "in.ort", dir / "a.ort"}, 99u).status, 0);
  ASSERT_EQ(run_spindice({dir / "in.ort", dir / "b.ort"}, 99u).status, 0);
  ASSERT_EQ(run_spindice({dir / "in.ort", dir / "c.ort"}, 100u).status, 0);
  EXPECT_EQ(read_text(dir / "a.ort"), read_text(dir / "b.ort"));
  EXPECT_NE(read_text(dir / "a.ort"), read_text(dir / "c.ort"));
}

// A bad value in record 3: records 1 and 2 stay written, nothing of the
// older file remains, and the message names the file and the line.
TEST(SpindiceCli, BadValueInRecordThree) {
  temp_dir dir;
  write_text(dir / "in.ort",
             records.substr(0, records.rfind("3 30")) + "3 30 4O 50 1 2 0.7 9 1 1 4\n");
  write_text(dir / "out.ort", old_output);
  const run_result r = run_spindice({dir / "in.ort", dir / "out.ort"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "spindice: " + (dir / "in.ort") + ":3: cannot read \"4O\" as a real\n");
  EXPECT_EQ(line_count(r.out), 2u);
  const std::string written = read_text(dir / "out.ort");
  EXPECT_EQ(written.size(), 2u * 99u);
  EXPECT_EQ(written.substr(99, 7), "      2");
}

TEST(SpindiceCli, BadValueInRecordOneLeavesTheOutputUnchanged) {
  temp_dir dir;
  write_text(dir / "in.ort", "1 10 20 thirty 0 0 0.5 1 1 1 0\n" + records);
  write_text(dir / "out.ort", old_output);
  const run_result r = run_spindice({dir / "in.ort", dir / "out.ort"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir / "out.ort"), old_output);
}

TEST(SpindiceCli, RecordCutByTheEndOfTheFile) {
  temp_dir dir;
  write_text(dir / "in.ort", records + "4 1 2 3\n");
  const run_result r = run_spindice({dir / "in.ort", dir / "out.ort"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "spindice: " + (dir / "in.ort") +
                       ": file ends after line 4 inside a record (4 of 11 values read)\n");
  EXPECT_EQ(read_text(dir / "out.ort").size(), 3u * 99u);
}

TEST(SpindiceCli, EmptyInputEmptiesTheOutput) {
  temp_dir dir;
  write_text(dir / "in.ort", "\n\n");
  write_text(dir / "out.ort", old_output);
  const run_result r = run_spindice({dir / "in.ort", dir / "out.ort"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir / "out.ort"), "");
  // A missing output is created.
  EXPECT_EQ(run_spindice({dir / "in.ort", dir / "new.ort"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "new.ort"));
}

// The output must not lead to the input: by the same name, another spelling
// of it, a symbolic link or a hard link. Refused before anything is written.
TEST(SpindiceCli, OutputThatIsTheInputIsRefused) {
  temp_dir dir;
  // Were it not refused, each line written would give the reader one more
  // record, without end; the line that is no record ends such a run.
  const std::string input = records + "end\n";
  write_text(dir / "in.ort", input);
  fs::create_symlink(dir / "in.ort", dir / "soft.ort");
  fs::create_hard_link(dir / "in.ort", dir / "hard.ort");
  const std::vector<std::string> outputs = {dir / "in.ort", (dir.path / "." / "in.ort").string(),
                                            dir / "soft.ort", dir / "hard.ort"};
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    const run_result r = run_spindice({dir / "in.ort", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(dir / "in.ort"), input);
  }
}

// Names are taken whole: a long output name is not cut (the cut name would
// be another file), and trailing blanks are dropped.
TEST(SpindiceCli, NamesTakenWhole) {
  temp_dir dir;
  write_text(dir / "in.ort", records);
  const fs::path sub = dir.path / std::string(40, 'd');
  fs::create_directories(sub);
  const std::string long_name = (sub / (std::string(220, 'o') + ".ort")).string();
  ASSERT_GT(long_name.size(), 200u);
  const run_result r = run_spindice({dir / "in.ort   ", long_name + "  "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(long_name).size(), 3u * 99u);
  EXPECT_FALSE(fs::exists(long_name.substr(0, 200)));
  EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
}

// An output that is not a regular file is written to and never cut.
TEST(SpindiceCli, NonRegularOutputIsNotCut) {
  temp_dir dir;
  write_text(dir / "in.ort", records);
  const std::string node = vell::test::device_link(dir / "sink", vell::test::device_kind::sink);
  const run_result r = run_spindice({dir / "in.ort", dir / "sink"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_count(r.out), 3u);
  EXPECT_TRUE(vell::test::is_char_device(node));
  EXPECT_TRUE(fs::is_symlink(dir / "sink"));
}

// The per-record console lines are the run's log: when standard output loses
// them the run ends with status 1 naming it. The output file, complete by
// then, keeps every record.
TEST(SpindiceCli, LostConsoleOutputFailsTheRun) {
  temp_dir dir;
  write_text(dir / "in.ort", records);
  vell::test::failing_stream out(vell::test::loss::at_flush);
  std::ostringstream err;
  const std::vector<std::string> args = {dir / "in.ort", dir / "out.ort"};
  const int status = vell::spindice_main(args, out, err, 1234u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "spindice: standard output: write failed\n");
  EXPECT_EQ(line_count(out.held()), 3u);
  ASSERT_EQ(run_spindice({dir / "in.ort", dir / "ok.ort"}, 1234u).status, 0);
  EXPECT_EQ(read_text(dir / "out.ort"), read_text(dir / "ok.ort"));
}

}  // namespace
