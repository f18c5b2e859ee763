// The runner of a program's bad-input table: each row in a directory of its own, then its status,
// its one error line and the whole directory afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/program_entry.hpp"
#include "support/child_run.hpp"
#include "support/dir_snapshot.hpp"
#include "support/test_files.hpp"

namespace vell::test {

// A program's whole run as the tables call it: arguments, console, errors; the status.
using program_run = std::function<int(std::span<const std::string>, std::ostream&, std::ostream&)>;

// "@" stands for the row's directory and a slash.
inline std::string placed(const std::string& text, const fs::path& dir) {
  std::string s;
  for (char c : text) {
    if (c == '@') {
      s += dir.string() + '/';
    } else {
      s += c;
    }
  }
  return s;
}

struct table_outcome {
  int status = -1;
  std::string err;
};

// The blank-separated command, placed in `dir`, run in this process or by an
// unprivileged child.
inline table_outcome run_command(const program_run& program, const std::string& command,
                                 const fs::path& dir, bool as_nobody) {
  std::istringstream words(placed(command, dir));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  auto body = [&](std::string& err_text) {
    std::ostringstream out, err;
    const int status = program(args, out, err);
    err_text = err.str();
    return status;
  };
  table_outcome o;
  if (as_nobody) {
    const child_outcome c = run_as_nobody(body);
    EXPECT_TRUE(c.ran) << "the unprivileged child did not report: " << c.err;
    o.status = c.status;
    o.err = c.err;
  } else {
    o.status = body(o.err);
  }
  return o;
}

// Every row runs in a fresh directory that `set_up` fills. A row holds
// `command`, the expected `status`, the `message` pieces of its one error
// line (the first at its head, after "<name>: "; none for a run that must
// print no error), `same_as` (a command whose run in a directory set up alike
// gives the expected state; empty: the state before the run), `edit` (then
// applied to that state) and `as_nobody`.
template <class Row>
void check_table(std::string_view name, const program_run& program, const std::vector<Row>& rows,
                 const std::function<void(const fs::path&, const Row&)>& set_up) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::string trace = "row " + std::to_string(i) + ": " + std::string(name) + " " + r.command;
    if constexpr (requires { r.bad; }) trace += "\n" + r.bad;
    SCOPED_TRACE(trace);
    temp_dir dir(std::to_string(i));
    set_up(dir.path, r);
    dir_snapshot want = snapshot_of(dir.path);
    if (!r.same_as.empty()) {
      temp_dir ref(std::to_string(i) + "_ref");
      set_up(ref.path, r);
      const table_outcome o = run_command(program, r.same_as, ref.path, false);
      ASSERT_EQ(o.status, exit_done) << r.same_as << ": " << o.err;
      want = snapshot_of(ref.path);
    }
    if (r.edit) r.edit(want);

    const table_outcome o = run_command(program, r.command, dir.path, r.as_nobody);
    EXPECT_EQ(o.status, r.status) << o.err;
    if (r.message.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.err.rfind(std::string(name) + ": " + placed(r.message[0], dir.path), 0), 0u)
          << o.err;
      for (const std::string& piece : r.message) {
        EXPECT_NE(o.err.find(placed(piece, dir.path)), std::string::npos) << o.err;
      }
      EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    }
    expect_same_state(snapshot_of(dir.path), want);
  }
}

}  // namespace vell::test
