// quorvex on bad input: for each kind of fault the exit status, the message and the directory
// after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/partial_volume_file.hpp"
#include "reconstruct/quorvex_cli.hpp"
#include "shared/map_header.hpp"
#include "shared/program_entry.hpp"
#include "support/child_run.hpp"
#include "support/partial_volume_path.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::lines;
using test::read_text;
using test::write_text;

// The fixture: an 8 x 8 stack of 4 images, its orientation file (every
// record selected by default: equal scores, no shift, one CTF group), a
// second orientation file with the same angles, and two partial volume files
// of image edge 8 with maxFR 2.
constexpr std::int32_t edge = 8;
constexpr std::int32_t image_count = 4;
constexpr std::int32_t part_maxFR = 2;

// One 32-bit little-endian word into a byte string.
void put_word(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>(v >> (8 * b));
}

// A stack header with the given nx (also ny) and nz, then `pixels`.
std::string stack_bytes(std::int32_t nx, std::int32_t nz, const std::vector<float>& pixels) {
  std::string bytes(1024 + 4 * pixels.size(), '\0');
  put_word(bytes, 0, static_cast<std::uint32_t>(nx));
  put_word(bytes, 4, static_cast<std::uint32_t>(nx));
  put_word(bytes, 8, static_cast<std::uint32_t>(nz));
  if (!pixels.empty()) std::memcpy(bytes.data() + 1024, pixels.data(), 4 * pixels.size());
  return bytes;
}

// Varied, finite pixels: a map made from them shows a non-finite value at once.
std::vector<float> fixture_pixels() {
  std::vector<float> v(static_cast<std::size_t>(edge) * edge * image_count);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37f * static_cast<float>(i)) + 0.2f;
  return v;
}

// Record i (1-based) of the fixture's orientation file as its 11 tokens.
std::vector<std::string> record_tokens(int i) {
  const std::string k = std::to_string(i);
  std::istringstream line(k + " " + std::to_string(10 + i) + " " + std::to_string(20 + i) + " " +
                          std::to_string(30 + i) + " 0 0 0.5 " + k + " 1.5 1.6 10");
  std::vector<std::string> tokens;
  for (std::string t; line >> t;) tokens.push_back(t);
  return tokens;
}

std::string join(const std::vector<std::string>& tokens) {
  std::string s;
  for (const std::string& t : tokens) s += (s.empty() ? "" : " ") + t;
  return s;
}

// One token of the orientation file replaced: `column` (1-based) of `record`.
struct token_edit {
  int record;
  int column;
  std::string token;
};

// The fixture's orientation file with the edits made.
std::string orientation_text(const std::vector<token_edit>& edits = {}) {
  std::vector<std::string> ls;
  for (int i = 1; i <= image_count; ++i) {
    std::vector<std::string> t = record_tokens(i);
    for (const token_edit& e : edits) {
      if (e.record == i) t[static_cast<std::size_t>(e.column - 1)] = e.token;
    }
    ls.push_back(join(t));
  }
  return lines(ls);
}

// A partial volume file with finite sums whose header says image edge `n`
// (word ny, which the merge reads) and whose length follows `maxFR`; the
// value at `poison_at`, when given, is `poison`.
void write_partial(const std::string& path, std::int32_t n = edge, std::int32_t maxFR = part_maxFR,
                   std::size_t poison_at = SIZE_MAX, float poison = 0) {
  const auto N3 = static_cast<std::size_t>(partial_grid_edge(maxFR));
  std::vector<cfloat> fourier(N3 * N3 * N3, cfloat{0.25f, -0.5f});
  std::vector<float> weight(fourier.size(), 1.0f);
  // `poison_at` counts the values in file order: Fourier pairs, then weights.
  if (poison_at < 2 * fourier.size()) {
    (poison_at % 2 == 0 ? fourier[poison_at / 2].re : fourier[poison_at / 2].im) = poison;
  } else if (poison_at < 3 * fourier.size()) {
    weight[poison_at - 2 * fourier.size()] = poison;
  }
  map_header h;
  reset_map_header(h, n, 2.0f);
  test::write_partial_volume(path, h, maxFR, fourier.data(), weight.data());
}

// A partial volume file of `bytes` bytes whose header holds ny = `n` and then `maxFR`.
void write_partial_head(const std::string& path, std::int32_t n, std::int32_t maxFR,
                        std::size_t bytes) {
  std::string b(bytes, '\0');
  put_word(b, 0, static_cast<std::uint32_t>(n));
  put_word(b, 4, static_cast<std::uint32_t>(n));
  put_word(b, 8, static_cast<std::uint32_t>(n));
  if (bytes >= 1028) put_word(b, 1024, static_cast<std::uint32_t>(maxFR));
  write_text(path, b);
}

