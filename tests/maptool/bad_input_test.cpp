// Bad input to the whole mapvell run: per row the exit status, the message and the directory left.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "map_fixtures.hpp"
#include "maptool/mapvell_cli.hpp"
#include "shared/map_header.hpp"
#include "shared/program_entry.hpp"
#include "support/bad_input_table.hpp"
#include "support/dir_snapshot.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

using test::dir_snapshot;
using test::map_bytes;
using test::temp_dir;
using test::write_text;
namespace fs = std::filesystem;

constexpr std::int32_t n = 8;
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// The header of the maps below: a cube of edge 8 with voxels of 1.5 angstrom.
map_header header_of(std::int32_t edge) {
  map_header h;
  reset_map_header(h, edge, 1.5f);
  h.label[0] = 'q';
  return h;
}

map_header with_cell(float cell) {
  map_header h = header_of(n);
  h.cella = {cell, 12.0f, 12.0f};
  return h;
}

// A constant map shrinks to the same constant, so a shrunk file can be written out here whole.
const std::vector<float> constant = std::vector<float>(std::size_t{n} * n * n, 1.5f);
const std::vector<float> values = test::random_map(n, 5, -1.0f, 1.0f);

// What a shrunk constant map's file holds: `h` with the edge words set to ns.
std::string shrunk_constant(map_header h, std::int32_t ns) {
  h.nx = h.ny = h.nz = ns;
  return "file:" + map_bytes(h, std::vector<float>(static_cast<std::size_t>(ns) * ns * ns, 1.5f));
}

