// Output files: what each mode leaves on the file system after success, refusal and failure midway.
#include "shared/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "support/child_run.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::temp_dir;
using test::write_text;

// old_text is longer than new_text, so an in-place overwrite without truncation would leave a
// stale tail that the replacement rows would see.
const std::string old_text = "old contents, longer than the new ones";
const std::string new_text = "new contents";

// Where a run stopped: "open" (construction), "write", "commit", or "done".
struct outcome {
  // attempt() advances this before each step, so after an exception it names the step that threw;
  // "done" means every step returned.
  std::string stage;
  std::string message;  // the error's text, empty when done
};

// How a row is run. The unprivileged and size-limited runs need a child
// process of their own: the test itself runs as root, who may write anything.
enum class runner { in_process, as_nobody, size_limit };

// Each row runs once in every output mode. setup builds the starting state, stage and cause judge
// the outcome, and check inspects the directory afterwards with the mode in hand, because records
// mode ends differently in several rows.
struct row {
  const char* name;
  // Makes the starting state in `dir`; returns the output name relative to it.
  std::function<std::string(const fs::path& dir)> setup;
  runner how = runner::in_process;
  bool commit = true;  // false: the object goes without commit()
  bool write = true;   // false: nothing is written
  std::string stage;   // expected end
  // The message must start with the full output path followed by ": " and contain this text
  // somewhere after it.
  std::string cause;   // expected in the message (which starts with the name)
  std::function<void(const fs::path& dir, output_mode mode)> check;
};

// Gives SCOPED_TRACE a readable mode name; the final return runs only for a value outside the
// three enumerators.
std::string mode_name(output_mode m) {
  switch (m) {
    case output_mode::complete_only:
      return "complete_only";
    case output_mode::open_now:
      return "open_now";
    case output_mode::records:
      return "records";
  }
  return "?";
}

outcome attempt(const std::string& name, output_mode mode, const row& r) {
  // The stage starts at "open", so an exception from the constructor is reported as an open
  // failure.
  outcome o{"open", ""};
  try {
    output_file f(name, mode);
    o.stage = "write";
    if (r.write) {
      // Two pieces, so that a records-mode file is cut only once.
      f.write_exact(new_text.data(), 4);
      f.write_exact(new_text.data() + 4, new_text.size() - 4);
    }
    o.stage = "commit";
    // With commit false, the object is destroyed at the end of the try block uncommitted, which is
    // how the abandoned rows are made.
    if (r.commit) f.commit();
    o.stage = "done";
  } catch (const error& e) {
    // Only vell::error is caught, so any other exception escapes and fails the whole test.
    o.message = e.what();
  }
  return o;
}

