// Bad input to the whole spindice run: per row the exit status, the message and the directory left.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "randomise/spindice_cli.hpp"
#include "shared/program_entry.hpp"
#include "support/bad_input_table.hpp"
#include "support/dir_snapshot.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

using test::dir_snapshot;
using test::temp_dir;
using test::write_text;
namespace fs = std::filesystem;

// Three records whose values all fit the fixed form: each is written as 98
// characters and a line end.
const std::array<std::string, 3> good = {
    "1 10 20 30 0.5 -0.5 0.9 7 1.5 1.6 45",
    "2 20 30 40 1 2 0.8 8 1.5 1.6 45",
    "3 30 40 50 1 2 0.7 9 1.5 1.6 45",
};
constexpr std::size_t line_bytes = 99;

// The records' lines up to `count`, each with its line end.
std::string first(std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += good[i] + '\n';
  return s;
}

// Record `record` (1-based) of the three with its value `field` (0-based) replaced.
std::string with_value(std::size_t record, std::size_t field, const std::string& value) {
  std::string s;
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::istringstream words(good[i]);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (i + 1 == record) w[field] = value;
    for (std::size_t j = 0; j < w.size(); ++j) s += (j ? " " : "") + w[j];
    s += '\n';
  }
  return s;
}

const std::string old_output = std::string(500, 'x') + "\n";  // longer than any new output