// A file's contents in short: its length and a 64-bit FNV-1a hash of its bytes.
std::string contents_digest(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037u;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  std::ostringstream s;
  s << bytes.size() << " bytes, hash " << std::hex << h;
  return s.str();
}

// Everything under `dir`, links not followed: each name with its kind,
// permission bits and contents (a file's digest, a link's target, a device's
// numbers). A temporary file left behind, a replaced link or device, or a
// changed byte shows here.
using dir_state = std::map<std::string, std::string>;

dir_state snapshot(const fs::path& dir) {
  dir_state state;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) {
      state[name] = "cannot examine";
      continue;
    }
    std::string what = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "link to " + fs::read_symlink(e.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      what += "directory";
    } else if (S_ISCHR(st.st_mode)) {
      what += "character device " + std::to_string(st.st_rdev);
    } else if (S_ISREG(st.st_mode)) {
      what += "file of " + contents_digest(read_text(e.path().string()));
    } else {
      what += "other";
    }
    state[name] = what;
  }
  return state;
}

// The fixture in a directory of its own; `@` in an argument stands for the
// directory (with its slash).
struct fixture {
  test::temp_dir dir;
  explicit fixture(const std::string& tag) : dir(tag) {
    write_text(dir / "stack.mrc", stack_bytes(edge, image_count, fixture_pixels()));
    write_text(dir / "ort.txt", orientation_text());
    write_text(dir / "ort2.txt", orientation_text());
    write_partial(dir / "a.tnf");
    write_partial(dir / "b.tnf");
    // Readable by the unprivileged user of the unreadable-input rows, whatever the umask.
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    for (const char* name : {"stack.mrc", "ort.txt", "ort2.txt", "a.tnf", "b.tnf"}) {
      fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
    }
  }
  std::string operator/(const std::string& name) const { return dir / name; }
  std::string resolve(const std::string& arg) const {
    std::string s;
    for (char c : arg) s += c == '@' ? dir.path.string() + "/" : std::string(1, c);
    return s;
  }
  // The stack with one pixel (0-based x, y of 1-based image) set to `v`.
  void pixel(std::int32_t image, std::int32_t x, std::int32_t y, float v) const {
    std::vector<float> p = fixture_pixels();
    p[static_cast<std::size_t>((image - 1) * edge * edge + y * edge + x)] = v;
    write_text(dir / "stack.mrc", stack_bytes(edge, image_count, p));
  }
};

enum class runner { in_process, as_nobody };

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

run_result run_in_process(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = quorvex_main(args, out, err);
  return {status, out.str(), err.str()};
}

// Root reads every file, so an unreadable input needs another user: the run
// goes to a child that becomes `nobody`, and its status and error text come
// back through a pipe.
run_result run_as_nobody(const std::vector<std::string>& args) {
  const test::child_outcome c = test::run_as_nobody([&](std::string& err) {
    const run_result r = run_in_process(args);
    err = r.err;
    return r.status;
  });
  if (!c.ran) return {-1, "", "the child did not report: " + c.err};
  return {c.status, "", c.err};
}

// What a completed run leaves: exactly one new file, the output, of the
// expected length, with finite values after its header.
void expect_output_added(const dir_state& before, const dir_state& after, const fs::path& dir,
                         const std::string& name, std::size_t bytes, std::size_t floats_from) {
  dir_state expected = before;
  expected.erase(name);
  dir_state got = after;
  EXPECT_EQ(got.erase(name), 1u) << "no output " << name;
  EXPECT_EQ(got, expected) << "only the output may change";
  const std::string text = read_text((dir / name).string());
  ASSERT_EQ(text.size(), bytes);
  for (std::size_t at = floats_from; at + 4 <= text.size(); at += 4) {
    float v;
    std::memcpy(&v, text.data() + at, 4);
    ASSERT_TRUE(std::isfinite(v)) << "value at byte " << at << " is " << v;
  }
}

constexpr std::size_t map_bytes = 1024 + 4 * edge * edge * edge;
constexpr std::size_t partial_bytes = 1028 + 12 * 8 * 8 * 8;  // N3 = 2 maxFR + 4 = 8

// What a row changes in the fixture before the run.
using setup_fn = std::function<void(const fixture&)>;

// One row of a table. `status` exit_failed: `message` must be in the one
// error line, and the directory must be as it was (no output created, no
// temporary file left, every input unchanged); when the output name did not
// exist, the row runs a second time with an older output there, which must
// stay byte for byte. exit_done: the output is written (of `bytes` bytes,
// finite after `floats_from`), nothing else changes, and `out_has` is in the
// console output.
struct row {
  std::string name;
  std::vector<std::string> args;
  setup_fn setup = nullptr;
  int status = exit_failed;
  std::string message;
  runner how = runner::in_process;
  std::string out_has;
  std::size_t bytes = map_bytes;
  std::size_t floats_from = 1024;
};