// Runs attempt() in a child with the row's restriction.
outcome attempt_in_child(const std::string& name, output_mode mode, const row& r) {
  // The first lambda applies the restriction and returns false if it cannot. The second runs
  // attempt() and sends back stage and message, which this function receives in c.err.
  const test::child_outcome c = test::run_in_child(
      [&] {
        // Privileges are dropped only when running as root. A failed switch stops the child
        // instead of letting the row run unrestricted.
        if (r.how == runner::as_nobody && ::geteuid() == 0 && !test::become_nobody()) {
          return false;
        }
        if (r.how == runner::size_limit) {
          // Writes past 8 bytes fail with EFBIG instead of killing the child.
          ::signal(SIGXFSZ, SIG_IGN);
          // Soft and hard limits are both 8 bytes, so the child cannot raise its own limit again.
          const rlimit lim{8, 8};
          if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
        }
        return true;
      },
      [&](std::string& text) {
        const outcome o = attempt(name, mode, r);
        // A stage is one word with no newline, so the first newline in the reply separates it from
        // the message, which may itself contain newlines.
        text = o.stage + '\n' + o.message;
        return 0;
      });
  // A child that did not run reports the stage "child failed", which matches no row's expected
  // stage, and its error text becomes the message shown.
  if (!c.ran) return {"child failed", c.err};
  const std::size_t nl = c.err.find('\n');
  return {c.err.substr(0, nl), c.err.substr(nl + 1)};
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits. A failed stat gives 0,
// which no row expects.
mode_t mode_bits(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every name under `dir`, links not followed: a temporary file left behind shows here.
std::vector<std::string> names_under(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(e.path().lexically_relative(dir).string());
  }
  // Sorted so that comparisons against the name lists in the rows, which are written in sorted
  // order, do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

using names = std::vector<std::string>;

// The link and what it points to are as made; nothing else appeared beside them.
void expect_device_link(const fs::path& link) {
  // A failed ASSERT here returns only from this helper; the calling check goes on.
  ASSERT_TRUE(fs::is_symlink(link));
  const fs::path node = fs::read_symlink(link);
  EXPECT_TRUE(test::is_char_device(node.string()));
  // The directory must hold just the link and a name equal to the target's file name, so a
  // temporary left beside the link, or the link replaced by a regular file, fails here.
  EXPECT_EQ(names_under(link.parent_path()),
            (names{link.filename().string(), node.filename().string()}));
}

// Writes old_text under the name and sets its permission bits, 0644 unless given. It returns the
// name so a setup lambda can return it directly.
std::string existing(const fs::path& dir, const std::string& name, mode_t bits = 0644) {
  write_text((dir / name).string(), old_text);
  fs::permissions(dir / name, static_cast<fs::perms>(bits));
  return name;
}

// New files get 0666 less this; 002 tells that apart from a fixed 0644 or 0600.
constexpr mode_t test_umask = 002;

const std::vector<row>& rows() {
  // Built once on first use and shared by every mode's run of every row.
  static const std::vector<row> table = {
      {"new file: 0666 less the umask", [](const fs::path&) { return std::string("out"); },
       runner::in_process, true, true, "done", "",
       [](const fs::path& dir, output_mode) {
         EXPECT_EQ(read_text((dir / "out").string()), new_text);
         // With the fixture's umask of 002, a new file is expected with mode 0664.
         EXPECT_EQ(mode_bits(dir / "out"), 0666 & ~test_umask);
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
      {"existing longer file: replaced with no stale tail",
       [](const fs::path& dir) { return existing(dir, "out"); }, runner::in_process, true, true,
       "done", "",
       [](const fs::path& dir, output_mode) {
         EXPECT_EQ(read_text((dir / "out").string()), new_text);
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
      {"permission bits 0640 kept", [](const fs::path& dir) { return existing(dir, "out", 0640); },
       runner::in_process, true, true, "done", "",
       [](const fs::path& dir, output_mode) {
         EXPECT_EQ(read_text((dir / "out").string()), new_text);
         // The existing file's 0640 must carry over, so a replacing mode has to give the new file
         // the old mode.
         EXPECT_EQ(mode_bits(dir / "out"), 0640u);
       }},
      {"link stays a link, its target holds the result",
       [](const fs::path& dir) {
         fs::create_directory(dir / "maps");
         existing(dir, "maps/real.map");
         fs::create_symlink("maps/real.map", dir / "link.map");
         return std::string("link.map");
       },
       runner::in_process, true, true, "done", "",
       [](const fs::path& dir, output_mode) {
         EXPECT_TRUE(fs::is_symlink(dir / "link.map"));
         // The link keeps its relative target text exactly as created.
         EXPECT_EQ(fs::read_symlink(dir / "link.map"), "maps/real.map");
         EXPECT_EQ(read_text((dir / "maps/real.map").string()), new_text);
         // Listing both directories shows that no temporary file was left next to the link or next
         // to its target.
         EXPECT_EQ(names_under(dir), (names{"link.map", "maps", "maps/real.map"}));
       }},
      {"dangling link: its target is created",
       [](const fs::path& dir) {
         fs::create_directory(dir / "maps");
         fs::create_symlink("maps/new.map", dir / "link.map");
         return std::string("link.map");
       },
       runner::in_process, true, true, "done", "",
       [](const fs::path& dir, output_mode) {
         EXPECT_TRUE(fs::is_symlink(dir / "link.map"));
         EXPECT_EQ(read_text((dir / "maps/new.map").string()), new_text);
         EXPECT_EQ(names_under(dir), (names{"link.map", "maps", "maps/new.map"}));
       }},
      {"hard-linked names: replacement serves the named one only",
       [](const fs::path& dir) {
         existing(dir, "out");
         fs::create_hard_link(dir / "out", dir / "other");
         return std::string("out");
       },
       runner::in_process, true, true, "done", "",
       [](const fs::path& dir, output_mode mode) {
         EXPECT_EQ(read_text((dir / "out").string()), new_text);
         // A replaced file is a new one: the other name keeps the old
         // contents. Records are written into the file itself, which both
         // names share.
         const std::string other = mode == output_mode::records ? new_text : old_text;
         EXPECT_EQ(read_text((dir / "other").string()), other);
         EXPECT_EQ(names_under(dir), (names{"other", "out"}));
       }},
      {"link to a sink device: written, the device stays",
       [](const fs::path& dir) {
         test::device_link((dir / "null").string(), test::device_kind::sink);
         return std::string("null");
       },
       runner::in_process, true, true, "done", "",
       [](const fs::path& dir, output_mode) { expect_device_link(dir / "null"); }},
      {"link to a full device: the write error names the file, the device stays",
       [](const fs::path& dir) {
         test::device_link((dir / "full").string(), test::device_kind::full);
         return std::string("full");
       },
       runner::in_process, true, true, "write", "write failed: No space left on device",
       [](const fs::path& dir, output_mode) { expect_device_link(dir / "full"); }},
      {"a directory fails at open",
       [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         return std::string("sub");
       },
       runner::in_process, true, true, "open", "cannot open for writing: Is a directory",
       [](const fs::path& dir, output_mode) {
         EXPECT_TRUE(fs::is_directory(dir / "sub"));
         EXPECT_EQ(names_under(dir), names{"sub"});
       }},
      {"a missing directory fails at open",
       [](const fs::path&) { return std::string("nodir/out"); }, runner::in_process, true, true,
       "open", "No such file or directory",
       [](const fs::path& dir, output_mode) { EXPECT_EQ(names_under(dir), names{}); }},
      {"a file the user may not write is refused and unchanged",
       [](const fs::path& dir) { return existing(dir, "out", 0444); }, runner::as_nobody, true,
       true, "open", "cannot open for writing: Permission denied",
       [](const fs::path& dir, output_mode) {
         EXPECT_EQ(read_text((dir / "out").string()), old_text);
         EXPECT_EQ(mode_bits(dir / "out"), 0444u);
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
      {"a failure midway leaves the old file and no temporary",
       [](const fs::path& dir) { return existing(dir, "out"); }, runner::size_limit, true, true,
       "write", "write failed: File too large",
       [](const fs::path& dir, output_mode mode) {
         // What was written before the failure stays in a records-mode file.
         const std::string want = mode == output_mode::records ? new_text.substr(0, 8) : old_text;
         EXPECT_EQ(read_text((dir / "out").string()), want);
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
      {"abandoned after writing: the old file stays, no temporary",
       [](const fs::path& dir) { return existing(dir, "out"); }, runner::in_process, false, true,
       "done", "",
       [](const fs::path& dir, output_mode mode) {
         const std::string want = mode == output_mode::records ? new_text : old_text;
         EXPECT_EQ(read_text((dir / "out").string()), want);
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
      {"ending before the first write leaves an existing file unchanged",
       [](const fs::path& dir) { return existing(dir, "out"); }, runner::in_process, false, false,
       "done", "",
       [](const fs::path& dir, output_mode) {
         EXPECT_EQ(read_text((dir / "out").string()), old_text);
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
      {"ending before the first write: a new output exists empty unless complete_only",
       [](const fs::path&) { return std::string("out"); }, runner::in_process, false, false, "done",
       "",
       [](const fs::path& dir, output_mode mode) {
         // Under complete_only, nothing appears before commit. The other modes create the name at
         // construction: empty, with mode 0664.
         if (mode == output_mode::complete_only) {
           EXPECT_EQ(names_under(dir), names{});
         } else {
           EXPECT_EQ(names_under(dir), names{"out"});
           EXPECT_EQ(fs::file_size(dir / "out"), 0u);
           EXPECT_EQ(mode_bits(dir / "out"), 0666 & ~test_umask);
         }
       }},
      {"a completed run that wrote nothing",
       [](const fs::path& dir) { return existing(dir, "out"); }, runner::in_process, true, false,
       "done", "",
       [](const fs::path& dir, output_mode mode) {
         // Every mode ends with exactly what the run wrote: an empty input
         // to the randomiser empties an older, longer output too.
         static_cast<void>(mode);
         EXPECT_EQ(read_text((dir / "out").string()), "");
         EXPECT_EQ(names_under(dir), names{"out"});
       }},
  };
  return table;
}

struct OutputFile : ::testing::Test {
  // The member initialiser sets umask 002 before each test body and keeps the previous mask for
  // the destructor to restore, so the expected 0664 does not depend on the caller's umask.
  mode_t saved_umask = ::umask(test_umask);
  ~OutputFile() override { ::umask(saved_umask); }
};

TEST_F(OutputFile, EveryRowInEveryMode) {
  for (const row& r : rows()) {
    for (output_mode mode :
         {output_mode::complete_only, output_mode::open_now, output_mode::records}) {
      SCOPED_TRACE(std::string(r.name) + " / " + mode_name(mode));
      // A fresh directory for each row and mode keeps one run's leftovers out of the next run's
      // names_under check.
      temp_dir dir;
      // name is the full path inside the temporary directory, and error messages are expected to
      // begin with exactly this string.
      const std::string name = (dir.path / r.setup(dir.path)).string();
      const outcome o =
          r.how == runner::in_process ? attempt(name, mode, r) : attempt_in_child(name, mode, r);
      EXPECT_EQ(o.stage, r.stage) << o.message;
      if (r.cause.empty()) {
        EXPECT_EQ(o.message, "");
      } else {
        // rfind with position 0 looks for a match only at the start, so this is a prefix test.
        EXPECT_EQ(o.message.rfind(name + ": ", 0), 0u) << o.message;
        EXPECT_NE(o.message.find(r.cause), std::string::npos) << o.message;
      }
      r.check(dir.path, mode);
    }
  }
}

// A FIFO with a reader gets the bytes through its descriptor and stays a FIFO.
TEST_F(OutputFile, FifoIsWrittenDirectly) {
  for (output_mode mode :
       {output_mode::complete_only, output_mode::open_now, output_mode::records}) {
    SCOPED_TRACE(mode_name(mode));
    temp_dir dir;
    const std::string name = dir / "pipe";
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    // The read end is opened without blocking, before any writer exists. Its presence lets the
    // later open for writing find a reader instead of blocking or failing.
    const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
      output_file f(name, mode);
      f.write_exact(new_text.data(), new_text.size());
      f.commit();
    }
    char buf[64];
    // One read of up to 64 bytes collects the 12 bytes left in the pipe. A failed read returns -1,
    // which yields an empty string, so the comparison fails instead of building a string with a
    // negative length.
    const ssize_t got = ::read(reader, buf, sizeof buf);
    ::close(reader);
    EXPECT_EQ(std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0), new_text);
    struct stat st;
    // lstat does not follow links, so this checks that the name itself is still a FIFO.
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_under(dir.path), names{"pipe"});
  }
}

// The same name opened twice: input and output of the map tool may be one file.
TEST_F(OutputFile, InputReadWhileItsReplacementIsWritten) {
  temp_dir dir;
  const std::string name = dir / existing(dir.path, "map");
  output_file f(name, output_mode::open_now);
  // In open_now mode, the old contents stay readable under the name after opening and after
  // writing. The new contents appear only at commit.
  EXPECT_EQ(read_text(name), old_text);
  f.write_exact(new_text.data(), new_text.size());
  EXPECT_EQ(read_text(name), old_text);
  f.commit();
  EXPECT_EQ(read_text(name), new_text);
}

TEST_F(OutputFile, NumbersAreLittleEndian) {
  temp_dir dir;
  const std::string name = dir / "out";
  output_file f(name, output_mode::complete_only);
  // -2 gives bytes fe ff ff ff. 1.0f is 0x3F800000, giving 00 00 80 3f. -0.5f is 0xBF000000,
  // giving 00 00 00 bf. That is 12 bytes, and the explicit length keeps the embedded zero bytes in
  // the string.
  write_int32(f, -2);
  const float v[2] = {1.0f, -0.5f};
  f.write_floats(v, 2);
  f.commit();
  EXPECT_EQ(read_text(name), std::string("\xfe\xff\xff\xff\x00\x00\x80\x3f\x00\x00\x00\xbf", 12));
  // path() still returns the name after commit.
  EXPECT_EQ(f.path(), name);
}

TEST_F(OutputFile, EmptyNameIsRefused) {
  try {
    output_file f("", output_mode::open_now);
    FAIL() << "an empty name was opened";
  } catch (const error& e) {
    // An empty name is reported with a placeholder in its place, keeping the usual "name: cause"
    // form.
    EXPECT_STREQ(e.what(), "(empty file name): cannot open for writing: the name is empty");
  }
}

}  // namespace
}  // namespace vell
