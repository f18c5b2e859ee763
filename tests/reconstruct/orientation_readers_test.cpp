// Orientation readers: table filling, CTF groups, score statistics, selection, reports, counting.
#include "reconstruct/orientation_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "support/particle_table_entry.hpp"
#include "support/test_files.hpp"

namespace {

using vell::test::lines;
using vell::test::table_entry;
using vell::test::temp_dir;
using vell::test::write_text;

// Each test gets a fresh directory and settings, but the table, result and report stream carry
// across the reads of one test. Looping tests therefore empty out before each read and rely on
// every read replacing the table's entries, as their size checks assert.
struct Readers : ::testing::Test {
  temp_dir dir;
  vell::run_settings s;
  vell::particle_table table;
  vell::particle_selection result;
  std::ostringstream out;

  void SetUp() override {
    s.ort_name = dir / "ort.txt";
    s.ort2_name = dir / "ort2.txt";
    // With first 1, position p reads the p-th record. With mincc 0, read_orientations derives the
    // threshold from the scores, as the Automatic cases show, while read_orientation_pairs takes 0
    // as given.
    s.first = 1;
    s.bound = 10;
    s.mincc = 0;
  }
  void file(const std::vector<std::string>& ls) { write_text(s.ort_name, lines(ls)); }
  void file2(const std::vector<std::string>& ls) { write_text(s.ort2_name, lines(ls)); }
  void read(std::int32_t last) {
    s.last = last;
    result = vell::read_orientations(s, table, out);
  }
  void read_pairs(std::int32_t last) {
    s.last = last;
    result = vell::read_orientation_pairs(s, table, out);
  }
  std::vector<std::int32_t> groups() const {
    std::vector<std::int32_t> g;
    for (const auto& e : table.entries) g.push_back(e.ctf_group);
    return g;
  }
  std::vector<bool> selected() const {
    std::vector<bool> v;
    for (const auto& e : table.entries) v.push_back(e.selected);
    return v;
  }
};

TEST_F(Readers, ReportAndTableForAPlainFile) {
  // The columns are particle_no, theta, phi, psi, shift_x, shift_y, cc, aux_no, defocus1, defocus2
  // and astig_angle, the order the checks on entry 2 confirm.
  file({"11 10 20 30 1 -1 0.8 101 1.5 1.6 10",  //
        "12 11 21 31 2 0 0.6 102 1.5 1.6 10",   //
        "13 12 22 32 0 0 0.4 103 2.5 2.6 20",   //
        "14 13 23 33 9 9 0.2 104 2.5 2.6 20"});
  s.mincc = 0.3f;
  // Mean and sigma cover all four scores, the discarded one included: mean (0.8+0.6+0.4+0.2)/4 =
  // 0.5 and population sigma sqrt(0.3 - 0.25) = 0.2236, with the trailing digits coming from the
  // float scores. There are two groups because the defocus triple changes once.
  read(4);
  // The last one fails both the score and the shift test (radius 12.7 > 10).
  EXPECT_EQ(out.str(), lines({" Total particle: 4", " Used  particle: 3", " Discard particle: 1",
                              " mean,sigma: 0.5000000111758709 0.2236068027479805", " minCC: 0.3",
                              " Image group: 2"}));
  ASSERT_EQ(table.entries.size(), 4u);
  EXPECT_EQ(table.first, 1);
  // table_entry looks up by read position counted from table.first, not by particle_no.
  const vell::particle_record& e = table_entry(table, 2);
  EXPECT_EQ(e.orientation.particle_no, 12);
  EXPECT_EQ(e.orientation.aux_no, 102);
  EXPECT_EQ(e.orientation.theta, 11.0f);
  EXPECT_EQ(e.orientation.phi, 21.0f);
  EXPECT_EQ(e.orientation.psi, 31.0f);
  EXPECT_EQ(e.orientation.shift_x, 2.0f);
  EXPECT_EQ(e.orientation.shift_y, 0.0f);
  EXPECT_EQ(e.orientation.cc, 0.6f);
  EXPECT_EQ(e.orientation.defocus1, 1.5f);
  EXPECT_EQ(e.orientation.defocus2, 1.6f);
  EXPECT_EQ(e.orientation.astig_angle, 10.0f);
  EXPECT_EQ(selected(), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(result.selected_count, 3);
  EXPECT_EQ(result.ctf_group_count, 2);
  EXPECT_EQ(result.mincc, 0.3f);  // given, so used as it stands
}

// A line opens a new group whenever its triple differs from the line before, compared value by
// value with exact equality, so a triple seen again after another gets a fresh number: the fourth
// line of the first case gets 3. The triple -1 -2 -1 gets group 0 and adds nothing to the count,
// yet -1 -2 -1.5 is an ordinary group 1.
TEST_F(Readers, CtfGroupNumbering) {
  struct group_case {
    std::vector<std::string> triples;  // defocus1 defocus2 astig_angle
    std::vector<std::int32_t> groups;
    std::int32_t count;
  };
  const std::vector<group_case> cases = {
      {{"1 2 3", "1 2 3", "4 5 6", "1 2 3"}, {1, 1, 2, 3}, 3},
      {{"-1 -2 -1", "-1 -2 -1", "1 2 3"}, {0, 0, 1}, 1},
      {{"-1 -2 -1.5"}, {1}, 1},
      {{"1 2 3", "1 2 3.0001"}, {1, 2}, 2},
      {{"0 0 0", "-0 0 -0"}, {1, 1}, 1},    // 0 equals -0
      {{"NaN 1 1", "NaN 1 1"}, {1, 2}, 2},  // not-a-number equals nothing
  };
  for (const group_case& c : cases) {
    SCOPED_TRACE(c.triples.front());
    std::vector<std::string> ls;
    for (const std::string& t : c.triples) ls.push_back("1 0 0 0 0 0 0.5 1 " + t);
    file(ls);
    // The report is appended to out, so it is emptied before each read.
    out.str("");
    read(static_cast<std::int32_t>(ls.size()));
    EXPECT_EQ(groups(), c.groups);
    EXPECT_EQ(result.ctf_group_count, c.count);
    EXPECT_NE(out.str().find(" Image group: " + std::to_string(c.count) + "\n"), std::string::npos)
        << out.str();
  }
}

// With one score, sigma is 0 and the derived threshold equals that score, 0.7, so the particle
// passes. Radius 5 against bound 5 shows the shift test includes its limit.
TEST_F(Readers, AutomaticMinccFromOneLine) {
  file({"1 0 0 0 3 4 0.7 1 1 1 0"});
  s.bound = 5;  // the shift of (3, 4) lies exactly on the bound
  read(1);
  EXPECT_EQ(result.mincc, 0.7f);
  EXPECT_EQ(selected(), std::vector<bool>{true});
  EXPECT_EQ(out.str(),
            lines({" Total particle: 1", " Used  particle: 1", " Discard particle: 0",
                   " mean,sigma: 0.699999988079071 0", " minCC: 0.7", " Image group: 1"}));
}

TEST_F(Readers, AutomaticMinccWithManyEqualScores) {
  // 37 scores of 0.03: the population variance comes out a rounding step
  // below 0, which must give sigma 0, not a square root of a negative number.
  std::vector<std::string> ls(37, "1 0 0 0 0 0 0.03 1 1 1 0");
  file(ls);
  read(37);
  // Mean minus 1.196 times a sigma of 0 leaves the score itself as the threshold, so all 37 pass.
  EXPECT_EQ(result.mincc, 0.03f);
  EXPECT_EQ(result.selected_count, 37);
  EXPECT_NE(out.str().find(" mean,sigma: 0.029999999329447746 0\n"), std::string::npos)
      << out.str();
}

TEST_F(Readers, AutomaticMinccFromSpreadScores) {
  // Scores 0.2 and 0.6: mean 0.4, sigma 0.2; mincc = 0.4 - 1.196 * 0.2.
  file({"1 0 0 0 0 0 0.2 1 1 1 0", "2 0 0 0 0 0 0.6 1 1 1 0"});
  read(2);
  // The expected value repeats the reader's arithmetic in double on the float scores (mean of
  // squares minus squared mean), so the float results match exactly. It comes to about 0.4 -
  // 0.2392 = 0.1608, below both scores.
  const double mean = (double(0.2f) + double(0.6f)) / 2;
  const double sigma =
      std::sqrt((double(0.2f) * double(0.2f) + double(0.6f) * double(0.6f)) / 2 - mean * mean);
  EXPECT_EQ(result.mincc, static_cast<float>(mean - double(1.196f) * sigma));
  EXPECT_EQ(selected(), (std::vector<bool>{true, true}));
}

// A score passes when cc >= mincc and a shift when its radius <= bound, and a NaN fails its test.
// A negative bound drops the shift test and zeroes the shifts of selected particles only.
TEST_F(Readers, SelectionAtTheEdges) {
  struct edge_case {
    std::string line;
    float mincc;
    std::int32_t bound;
    bool selected;
    float shift_x, shift_y;  // after selection
  };
  const std::vector<edge_case> cases = {
      {"1 0 0 0 0 0 0.5 1 1 1 0", 0.5f, 5, true, 0, 0},          // exactly at mincc
      {"1 0 0 0 0 0 0.49999997 1 1 1 0", 0.5f, 5, false, 0, 0},  // just below
      {"1 0 0 0 3 4 0.9 1 1 1 0", 0.5f, 5, true, 3, 4},          // exactly at bound
      {"1 0 0 0 3 4.0001 0.9 1 1 1 0", 0.5f, 5, false, 3, 4.0001f},
      {"1 0 0 0 -3 -4 0.9 1 1 1 0", 0.5f, 5, true, -3, -4},
      {"1 0 0 0 0 0 0.9 1 1 1 0", 0.5f, 0, true, 0, 0},  // bound 0: only a zero shift
      {"1 0 0 0 0.001 0 0.9 1 1 1 0", 0.5f, 0, false, 0.001f, 0},
      {"1 0 0 0 30 40 0.9 1 1 1 0", 0.5f, -1, true, 0, 0},     // negative bound zeroes shifts
      {"1 0 0 0 30 40 0.1 1 1 1 0", 0.5f, -1, false, 30, 40},  // unselected keeps them
      {"1 0 0 0 0 0 NaN 1 1 1 0", -1e30f, 5, false, 0, 0},     // not-a-number score
      {"1 0 0 0 NaN 0 0.9 1 1 1 0", 0.5f, 5, false, std::nanf(""), 0},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.line + " bound " + std::to_string(c.bound));
    file({c.line});
    s.mincc = c.mincc;
    s.bound = c.bound;
    out.str("");
    read(1);
    ASSERT_EQ(table.entries.size(), 1u);
    const vell::particle_record& e = table.entries[0];
    EXPECT_EQ(e.selected, c.selected);
    EXPECT_EQ(result.selected_count, c.selected ? 1 : 0);
    if (std::isnan(c.shift_x)) {
      EXPECT_TRUE(std::isnan(e.orientation.shift_x));
    } else {
      EXPECT_EQ(e.orientation.shift_x, c.shift_x);
    }
    EXPECT_EQ(e.orientation.shift_y, c.shift_y);
  }
}

TEST_F(Readers, FirstAndLastPickTheLines) {
  file({"1 0 0 0 0 0 0.5 1 1 1 0", "2 0 0 0 0 0 0.5 1 1 1 0", "3 0 0 0 0 0 0.5 1 1 1 0",
        "4 0 0 0 0 0 0.5 1 1 1 0", "5 0 0 0 0 0 0.5 1 1 1 0"});
  struct range_case {
    std::int32_t first, last;
    std::vector<std::int32_t> numbers;
  };
  const std::vector<range_case> cases = {
      {3, 4, {3, 4}}, {1, 5, {1, 2, 3, 4, 5}}, {5, 5, {5}}, {0, 2, {1, 2, 3}}, {-2, -1, {1, 2}},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    s.first = c.first;
    s.mincc = 0;
    out.str("");
    read(c.last);
    std::vector<std::int32_t> numbers;
    for (std::int32_t p = c.first; p <= c.last; ++p)
      numbers.push_back(table_entry(table, p).orientation.particle_no);
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(table.entries.size(), c.numbers.size());
  }
}

// Total is last - first + 1 = 1 - 4 + 1 = -2, printed as it stands, and the discard count is total
// minus used, -2 - 0 = -2.
TEST_F(Readers, LastBelowFirstReadsNothing) {
  file({"1 0 0 0 0 0 0.5 1 1 1 0", "2 0 0 0 0 0 0.5 1 1 1 0", "3 0 0 0 0 0 0.5 1 1 1 0"});
  s.first = 4;
  read(1);
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(result.selected_count, 0);
  EXPECT_EQ(out.str(), lines({" Total particle: -2", " Used  particle: 0", " Discard particle: -2",
                              " mean,sigma: 0 0", " minCC: 0", " Image group: 0"}));
}

// The lines before first must still be there to pass over. With first 5, the reader throws on this
// one-line file even though last < first reads nothing.
TEST_F(Readers, SkippedLinesMustExistEvenWhenNothingIsRead) {
  file({"1 0 0 0 0 0 0.5 1 1 1 0"});
  s.first = 5;
  EXPECT_THROW(read(3), vell::error);
}

// Nothing reaches out, so the report is written only after every record has been read.
TEST_F(Readers, FileShorterThanLastNamesTheFile) {
  file({"1 0 0 0 0 0 0.5 1 1 1 0", "2 0 0 0 0 0 0.5 1 1 1 0"});
  try {
    read(3);
    FAIL() << "expected an error";
  } catch (const vell::error& e) {
    EXPECT_NE(std::string(e.what()).find("ort.txt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.str(), "");  // no report
}

TEST_F(Readers, PairsSelectStableOrientations) {
  file({"1 10 20 30 0 0 0.9 1 1 1 0",    // same angles, good score
        "2 10 20 30 50 50 0.1 1 1 1 0",  // same angles, bad score and shift: still selected
        "3 10 20 30 0 0 0.9 1 2 2 0",    // one angle differs, good score and shift
        "4 10 20 30 0 0 0.1 1 2 2 0",    // differs, bad score
        "5 10 20 30 0 0 NaN 1 2 2 0",    // same angles, not-a-number score
        "6 10 20 30 8 0 0.9 1 1 1 0"});  // differs, shift beyond the bound
  file2({"1 10 20 30 9 9 0.0 7 5 5 5",   //
         "2 10 20 30 9 9 0.0 7 5 5 5",   //
         "3 10 20 31 0 0 0.9 7 5 5 5",   //
         "4 11 20 30 0 0 0.9 7 5 5 5",   //
         "5 10 20 30 0 0 0.9 7 5 5 5",   //
         "6 10 21 30 0 0 0.9 7 5 5 5"});
  s.mincc = 0.5f;
  s.bound = 5;
  read_pairs(6);
  EXPECT_EQ(selected(), (std::vector<bool>{true, true, true, false, true, false}));
  EXPECT_EQ(out.str(), lines({" Total particle: 6", " Used  particle: 4", " Discard particle: 2",
                              " Stable orientation: 3", " minCC: 0.5"}));
  EXPECT_EQ(result.selected_count, 4);
  // The group count is kept even though the pairs report omits the mean,sigma and Image group
  // lines. The groups follow the first file's triples: 1 1 0, then 2 2 0, then 1 1 0.
  EXPECT_EQ(result.ctf_group_count, 3);
  EXPECT_EQ(result.mincc, 0.5f);
  // Everything the drivers use comes from the first file.
  EXPECT_EQ(table_entry(table, 2).orientation.shift_x, 50.0f);
  EXPECT_EQ(table_entry(table, 1).orientation.cc, 0.9f);
  EXPECT_EQ(groups(), (std::vector<std::int32_t>{1, 1, 2, 2, 2, 3}));
}

TEST_F(Readers, PairsWithNegativeBoundKeepOnlyStableOnes) {
  file({"1 10 20 30 3 4 0.9 1 1 1 0", "2 10 20 30 3 4 0.9 1 1 1 0"});
  file2({"1 10 20 30 0 0 0.9 1 1 1 0", "2 99 20 30 0 0 0.9 1 1 1 0"});
  s.mincc = 0;  // used as it stands: cc >= 0
  s.bound = -1;
  read_pairs(2);
  EXPECT_EQ(selected(), (std::vector<bool>{true, false}));
  EXPECT_EQ(table_entry(table, 1).orientation.shift_x, 3.0f);  // shifts are not zeroed
  EXPECT_EQ(table_entry(table, 1).orientation.shift_y, 4.0f);
  EXPECT_EQ(result.mincc, 0.0f);
}

TEST_F(Readers, PairsSkipLinesInBothFiles) {
  file({"1 1 1 1 0 0 0.9 1 1 1 0", "2 2 2 2 0 0 0.9 1 1 1 0", "3 3 3 3 0 0 0.9 1 1 1 0"});
  file2({"1 1 1 1 0 0 0.9 1 1 1 0", "2 9 9 9 0 0 0.9 1 1 1 0", "3 3 3 3 0 0 0.9 1 1 1 0"});
  s.first = 2;
  s.mincc = 2;  // only stable pairs pass
  read_pairs(3);
  EXPECT_EQ(table_entry(table, 2).orientation.particle_no, 2);
  EXPECT_EQ(selected(), (std::vector<bool>{false, true}));
}

TEST_F(Readers, PairsSecondFileShorterNamesIt) {
  file({"1 1 1 1 0 0 0.9 1 1 1 0", "2 2 2 2 0 0 0.9 1 1 1 0"});
  file2({"1 1 1 1 0 0 0.9 1 1 1 0"});
  try {
    read_pairs(2);
    FAIL() << "expected an error";
  } catch (const vell::error& e) {
    EXPECT_NE(std::string(e.what()).find("ort2.txt"), std::string::npos) << e.what();
  }
}

// A read takes six whitespace-separated values, crossing line ends when needed, and whatever
// follows them on that line is passed over. So each 11-value line counts once, while 1 2 3 and 4 5
// 6 on two lines make one read. Blank lines add nothing, a read cut short by the end is dropped,
// and a read whose values don't parse still counts.
TEST_F(Readers, CountingSixValueReads) {
  struct count_case {
    std::string text;
    std::int64_t count;
  };
  const std::vector<count_case> cases = {
      {"", 0},
      {"\n\n  \n", 0},
      {lines({"1 0 0 0 0 0 0.5 1 1 1 0", "2 0 0 0 0 0 0.5 1 1 1 0"}), 2},
      {lines({"1 0 0 0 0 0 0.5 1 1 1 0", "", "", "2 0 0 0 0 0 0.5 1 1 1 0", ""}), 2},
      {"1 0 0 0 0 0 0.5 1 1 1 0", 1},              // no line end after the last record
      {lines({"1 2 3", "4 5 6"}), 1},              // two short lines make one read
      {lines({"1 2 3", "4 5 6", "7 8"}), 1},       // a read cut off by the end is not counted
      {lines({"1 x 3 4 5 6", "2 0 0 0 0 0"}), 2},  // an unreadable read counts, and goes on
      {lines({"1.5 0 0 0 0 0"}), 1},               // a real where the integer belongs
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is written raw rather than through lines, so each case controls the final line end
    // exactly.
    write_text(s.ort_name, c.text);
    EXPECT_EQ(vell::count_orientation_records(s.ort_name), c.count);
  }
}

TEST_F(Readers, CountingAMissingFileNamesIt) {
  try {
    vell::count_orientation_records(dir / "none.txt");
    FAIL() << "expected an error";
  } catch (const vell::error& e) {
    EXPECT_NE(std::string(e.what()).find("none.txt"), std::string::npos) << e.what();
  }
}

}  // namespace