row refuse(std::string name, std::vector<std::string> args, setup_fn setup, std::string message,
           runner how = runner::in_process) {
  row r;
  r.name = std::move(name);
  r.args = std::move(args);
  r.setup = std::move(setup);
  r.message = std::move(message);
  r.how = how;
  return r;
}

row complete(std::string name, std::vector<std::string> args, setup_fn setup, std::string out_has,
             std::size_t bytes = map_bytes, std::size_t floats_from = 1024) {
  row r;
  r.name = std::move(name);
  r.args = std::move(args);
  r.setup = std::move(setup);
  r.status = exit_done;
  r.out_has = std::move(out_has);
  r.bytes = bytes;
  r.floats_from = floats_from;
  return r;
}

// The output argument: the first of a merge run, the third otherwise.
std::size_t output_index(const std::vector<std::string>& args) {
  return args.size() > 1 && args[1].rfind("merge=", 0) == 0 ? 0 : 2;
}

void run_row(const row& r, std::size_t index) {
  for (const bool older_output : {false, true}) {
    fixture f(std::to_string(index) + (older_output ? "b" : "a"));
    if (r.setup) r.setup(f);
    std::vector<std::string> args;
    for (const std::string& a : r.args) args.push_back(f.resolve(a));
    const std::string output = args[output_index(args)];
    if (older_output) {
      // Only for refusals whose output name is free and in a directory that exists.
      if (r.status != exit_failed || fs::exists(fs::symlink_status(output)) ||
          !fs::is_directory(fs::path(output).parent_path())) {
        return;
      }
      write_text(output, "an older output that a refused run must leave alone\n");
    }
    SCOPED_TRACE(r.name + (older_output ? " (an older output there)" : ""));
    const dir_state before = snapshot(f.dir.path);
    const run_result got = r.how == runner::as_nobody ? run_as_nobody(args) : run_in_process(args);
    const dir_state after = snapshot(f.dir.path);
    EXPECT_EQ(got.status, r.status) << got.out << got.err;
    if (r.status == exit_failed) {
      EXPECT_EQ(got.err.rfind("quorvex: ", 0), 0u) << got.err;
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << "one line: " << got.err;
      EXPECT_NE(got.err.find(r.message), std::string::npos)
          << "wanted: " << r.message << "\ngot: " << got.err;
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(got.err, "");
      EXPECT_NE(got.out.find(r.out_has), std::string::npos) << got.out;
      expect_output_added(before, after, f.dir.path,
                          fs::path(output).lexically_relative(f.dir.path).string(), r.bytes,
                          r.floats_from);
    }
  }
}

void run_table(const std::vector<row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) run_row(rows[i], i);
}

const std::vector<std::string> normal_args = {"@stack.mrc", "@ort.txt", "@out.map"};
const std::vector<std::string> partial_args = {"@stack.mrc", "@ort.txt", "@out.tnf", "reclargimg=y",
                                               "maxFR=2"};
const std::vector<std::string> merge_args = {"@out.map", "merge=y", "@a.tnf", "@b.tnf"};