// Every file any row needs; each row runs in a directory of its own made like this.
void set_up(const fs::path& dir) {
  const std::string d = dir.string() + '/';
  write_text(d + "in.mrc", map_bytes(header_of(n), values));
  write_text(d + "keep.mrc", "existing output\n");
  // Header words the run does not read.
  map_header h = header_of(n);
  h.nz = -1;
  write_text(d + "nz.mrc", map_bytes(h, values));
  h.ny = 3;
  h.nz = 1000;
  write_text(d + "odd.mrc", map_bytes(h, values));
  // Voxel sizes that shrinking would scale.
  write_text(d + "cnan.mrc", map_bytes(with_cell(nan_f), constant));
  write_text(d + "cinf.mrc", map_bytes(with_cell(inf_f), constant));
  write_text(d + "czero.mrc", map_bytes(with_cell(0.0f), constant));
  // An edge of 100000 in a file of 5120 bytes.
  write_text(d + "h100k.mrc", map_bytes(header_of(100000), std::vector<float>(1024, 0.0f)));
  // A value that mult=1e30 turns into an infinity.
  std::vector<float> big = values;
  big[7] = 1e10f;
  write_text(d + "big.mrc", map_bytes(header_of(n), big));
  fs::create_symlink("big.mrc", dir / "bigl.mrc");
  fs::create_symlink("in.mrc", dir / "link.mrc");
  fs::create_hard_link(dir / "in.mrc", dir / "hard.mrc");
  fs::create_directory(dir / "d");
  fs::create_directory(dir / "d.mrc");
  test::device_link(d + "full", test::device_kind::full);
  // Readable by root only.
  write_text(d + "locked.mrc", map_bytes(header_of(n), values));
  fs::permissions(dir / "locked.mrc", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

struct row {
  std::string command;  // the arguments, blank-separated
  int status;
  // Pieces the one error line holds, the first at its head (the file or
  // option at fault); empty for a run that must print no error.
  std::vector<std::string> message;
  // What the directory holds afterwards: when given, what this command leaves
  // in a directory set up alike; otherwise the state before the run.
  std::string same_as{};
  std::function<void(dir_snapshot&)> edit{};  // then applied to that state
  bool as_nobody = false;
};

// Refused: exit 1, the state before the run unchanged.
row refused(std::string command, std::vector<std::string> message) {
  return {std::move(command), exit_failed, std::move(message), "", nullptr};
}
// Completed like another command line.
row same(std::string command, std::string as) {
  return {std::move(command), exit_done, {}, std::move(as), nullptr};
}

const std::string no_number = ": the value is not a number (NaN)";
const std::string not_integer = " as an integer";

TEST(MapvellBadInput, Table) {
  map_header zero_shrunk = with_cell(0.0f);  // reset words for edge 4 and voxel size 0
  zero_shrunk.nxstart = zero_shrunk.nystart = zero_shrunk.nzstart = -2;
  zero_shrunk.mx = zero_shrunk.my = zero_shrunk.mz = 3;
  zero_shrunk.cella = {0.0f, 0.0f, 0.0f};
  zero_shrunk.origin = {-4.0f, -4.0f, -4.0f};
  map_header apix_shrunk;  // apix=2 resets the header first; shrinking doubles its voxel
  reset_map_header(apix_shrunk, n, 2.0f);
  apix_shrunk.nxstart = apix_shrunk.nystart = apix_shrunk.nzstart = -2;
  apix_shrunk.mx = apix_shrunk.my = apix_shrunk.mz = 3;
  apix_shrunk.cella = {12.0f, 12.0f, 12.0f};
  apix_shrunk.origin = {-4.0f, -4.0f, -4.0f};

  const std::string cannot_write = ": cannot open for writing: ";
  const std::string full = "@full: write failed: No space left on device";
  const std::vector<row> rows = {
      // Inputs that cannot be read.
      refused("@d.mrc outputmap=@out.mrc",
              {"@d.mrc: read error in the 1024-byte map header: Is a directory"}),
      {"@locked.mrc outputmap=@out.mrc",
       exit_failed,
       {"@locked.mrc: cannot open for reading: Permission denied"},
       "",
       nullptr,
       true},
      // The unprivileged child reads the same map when its mode allows it.
      {"@in.mrc bogus=1", exit_usage, {}, "", nullptr, true},

      // Header words: a huge edge in a small file is refused before anything
      // is reserved; ny and nz are never read.
      refused("@h100k.mrc outputmap=@out.mrc",
              {"@h100k.mrc: file holds 5120 bytes; a map of edge 100000 needs 4000000000001024"}),
      refused("@h100k.mrc lnFFT1davg=@keep.mrc", {"@h100k.mrc: ", "edge 100000"}),
      {"@nz.mrc outputmap=@out.mrc",
       exit_done,
       {},
       "",
       [](dir_snapshot& s) { s["out.mrc"] = s["nz.mrc"]; }},
      {"@odd.mrc outputmap=@out.mrc",
       exit_done,
       {},
       "",
       [](dir_snapshot& s) { s["out.mrc"] = s["odd.mrc"]; }},
      same("@odd.mrc outputmap=@out.mrc shrink=2", "@in.mrc outputmap=@out.mrc shrink=2"),
      same("@odd.mrc FFT1davg=@p.dat", "@in.mrc FFT1davg=@p.dat"),
      // A voxel size that is not finite cannot be scaled: the grid words are
      // kept, as for a header without a sampling. Zero scales to zero.
      {"@cnan.mrc outputmap=@out.mrc shrink=2",
       exit_done,
       {},
       "",
       [](dir_snapshot& s) { s["out.mrc"] = shrunk_constant(with_cell(nan_f), 4); }},
      {"@cinf.mrc outputmap=@out.mrc shrink=8",
       exit_done,
       {},
       "",
       [](dir_snapshot& s) { s["out.mrc"] = shrunk_constant(with_cell(inf_f), 1); }},
      {"@czero.mrc outputmap=@out.mrc shrink=2",
       exit_done,
       {},
       "",
       [&](dir_snapshot& s) { s["out.mrc"] = shrunk_constant(zero_shrunk, 4); }},
      {"@cnan.mrc outputmap=@out.mrc shrink=2 apix=2",
       exit_done,
       {},
       "",
       [&](dir_snapshot& s) { s["out.mrc"] = shrunk_constant(apix_shrunk, 4); }},

      // Not-a-number in a real option, used or not, in both modes.
      refused("@in.mrc outputmap=@out.mrc mask=nan", {"mask" + no_number}),
      refused("@in.mrc outputmap=@keep.mrc mask=3 imask=NaN", {"imask" + no_number}),
      refused("@in.mrc outputmap=@out.mrc imask=nan", {"imask" + no_number}),
      refused("@in.mrc outputmap=@out.mrc softmask=y mask=nan", {"mask" + no_number}),
      refused("@in.mrc outputmap=@out.mrc softmask=y imask=-nan", {"imask" + no_number}),
      refused("@in.mrc outputmap=@out.mrc lp=nan apix=2", {"lp" + no_number}),
      refused("@in.mrc outputmap=@out.mrc Bfactor=nan", {"Bfactor" + no_number}),
      refused("@in.mrc FFT1davg=@p.dat lp=nan", {"lp" + no_number}),
      refused("@in.mrc lnFFT1davg=@keep.mrc Bfactor=nan", {"Bfactor" + no_number}),
      refused("@in.mrc FFT1davg=@p.dat mask=nan", {"mask" + no_number}),
      refused("@in.mrc FFT1davg=@p.dat imask=nan", {"imask" + no_number}),
      // Infinities that make no pixel size, factor, radius or weight.
      refused("@in.mrc FFT1davg=@p.dat mult=inf", {"mult: ", "finite", "inf"}),
      refused("@in.mrc outputmap=@keep.mrc mult=Infinity", {"mult: ", "finite", "inf"}),
      refused("@in.mrc FFT1davg=@p.dat apix=-inf", {"apix: ", "finite", "-inf"}),
      refused("@in.mrc outputmap=@out.mrc apix=-inf", {"apix: ", "finite", "-inf"}),
      refused("@in.mrc outputmap=@out.mrc lp=inf", {"lp: ", "finite", "inf"}),
      refused("@in.mrc outputmap=@out.mrc lp=-inf", {"lp: ", "finite", "-inf"}),
      refused("@in.mrc outputmap=@out.mrc lp=-inf apix=2", {"lp: ", "above 0"}),
      refused("@in.mrc outputmap=@out.mrc Bfactor=inf lp=3", {"Bfactor: ", "not a finite"}),
      refused("@in.mrc outputmap=@keep.mrc Bfactor=-inf lp=3", {"Bfactor: ", "not a finite"}),
      // The integer options take no such value.
      refused("@in.mrc outputmap=@out.mrc clip=nan", {"clip: cannot read \"nan\"" + not_integer}),
      refused("@in.mrc outputmap=@out.mrc clip=inf", {"clip: cannot read \"inf\"" + not_integer}),
      refused("@in.mrc outputmap=@out.mrc shrink=-inf", {"shrink: ", not_integer}),
      refused("@in.mrc FFT1davg=@p.dat shrink=NaN", {"shrink: ", not_integer}),
      // An infinite mask radius is a radius beyond every voxel.
      same("@in.mrc outputmap=@out.mrc mask=inf", "@in.mrc outputmap=@out.mrc mask=1000"),
      same("@in.mrc outputmap=@out.mrc mask=inf apix=2",
           "@in.mrc outputmap=@out.mrc mask=1000 apix=2"),
      same("@in.mrc outputmap=@out.mrc mask=-inf", "@in.mrc outputmap=@out.mrc mask=-1"),
      same("@in.mrc outputmap=@out.mrc mask=3 imask=-inf",
           "@in.mrc outputmap=@out.mrc mask=3 imask=-1000"),
      same("@in.mrc outputmap=@out.mrc mask=100 imask=inf",
           "@in.mrc outputmap=@out.mrc mask=100 imask=1000"),
      same("@in.mrc outputmap=@out.mrc softmask=y mask=inf imask=1",
           "@in.mrc outputmap=@out.mrc softmask=y mask=1000 imask=1"),
      same("@in.mrc outputmap=@out.mrc softmask=y mask=-inf",
           "@in.mrc outputmap=@out.mrc softmask=y mask=-1000"),
      same("@in.mrc outputmap=@out.mrc softmask=y imask=inf",
           "@in.mrc outputmap=@out.mrc softmask=y imask=1000"),
      same("@in.mrc outputmap=@out.mrc softmask=y imask=-inf mask=2",
           "@in.mrc outputmap=@out.mrc softmask=y imask=-1000 mask=2"),
      // The profile does not use these; their infinities change nothing.
      same("@in.mrc FFT1davg=@p.dat lp=inf Bfactor=-inf mask=-inf imask=inf",
           "@in.mrc FFT1davg=@p.dat"),

      // Outputs that cannot be written.
      refused("@in.mrc outputmap=@d", {"@d" + cannot_write + "Is a directory"}),
      refused("@in.mrc FFT1davg=@d", {"@d" + cannot_write + "Is a directory"}),
      refused("@in.mrc outputmap=@none/out.mrc",
              {"@none/out.mrc" + cannot_write + "No such file or directory"}),
      refused("@in.mrc FFT1davg=@none/p.dat",
              {"@none/p.dat" + cannot_write + "No such file or directory"}),
      refused("@in.mrc lnFFT1davg=@full", {full}),
      refused("@in.mrc outputmap=@full clip=12", {full}),

      // Input and output one file: the map is read whole before the output
      // replaces it, through a link too; a hard link is replaced under its own
      // name only. A run refused later leaves the input as it was.
      same("@in.mrc outputmap=@link.mrc mult=2", "@in.mrc outputmap=@in.mrc mult=2"),
      {"@in.mrc outputmap=@hard.mrc mult=2",
       exit_done,
       {},
       "@in.mrc outputmap=@out.mrc mult=2",
       [](dir_snapshot& s) {
         s["hard.mrc"] = s["out.mrc"];
         s.erase("out.mrc");
       }},
      // A profile is text: over its own input it would destroy the map.
      refused("@in.mrc FFT1davg=@in.mrc", {"FFT1davg: names the input map ", "would replace"}),
      refused("@in.mrc lnFFT1davg=@link.mrc", {"lnFFT1davg: names the input map "}),
      refused("@in.mrc FFT1davg=@hard.mrc", {"FFT1davg: names the input map "}),
      refused("@big.mrc outputmap=@big.mrc mult=1e30", {"@big.mrc: not written"}),
      refused("@big.mrc outputmap=@bigl.mrc mult=1e30", {"@bigl.mrc: not written"}),
  };

  test::check_table<row>("mapvell", mapvell_main, rows,
                         [](const fs::path& dir, const row&) { set_up(dir); });
}

}  // namespace
}  // namespace vell