// Every file any row needs, `bad` holding the row's own input; each row runs
// in a directory of its own made like this.
void set_up(const fs::path& dir, const std::string& bad) {
  const std::string d = dir.string() + '/';
  write_text(d + "in.ort", first(3));
  write_text(d + "one.ort", first(1));
  write_text(d + "two.ort", first(2));
  write_text(d + "old.ort", old_output);
  if (!bad.empty()) write_text(d + "bad.ort", bad);
  fs::create_directory(dir / "d");
  fs::create_directory(dir / "d.ort");
  test::device_link(d + "full", test::device_kind::full);
  // Readable by root only.
  write_text(d + "locked.ort", first(3));
  fs::permissions(dir / "locked.ort", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

struct row {
  std::string command;  // the two names, blank-separated
  std::string bad;      // what bad.ort holds
  int status;
  // Pieces the one error line holds, the first at its head (the file, with
  // the line for a record's fault); empty for a run that must print no error.
  std::vector<std::string> message;
  // What the directory holds afterwards: when given, what this command leaves
  // in a directory set up alike; otherwise the state before the run.
  std::string same_as{};
  std::function<void(dir_snapshot&)> edit{};  // then applied to that state
  bool as_nobody = false;
};

// Width and first column of each field in the fixed form.
constexpr std::array<std::size_t, 11> widths = {7, 10, 10, 10, 9, 9, 9, 7, 9, 9, 9};
std::size_t column_of(std::size_t field) {
  std::size_t c = 0;
  for (std::size_t f = 0; f < field; ++f) c += widths[f];
  return c;
}

const std::array<std::string, 11> field_names = {"particle_no", "theta",    "phi",        "psi",
                                                 "shift_x",     "shift_y",  "cc",         "aux_no",
                                                 "defocus1",    "defocus2", "astig_angle"};

struct special {
  std::string read;     // as the input spells it
  std::string message;  // as a message shows it
  std::string written;  // right-aligned in a field of 9
};
const std::array<special, 3> specials = {
    {{"NaN", "nan", "      NaN"}, {"inf", "inf", " Infinity"}, {"-Infinity", "-inf", "     -Inf"}}};

std::vector<row> table() {
  std::vector<row> rows = {
      // Inputs that cannot be read: refused before the output is opened.
      {"@d.ort @out.ort", "", exit_failed, {"@d.ort: is a directory, not an orientation file"}},
      {"@d.ort @old.ort", "", exit_failed, {"@d.ort: is a directory"}},
      {"@locked.ort @out.ort",
       "",
       exit_failed,
       {"@locked.ort: cannot open for reading: Permission denied"},
       "",
       nullptr,
       true},
      // The unprivileged child reads the other input and fails at the output.
      {"@in.ort @d",
       "",
       exit_failed,
       {"@d: cannot open for writing: Is a directory"},
       "",
       nullptr,
       true},
      // Outputs that cannot be written.
      {"@in.ort @d", "", exit_failed, {"@d: cannot open for writing: Is a directory"}},
      {"@in.ort @none/out.ort",
       "",
       exit_failed,
       {"@none/out.ort: cannot open for writing: No such file or directory"}},
      {"@in.ort @full", "", exit_failed, {"@full: write failed: No space left on device"}},
      // The end of the file inside record 1: an older output stays as it was.
      {"@bad.ort @old.ort",
       "1 10 20\n",
       exit_failed,
       {"@bad.ort: file ends after line 1 inside a record (3 of 11 values read)"}},
      // Angles too large for single precision make no rotation; the record
      // before stays written.
      {"@bad.ort @out.ort",
       with_value(2, 1, "2e38"),
       exit_failed,
       {"@bad.ort:2: record 2: the angles 2e+38, 30, 40 are too large"},
       "@one.ort @out.ort"},
      {"@bad.ort @out.ort",
       with_value(2, 3, "-1.5e38"),
       exit_failed,
       {"@bad.ort:2: record 2: the angles 20, 30, -1.5e+38 are too large"},
       "@one.ort @out.ort"},
      // A record over two lines is reported at its last line.
      {"@bad.ort @out.ort",
       first(1) + "2 20\nnan 40 1 2 0.8 8 1.5 1.6 45\n",
       exit_failed,
       {"@bad.ort:3: record 2: phi is not a finite number (nan)"},
       "@one.ort @out.ort"},
  };

  for (const special& v : specials) {
    // An angle that is not finite: refused at its record, the records before
    // it written, an older output unchanged when it is the first.
    for (std::size_t field = 1; field <= 3; ++field) {
      const std::string why = ": " + field_names[field] + " is not a finite number (" + v.message;
      rows.push_back({"@bad.ort @out.ort",
                      with_value(3, field, v.read),
                      exit_failed,
                      {"@bad.ort:3: record 3" + why},
                      "@two.ort @out.ort"});
      rows.push_back({"@bad.ort @old.ort",
                      with_value(1, field, v.read),
                      exit_failed,
                      {"@bad.ort:1: record 1" + why}});
    }
    // The integer fields cannot hold one.
    for (std::size_t field : {0u, 7u}) {
      rows.push_back({"@bad.ort @out.ort",
                      with_value(2, field, v.read),
                      exit_failed,
                      {"@bad.ort:2: cannot read \"" + v.read + "\" as an integer"},
                      "@one.ort @out.ort"});
    }
    // The fields passed through keep it: the line is the one a finite value
    // would give, with the field spelled so that it reads back.
    for (std::size_t field : {4u, 5u, 6u, 8u, 9u, 10u}) {
      rows.push_back({"@bad.ort @out.ort",
                      with_value(2, field, v.read),
                      exit_done,
                      {},
                      "@in.ort @out.ort",
                      [field, v](dir_snapshot& s) {
                        std::string& text = s["out.ort"];
                        text.replace(5 + line_bytes + column_of(field), 9, v.written);
                      }});
    }
  }
  return rows;
}

TEST(SpindiceBadInput, Table) {
  // The same tick for every run, so that equal inputs give equal records.
  const test::program_run spindice = [](std::span<const std::string> args, std::ostream& out,
                                        std::ostream& err) {
    return spindice_main(args, out, err, 1234u);
  };
  test::check_table<row>("spindice", spindice, table(),
                         [](const fs::path& dir, const row& r) { set_up(dir, r.bad); });
}

}  // namespace
}  // namespace vell