std::vector<std::string> with_args(std::vector<std::string> args,
                                   const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> replace_arg(std::vector<std::string> args, std::size_t at,
                                     const std::string& arg) {
  args[at] = arg;
  return args;
}

void make_dir(const fixture& f) {
  fs::create_directory(f / "sub");
}

// `name` readable by its owner (root) alone.
setup_fn owner_only(const std::string& name) {
  return [name](const fixture& f) {
    fs::permissions(f / name, fs::perms::owner_all & ~fs::perms::owner_exec);
  };
}

// A stack whose header holds nx (and ny) and nz, followed by `pixels` values.
setup_fn stack_header(std::int32_t nx, std::int32_t nz, std::size_t pixels) {
  return [=](const fixture& f) {
    write_text(f / "stack.mrc", stack_bytes(nx, nz, std::vector<float>(pixels, 0.5f)));
  };
}

TEST(QuorvexBadInput, MissingUnreadableAndShortInputs) {
  const std::string big = std::to_string(std::numeric_limits<std::int32_t>::max());
  run_table({
      refuse("missing stack", replace_arg(normal_args, 0, "@none.mrc"), nullptr,
             "none.mrc: cannot open for reading: No such file or directory"),
      refuse("missing orientation file", replace_arg(normal_args, 1, "@none.txt"), nullptr,
             "none.txt: cannot open for reading: No such file or directory"),
      refuse("missing second orientation file", with_args(normal_args, {"ort2=@none.txt"}), nullptr,
             "none.txt: cannot open for reading: No such file or directory"),
      refuse("missing partial volume file", replace_arg(merge_args, 3, "@none.tnf"), nullptr,
             "none.tnf: cannot open for reading: No such file or directory"),
      refuse("stack is a directory", replace_arg(normal_args, 0, "@sub"), make_dir,
             "sub: read error in the 1024-byte map header: Is a directory"),
      refuse("orientation file is a directory", replace_arg(normal_args, 1, "@sub"), make_dir,
             "sub: read error after line 0: Is a directory"),
      refuse("second orientation file is a directory", with_args(normal_args, {"ort2=@sub"}),
             make_dir, "sub: read error after line 0: Is a directory"),
      refuse("partial volume file is a directory", replace_arg(merge_args, 2, "@sub"), make_dir,
             "sub: read error in the 1024-byte map header: Is a directory"),
      refuse("unreadable stack", normal_args, owner_only("stack.mrc"),
             "stack.mrc: cannot open for reading: Permission denied", runner::as_nobody),
      refuse("unreadable orientation file", normal_args, owner_only("ort.txt"),
             "ort.txt: cannot open for reading: Permission denied", runner::as_nobody),
      refuse("unreadable second orientation file", with_args(normal_args, {"ort2=@ort2.txt"}),
             owner_only("ort2.txt"), "ort2.txt: cannot open for reading: Permission denied",
             runner::as_nobody),
      refuse("unreadable partial volume file", merge_args, owner_only("b.tnf"),
             "b.tnf: cannot open for reading: Permission denied", runner::as_nobody),
      refuse(
          "stack one byte short", normal_args,
          [](const fixture& f) {
            std::string b = read_text(f / "stack.mrc");
            b.pop_back();
            write_text(f / "stack.mrc", b);
          },
          "stack.mrc: file holds 2047 bytes, too few for the 1024-byte header and nz = 4"),
      refuse(
          "stack shorter than its header", normal_args,
          [](const fixture& f) { write_text(f / "stack.mrc", std::string(1023, '\0')); },
          "stack.mrc: file ends inside the 1024-byte map header (wanted 1024 bytes, got 1023)"),
      refuse("stack with nx 0", normal_args, stack_header(0, 4, 256),
             "stack.mrc: image edge nx in the header is 0; at least 2 needed"),
      refuse("stack with nx negative", normal_args, stack_header(-8, 4, 256),
             "stack.mrc: image edge nx in the header is -8; at least 2 needed"),
      refuse("stack with nx 2^31-1 and a tiny file", normal_args, stack_header(2147483647, 4, 4),
             "stack.mrc: image edge nx in the header is " + big + "; at most 46340"),
      refuse("stack with nx 100000 and a tiny file", normal_args, stack_header(100000, 4, 4),
             "stack.mrc: image edge nx in the header is 100000; at most 46340"),
      refuse("stack with nz negative", normal_args, stack_header(8, -1, 256),
             "stack.mrc: image count nz in the header is negative: -1"),
      refuse("stack with nz 2^31-1 and a tiny file", normal_args, stack_header(8, 2147483647, 4),
             "too few for the 1024-byte header and nz = " + big),
      // No images, so the file is complete; the grids would take 1.2 petabytes.
      refuse(
          "stack with nx 46340 and no images", normal_args,
          [](const fixture& f) {
            write_text(f / "stack.mrc", stack_bytes(46340, 0, {}));
            write_text(f / "ort.txt", "");
          },
          "stack.mrc: image edge 46340 needs arrays of "),
      refuse(
          "stack with nx 46340 and no images, partial run",
          with_args(normal_args, {"reclargimg=y"}),
          [](const fixture& f) {
            write_text(f / "stack.mrc", stack_bytes(46340, 0, {}));
            write_text(f / "ort.txt", "");
          },
          "stack.mrc: image edge 46340 with reclargimg and maxFR 11585 needs arrays of"),
      refuse(
          "orientation file with a word for a number", normal_args,
          [](const fixture& f) {
            write_text(f / "ort.txt", orientation_text({{2, 3, "abc"}}));
          },
          "ort.txt:2: cannot read \"abc\" as a real"),
      refuse(
          "orientation file with a word for a particle number", normal_args,
          [](const fixture& f) {
            write_text(f / "ort.txt", orientation_text({{3, 1, "x3"}}));
          },
          "ort.txt:3: cannot read \"x3\" as an integer"),
      refuse(
          "orientation file ending inside a record", normal_args,
          [](const fixture& f) {
            std::string t = orientation_text();
            write_text(f / "ort.txt", t.substr(0, t.size() - 10));
          },
          "ort.txt: file ends after line 4 inside a record"),
  });
}

TEST(QuorvexBadInput, Outputs) {
  auto full_device = [](const std::string& link) {
    return [link](const fixture& f) { test::device_link(f / link, test::device_kind::full); };
  };
  auto symlink_to = [](const std::string& link, const std::string& target) {
    return [=](const fixture& f) { fs::create_symlink(target, f / link); };
  };
  const std::string no_room = "full: write failed: No space left on device";
  run_table({
      refuse("map is a directory", replace_arg(normal_args, 2, "@sub"), make_dir,
             "sub: cannot open for writing: Is a directory"),
      refuse("partial volume file is a directory", replace_arg(partial_args, 2, "@sub"), make_dir,
             "sub: cannot open for writing: Is a directory"),
      refuse("merged map is a directory", replace_arg(merge_args, 0, "@sub"), make_dir,
             "sub: cannot open for writing: Is a directory"),
      refuse("map is a link to a full device", replace_arg(normal_args, 2, "@full"),
             full_device("full"), no_room),
      refuse("partial volume file is a link to a full device",
             replace_arg(partial_args, 2, "@full"), full_device("full"), no_room),
      refuse("merged map is a link to a full device", replace_arg(merge_args, 0, "@full"),
             full_device("full"), no_room),
      refuse("map in a missing directory", replace_arg(normal_args, 2, "@none/out.map"), nullptr,
             "none/out.map: cannot create a file in"),
      refuse("partial volume file in a missing directory",
             replace_arg(partial_args, 2, "@none/out.tnf"), nullptr,
             "none/out.tnf: cannot create a file in"),
      refuse("merged map in a missing directory", replace_arg(merge_args, 0, "@none/out.map"),
             nullptr, "none/out.map: cannot create a file in"),
      refuse("map is the stack", replace_arg(normal_args, 2, "@stack.mrc"), nullptr,
             "stack.mrc: is the same file as the image stack"),
      refuse("map is a link to the stack", replace_arg(normal_args, 2, "@link.map"),
             symlink_to("link.map", "stack.mrc"), "link.map: is the same file as the image stack"),
      refuse("map is the orientation file", replace_arg(normal_args, 2, "@ort.txt"), nullptr,
             "ort.txt: is the same file as the orientation file"),
      refuse(
          "map is a hard link to the second orientation file",
          with_args(replace_arg(normal_args, 2, "@hard.map"), {"ort2=@ort2.txt"}),
          [](const fixture& f) { fs::create_hard_link(f / "ort2.txt", f / "hard.map"); },
          "hard.map: is the same file as the second orientation file"),
      refuse("partial volume file is the stack", replace_arg(partial_args, 2, "@stack.mrc"),
             nullptr, "stack.mrc: is the same file as the image stack"),
      refuse("merged map is a partial volume file", replace_arg(merge_args, 0, "@b.tnf"), nullptr,
             "b.tnf: is the same file as the partial volume file"),
      refuse("merged map is a link to a partial volume file",
             replace_arg(merge_args, 0, "@link.map"), symlink_to("link.map", "a.tnf"),
             "link.map: is the same file as the partial volume file"),
      // The same runs with sound outputs, so that the refusals above are
      // the outputs' doing.
      complete("map", normal_args, nullptr, " Used  particle: 4"),
      complete("partial volume file", partial_args, nullptr, " Write to map....", partial_bytes,
               1028),
      complete("merged map", merge_args, nullptr, " writing 3D map..."),
  });
}

TEST(QuorvexBadInput, PartialVolumeFiles) {
  const std::size_t whole = partial_bytes;
  const std::vector<std::string> one_file = {"@out.map", "merge=y", "@a.tnf"};
  auto head = [](std::int32_t n, std::int32_t maxFR, std::size_t bytes) {
    return [=](const fixture& f) { write_partial_head(f / "a.tnf", n, maxFR, bytes); };
  };
  auto poisoned = [](std::size_t at, float v) {
    return [=](const fixture& f) { write_partial(f / "b.tnf", edge, part_maxFR, at, v); };
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  run_table({
      refuse(
          "one byte short", merge_args,
          [](const fixture& f) { fs::resize_file(f / "b.tnf", partial_bytes - 1); },
          "b.tnf: holds 7171 bytes; a partial volume file with maximum Fourier radius 2 holds "
          "7172"),
      refuse(
          "one byte long", merge_args,
          [](const fixture& f) { fs::resize_file(f / "a.tnf", partial_bytes + 1); },
          "a.tnf: holds 7173 bytes; a partial volume file with maximum Fourier radius 2 holds "
          "7172"),
      refuse("shorter than its header and maxFR", merge_args, head(edge, part_maxFR, 1026),
             "a.tnf: file ends inside the maximum Fourier radius (wanted 4 bytes, got 2)"),
      refuse("image edge 0", merge_args, head(0, 0, whole),
             "a.tnf: image edge 0 (header word ny) is not an even number of at least 2"),
      refuse("image edge negative", merge_args, head(-8, 2, whole),
             "a.tnf: image edge -8 (header word ny) is not an even number of at least 2"),
      refuse("image edge odd", merge_args, head(7, 2, whole),
             "a.tnf: image edge 7 (header word ny) is not an even number of at least 2"),
      refuse("maxFR negative", merge_args, head(edge, -1, whole),
             "a.tnf: maximum Fourier radius -1 is outside 0..4 for image edge 8"),
      refuse("maxFR above n/2", merge_args, head(edge, 5, whole),
             "a.tnf: maximum Fourier radius 5 is outside 0..4 for image edge 8"),
      // A short file whose header asks for grids no machine holds, merged
      // alone so that no other file's mismatch stops the run first.
      refuse("image edge 100000 in a tiny file", one_file, head(100000, 0, 1028 + 12 * 64),
             "a.tnf: a merge for image edge 100000 needs arrays of 12000000000000768 bytes"),
      refuse("image edge 2^31-2 and maxFR 2^30-1 in a tiny file", one_file,
             head(2147483646, 1073741823, 1028 + 12 * 64),
             "a.tnf: a merge for image edge 2147483646 needs arrays of more than 2^63 bytes"),
      refuse(
          "second file with another maxFR", merge_args,
          [](const fixture& f) { write_partial(f / "b.tnf", edge, 3); },
          "b.tnf: maximum Fourier radius 3 differs from 2 in"),
      refuse(
          "second file with another image edge", merge_args,
          [](const fixture& f) { write_partial(f / "b.tnf", 10, part_maxFR); },
          "b.tnf: image edge 10 differs from 8 in"),
      // Finite sums can overflow once added: the merged map is not written.
      refuse(
          "finite sums that overflow when added", merge_args,
          [](const fixture& f) {
            // Value 584 is the real part at frequency (0, 0, 0), which the merge adds.
            write_partial(f / "a.tnf", edge, part_maxFR, 584, 3e38f);
            write_partial(f / "b.tnf", edge, part_maxFR, 584, 3e38f);
          },
          "out.map: not written: the map holds values that are not finite numbers"),
      refuse("not-a-number in the Fourier grid", merge_args, poisoned(5, nan),
             "b.tnf: the Fourier grid holds nan at value 5, not a finite number"),
      refuse("infinity in the Fourier grid", merge_args, poisoned(1023, inf),
             "b.tnf: the Fourier grid holds inf at value 1023, not a finite number"),
      refuse("minus infinity in the weight grid", merge_args, poisoned(1024 + 7, -inf),
             "b.tnf: the weight grid holds -inf at value 7, not a finite number"),
  });
}

TEST(QuorvexBadInput, ImagePixels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto pixel = [](std::int32_t image, std::int32_t x, std::int32_t y, float v) {
    return [=](const fixture& f) { f.pixel(image, x, y, v); };
  };
  // Finite pixels of alternating sign near the largest float: their transform
  // overflows single precision.
  auto overflowing_pixels = [](const fixture& f) {
    std::vector<float> p = fixture_pixels();
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 2 ? 3e38f : -3e38f;
    write_text(f / "stack.mrc", stack_bytes(edge, image_count, p));
  };
  run_table({
      refuse("not-a-number", normal_args, pixel(3, 5, 2, nan),
             "stack.mrc: image 3 holds nan at pixel (5, 2), not a finite number"),
      refuse("infinity", normal_args, pixel(1, 0, 0, inf),
             "stack.mrc: image 1 holds inf at pixel (0, 0), not a finite number"),
      refuse("minus infinity in the last pixel", normal_args, pixel(4, 7, 7, -inf),
             "stack.mrc: image 4 holds -inf at pixel (7, 7), not a finite number"),
      refuse("not-a-number, partial run", partial_args, pixel(2, 1, 6, nan),
             "stack.mrc: image 2 holds nan at pixel (1, 6), not a finite number"),
      // Images count from the start of the stack whatever is skipped.
      refuse("not-a-number after skipped images", with_args(normal_args, {"first=2"}),
             pixel(3, 4, 4, nan),
             "stack.mrc: image 3 holds nan at pixel (4, 4), not a finite number"),
      // Finite pixels whose transform overflows single precision: the map
      // would hold infinities or not-a-number, so it is not written.
      refuse("finite pixels that overflow", normal_args, overflowing_pixels,
             "out.map: not written: the map holds values that are not finite numbers"),
      refuse("finite pixels that overflow, partial run", partial_args, overflowing_pixels,
             "out.tnf: not written: the sums hold values that are not finite numbers"),
      // An image that is never read cannot harm the map.
      complete("not-a-number in an image before first", with_args(normal_args, {"first=3"}),
               pixel(2, 4, 4, nan), " Used  particle: 2"),
      complete(
          "not-a-number in an unselected image", with_args(normal_args, {"mincc=0.3"}),
          [](const fixture& f) {
            f.pixel(2, 4, 4, std::numeric_limits<float>::quiet_NaN());
            write_text(f / "ort.txt", orientation_text({{2, 7, "0.1"}}));
          },
          " Used  particle: 3"),
  });
}

// Values a record field can hold that are not finite numbers, as written in
// the file and as a message prints them.
struct non_finite {
  const char* token;
  const char* printed;
};
const non_finite non_finite_values[] = {{"NaN", "nan"}, {"Inf", "inf"}, {"-Infinity", "-inf"}};

constexpr int refused = -1;

TEST(QuorvexBadInput, RecordValues) {
  // The bad value stands in record 2 of 4. For each value in the order of
  // non_finite_values: `refused`, or the run completes with that many
  // particles used.
  struct field_case {
    int column;
    const char* field;
    std::vector<std::string> options;
    std::vector<token_edit> also;  // other changes to the file
    int outcome[3];
  };
  const std::vector<field_case> cases = {
      {1, "particle_no", {}, {}, {refused, refused, refused}},
      {2, "theta", {}, {}, {refused, refused, refused}},
      {3, "phi", {}, {}, {refused, refused, refused}},
      {4, "psi", {}, {}, {refused, refused, refused}},
      // An unselected particle's angles are never used.
      {2, "theta", {"mincc=0.3"}, {{2, 7, "0.1"}}, {3, 3, 3}},
      // The shift test fails for these values (bound 2 by default): the
      // particle is not selected.
      {5, "shift_x", {}, {}, {3, 3, 3}},
      {6, "shift_y", {}, {}, {3, 3, 3}},
      // A negative bound sets a selected particle's shifts to 0.
      {5, "shift_x", {"bound=-1"}, {}, {4, 4, 4}},
      // A particle whose angles agree in both files is selected whatever its
      // shift, which the mask and the phase shift then use.
      {5, "shift_x", {"ort2=@ort2.txt"}, {}, {refused, refused, refused}},
      {6, "shift_y", {"ort2=@ort2.txt"}, {}, {refused, refused, refused}},
      // The automatic mincc averages every score.
      {7, "cc", {}, {}, {refused, refused, refused}},
      // A given mincc compares: not-a-number and minus infinity fail it.
      {7, "cc", {"mincc=0.1"}, {}, {3, 4, 3}},
      {8, "aux_no", {}, {}, {refused, refused, refused}},
      // Defocus values serve the CTF only.
      {9, "defocus1", {}, {}, {4, 4, 4}},
      {9, "defocus1", {"applyCTF=y"}, {}, {refused, refused, refused}},
      {10, "defocus2", {}, {}, {4, 4, 4}},
      // defocus2 counts only above 0.001; below, defocus1 serves alone.
      {10, "defocus2", {"applyCTF=y"}, {}, {4, refused, 4}},
      // The astigmatism angle only starts a new CTF group.
      {11, "astig_angle", {"applyCTF=y"}, {}, {4, 4, 4}},
  };
  std::vector<row> rows;
  for (const field_case& c : cases) {
    for (int v = 0; v < 3; ++v) {
      const non_finite& bad = non_finite_values[v];
      row r;
      r.name = std::string(c.field) + " " + bad.token;
      for (const std::string& o : c.options) r.name += " " + o;
      r.args = with_args(normal_args, c.options);
      const int column = c.column;
      const std::string token = bad.token;
      std::vector<token_edit> edits = c.also;
      edits.push_back({2, column, token});
      r.setup = [edits](const fixture& f) { write_text(f / "ort.txt", orientation_text(edits)); };
      if (c.outcome[v] == refused) {
        const bool integer = column == 1 || column == 8;
        r.message = integer ? "ort.txt:2: cannot read \"" + token + "\" as an integer"
                            : "ort.txt: record 2: " + std::string(c.field) + " is " + bad.printed +
                                  ", not a finite number";
      } else {
        r.status = exit_done;
        r.out_has = " Used  particle: " + std::to_string(c.outcome[v]) + "\n";
      }
      rows.push_back(r);
    }
  }
  // The defocus the CTF is built for is the mean of the two when defocus2
  // counts: finite values whose mean is not.
  rows.push_back(refuse(
      "defocus mean beyond the float range", with_args(normal_args, {"applyCTF=y"}),
      [](const fixture& f) {
        write_text(f / "ort.txt", orientation_text({{3, 9, "3e38"}, {3, 10, "3e38"}}));
      },
      "ort.txt: record 3: the mean of defocus1 3e+38 and defocus2 3e+38 is not a "
      "finite number"));
  // The second file's angles serve one comparison: not-a-number equals
  // nothing, so the particle goes to the score and shift tests...
  rows.push_back(complete(
      "theta NaN in the second orientation file", with_args(normal_args, {"ort2=@ort2.txt"}),
      [](const fixture& f) {
        write_text(f / "ort2.txt", orientation_text({{2, 2, "NaN"}}));
      },
      " Used  particle: 4"));
  // ...while equal infinities pass it and select a particle whose rotation
  // cannot be formed.
  rows.push_back(refuse(
      "theta Inf in both orientation files", with_args(normal_args, {"ort2=@ort2.txt"}),
      [](const fixture& f) {
        write_text(f / "ort.txt", orientation_text({{2, 2, "Inf"}}));
        write_text(f / "ort2.txt", orientation_text({{2, 2, "Inf"}}));
      },
      "ort.txt: record 2: theta is inf, not a finite number"));
  run_table(rows);
}

TEST(QuorvexBadInput, OptionValues) {
  // For each value in the order of non_finite_values: `refused`, or the run
  // completes with that many particles used.
  enum value_kind { real, integer };
  struct option_case {
    std::string prefix;  // the option up to the value
    value_kind kind;     // what the reader takes there
    std::vector<std::string> context;
    int outcome[3];
  };
  const std::vector<option_case> cases = {
      // Reals.
      {"imgmask=", real, {}, {refused, 4, 4}},  // infinite radii: beyond the image, or no mask
      {"apix=", real, {}, {refused, refused, refused}},  // written into every header
      {"apix=", real, {"applyCTF=y"}, {refused, refused, refused}},
      {"vol=", real, {"applyCTF=y"}, {refused, refused, refused}},
      {"Cs=", real, {"applyCTF=y"}, {refused, refused, refused}},
      {"ampw=", real, {"applyCTF=y"}, {refused, refused, refused}},
      {"bfactor=", real, {"applyCTF=y"}, {refused, refused, refused}},
      {"vol=", real, {}, {4, 4, 4}},  // the microscope's values serve the CTF only
      {"Cs=", real, {}, {4, 4, 4}},
      {"ampw=", real, {}, {4, 4, 4}},
      {"bfactor=", real, {}, {4, 4, 4}},
      {"mincc=", real, {}, {refused, 0, 4}},  // infinite thresholds select none or all
      {"ridgeLen=", real, {}, {refused, refused, refused}},
      {"ridgeLen=", real, {"wfun=0"}, {4, 4, 4}},  // the sinc weight has no ridge
      {"wfun=2,", real, {}, {refused, refused, refused}},
      {"wfun=3,", real, {}, {refused, refused, refused}},
      {"wfun=4,", real, {}, {refused, refused, refused}},
      {"wfun=5,", real, {}, {4, 4, 4}},  // a parameter the sinc weight does not use
      // Integers: the reader takes no such value.
      {"maxFR=", integer, {}, {refused, refused, refused}},
      {"first=", integer, {}, {refused, refused, refused}},
      {"last=", integer, {}, {refused, refused, refused}},
      {"bound=", integer, {}, {refused, refused, refused}},
      {"wfun=", integer, {}, {refused, refused, refused}},
      {"norm=1,", integer, {}, {refused, refused, refused}},
      {"sym=D", integer, {}, {refused, refused, refused}},
  };
  std::vector<row> rows;
  for (const option_case& c : cases) {
    for (int v = 0; v < 3; ++v) {
      const non_finite& bad = non_finite_values[v];
      row r;
      const std::string option = c.prefix + bad.token;
      r.name = option;
      for (const std::string& o : c.context) r.name += " " + o;
      r.args = with_args(with_args(normal_args, c.context), {option});
      const std::string key = c.prefix.substr(0, c.prefix.find('='));
      if (c.outcome[v] == refused) {
        r.message = c.kind == integer ? key + ": cannot read \"" + bad.token + "\" as an integer"
                                      : key + ": " + bad.printed + " is not a finite number";
      } else {
        r.status = exit_done;
        r.out_has = " Used  particle: " + std::to_string(c.outcome[v]) + "\n";
      }
      rows.push_back(r);
    }
  }
  run_table(rows);
}

}  // namespace
}  // namespace vell
