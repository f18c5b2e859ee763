// The randomiser's pass: console and output lines per record, the slot each line names, its ends
// and errors.
#include "randomise/spindice_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/orientation_record.hpp"
#include "support/test_files.hpp"
#include "test_support.hpp"

namespace vell {
namespace {

using vell_test::product_error;
using vell_test::rotation_of;
using vell_test::slot_operator;
using vell_test::string_sink;
using vell::test::temp_dir;
using vell::test::write_text;

// Hands out the given u values in order.
uniform_source fixed_u(std::vector<float> u) {
  return [u = std::move(u), i = std::size_t{0}]() mutable { return u.at(i++); };
}

struct run_result {
  string_sink sink;
  std::string console;
  std::string error;  // empty when the run completed
};

run_result run_on(const std::string& path, const uniform_source& u) {
  run_result r;
  std::ostringstream console;
  try {
    free_format_file in(path);
    spindice_run(in, r.sink, u, console);
  } catch (const error& e) {
    r.error = e.what();
  }
  r.console = console.str();
  return r;
}

std::vector<orientation_record> read_back(const std::vector<std::string>& lines,
                                          const std::string& path) {
  std::string text;
  for (const std::string& l : lines) text += l;
  write_text(path, text);
  free_format_file f(path);
  std::vector<orientation_record> out(lines.size());
  for (orientation_record& r : out) read_orientation_record(f, r);
  orientation_record extra;
  EXPECT_EQ(try_read_orientation_record(f, extra), free_format_file::status::end_of_file);
  return out;
}

// The record as an input line, every real with 4 decimals, so that the
// fixed form gives back the very values read.
std::string record_text(const orientation_record& r) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(4) << r.particle_no << ' ' << r.theta << ' ' << r.phi << ' '
    << r.psi << ' ' << r.shift_x << ' ' << r.shift_y << ' ' << r.cc << ' ' << r.aux_no << ' '
    << r.defocus1 << ' ' << r.defocus2 << ' ' << r.astig_angle;
  return s.str();
}

// 60 records, each drawn into a different slot: the console line names the
// slot, the output line's rotation is that slot's operator times the input's
// (after the fixed form's rounding), and the other fields pass through.
TEST(SpindiceRun, EachLineTurnsByTheSlotItNames) {
  temp_dir dir;
  std::mt19937 gen(7u);
  std::uniform_real_distribution<float> theta(2.0f, 178.0f), angle(-180.0f, 180.0f);
  std::string text;
  std::vector<float> u;
  for (int i = 0; i < 60; ++i) {
    const orientation_record r{i + 1,    theta(gen),       angle(gen), angle(gen), 0.25f * i - 7.0f,
                               -1.5f,    0.5f + 0.01f * i, 1000 + i,   1.125f,     1.25f,
                               i - 30.0f};
    text += record_text(r) + "\n";
    u.push_back(static_cast<float>(((i * 7) % 60 + 0.5) / 60.0));  // every slot once
  }
  write_text(dir / "in.ort", text);
  std::vector<orientation_record> in(60);
  {
    free_format_file f(dir / "in.ort");
    for (orientation_record& r : in) read_orientation_record(f, r);
  }
  const run_result res = run_on(dir / "in.ort", fixed_u(u));
  ASSERT_EQ(res.error, "");
  ASSERT_EQ(res.sink.lines.size(), 60u);
  const std::vector<orientation_record> out = read_back(res.sink.lines, dir / "back.ort");

  std::istringstream console(res.console);
  std::vector<bool> seen(61, false);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    std::string line;
    ASSERT_TRUE(std::getline(console, line));
    ASSERT_EQ(line.substr(0, 1), " ");
    std::istringstream fields(line);
    int k = 0;
    float t = 0, f = 0, p = 0;
    ASSERT_TRUE(fields >> k >> t >> f >> p);
    EXPECT_EQ(k, (i * 7) % 60 + 1);
    seen[k] = true;
    EXPECT_EQ(res.sink.lines[i].size(), 99u);  // 98 characters and the line end
    EXPECT_EQ(res.sink.lines[i].back(), '\n');
    const orientation_record& o = out[i];
    EXPECT_NEAR(o.theta, t, 5e-5);  // the console and the file give the same angles
    EXPECT_NEAR(o.phi, f, 5e-5);
    EXPECT_NEAR(o.psi, p, 5e-5);
    EXPECT_LT(product_error(rotation_of(o.theta, o.phi, o.psi),
                            rotation_of(in[i].theta, in[i].phi, in[i].psi), slot_operator(k)),
              1e-4);
    EXPECT_EQ(o.particle_no, in[i].particle_no);
    EXPECT_EQ(o.shift_x, in[i].shift_x);
    EXPECT_EQ(o.shift_y, in[i].shift_y);
    EXPECT_EQ(o.cc, in[i].cc);
    EXPECT_EQ(o.aux_no, in[i].aux_no);
    EXPECT_EQ(o.defocus1, in[i].defocus1);
    EXPECT_EQ(o.defocus2, in[i].defocus2);
    EXPECT_EQ(o.astig_angle, in[i].astig_angle);
  }
  for (int k = 1; k <= 60; ++k) EXPECT_TRUE(seen[k]) << "slot " << k;
}

// A record split over two lines comes out as one line; slot 5 keeps the
// angles; the console line is k and the three angles.
TEST(SpindiceRun, SplitRecordIsWrittenAsOneLine) {
  temp_dir dir;
  write_text(dir / "in.ort",
             "7 30 40 270 -100.5\n  2.5 0.75\n\n 1234567 1.5 1.6 -135\n"
             "8,0,0,30,0,0,0.5,9,1,1,0\n\n\n");
  const float slot5 = 4.5f / 60;
  const run_result res = run_on(dir / "in.ort", fixed_u({slot5, slot5}));
  ASSERT_EQ(res.error, "");
  ASSERT_EQ(res.sink.lines.size(), 2u);
  EXPECT_EQ(res.sink.lines[0],
            "      7   30.0000   40.0000  -90.0000 -100.5000   2.5000   0.7500 1234567   1.5000"
            "   1.6000 -135.0000\n");
  EXPECT_EQ(res.sink.lines[1],
            "      8    0.0000    0.0000   30.0000   0.0000   0.0000   0.5000      9   1.0000"
            "   1.0000   0.0000\n");
  std::istringstream console(res.console);
  std::string line;
  ASSERT_TRUE(std::getline(console, line));
  EXPECT_EQ(line.substr(0, 3), " 5 ");
  ASSERT_TRUE(std::getline(console, line));
  EXPECT_EQ(line, " 5 0 0 30");
  EXPECT_FALSE(std::getline(console, line));
}

TEST(SpindiceRun, EmptyInputWritesNothing) {
  temp_dir dir;
  for (const char* text : {"", "\n", "\n \n\t\n"}) {
    write_text(dir / "in.ort", text);
    const run_result res = run_on(dir / "in.ort", fixed_u({}));
    EXPECT_EQ(res.error, "");
    EXPECT_TRUE(res.sink.lines.empty());
    EXPECT_EQ(res.console, "");
  }
}

const char* const two_records =
    "1 10 20 30 0 0 0.5 1 1 1 0\n"
    "2 11 21 31 0 0 0.5 2 1 1 0\n";

// A value that is no number in record 3: records 1 and 2 are written, and
// the message names the file and the line.
TEST(SpindiceRun, BadValueAfterTwoRecords) {
  temp_dir dir;
  const std::string path = dir / "in.ort";
  write_text(path,
             std::string(two_records) + "3 12 22\n x 0 0.5 3 1 1 0\n4 1 1 1 0 0 0.5 4 1 1 0\n");
  const run_result res = run_on(path, fixed_u({0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(res.error, path + ":4: cannot read \"x\" as a real");
  ASSERT_EQ(res.sink.lines.size(), 2u);
  EXPECT_EQ(res.sink.lines[1].substr(0, 7), "      2");
  EXPECT_EQ(std::count(res.console.begin(), res.console.end(), '\n'), 2);
}

// The input ends inside record 3: the two complete records are written,
// then the run fails naming the line.
TEST(SpindiceRun, RecordCutByTheEndOfTheFile) {
  temp_dir dir;
  const std::string path = dir / "in.ort";
  write_text(path, std::string(two_records) + "3 12 22 32 0\n\n");
  const run_result res = run_on(path, fixed_u({0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(res.error, path + ": file ends after line 4 inside a record (5 of 11 values read)");
  ASSERT_EQ(res.sink.lines.size(), 2u);
}

// One u per record, in order, with no draw for a record that is not there.
TEST(SpindiceRun, OneNumberPerRecord) {
  temp_dir dir;
  write_text(dir / "in.ort", two_records);
  int calls = 0;
  const run_result res = run_on(dir / "in.ort", [&calls] {
    ++calls;
    return calls == 1 ? 0.0f : 0.99999994f;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(res.console.substr(0, 3), " 1 ");
  EXPECT_NE(res.console.find("\n 60 "), std::string::npos);
}

}  // namespace
}  // namespace vell
