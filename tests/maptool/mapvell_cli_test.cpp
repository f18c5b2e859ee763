// The mapvell command line run in-process: usage, options, conversions, up-front refusals,
// statuses.
#include "maptool/mapvell_cli.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/program_entry.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using vell::test::lines;
using vell::test::temp_dir;
using vell::test::write_text;

const std::string usage_text = lines({
    " Usage: mapvell <inputmap> [outputmap=<out.mrc>] [apix=<1.0>] [lp=<6>]",
    " [norm=<y>] [FFT1davg=<avg.dat>] [lnFFT1davg=<avg.dat>] [mask=<400>]",
    " [imask=<100>] [softmask=<y>] [mult=<-1>] [clip=<400>] [sym=<I>]",
    " [Bfactor=<-150>] [shrink=<2>]",
    " <inputmap>: input 3D map",
    " [outputmap=<out.mrc>]:output 3D map",
    " [apix=<1.0>]: pixel size (angstrom)",
    " [lp=<6>]: low pass filter, unit is angstrom if apix is defined, otherwise is FourierRadius",
    " [shrink=<2>]:shrink 3D map",
    " [norm=<y>]",
    " [imask=<50>]:inner mask radius(pixel,angstrom if apix is defined)",
    " [mask=<185>]:outter mask radius (pixel,angstrom if apix is defined)",
    " [softmask=<y>]:soft mask according imask and mask",
    " [mult=<-1>]",
    " [FFT1davg=<avg.dat>]: 1D power spectrum",
    " [clip=<256,256,256>]",
    " [sym=<I>]:symmetry average,I:icos",
    " [Bfactor=<-150>]:perform Bfactor. apix and lp should be defined",
});

const std::string refusal_line = "0array bounds exceeded within subroutine fft\n";

// A map file: a header whose nx, ny and nz words hold nx, then `data_bytes`
// bytes of data (zeros, stored sparsely, so large edges cost nothing).
void write_map(const std::string& file, std::int32_t nx, std::int64_t data_bytes) {
  std::vector<unsigned char> header(1024, 0);
  const auto u = static_cast<std::uint32_t>(nx);
  for (int word = 0; word < 3; ++word) {
    for (int b = 0; b < 4; ++b) header[4 * word + b] = static_cast<unsigned char>(u >> (8 * b));
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), 1024);
    ASSERT_TRUE(out.good()) << file;
  }
  fs::resize_file(file, static_cast<std::uintmax_t>(1024 + data_bytes));
}

// A whole cube of edge n.
void write_map(const std::string& file, std::int32_t n) {
  write_map(file, n, std::int64_t{4} * n * n * n);
}

struct prepare_result {
  int status = -1;
  bool mode_chosen = false;  // prepare_mapvell handed the run to a mode
  std::string out;
  std::string err;
  vell::mapvell_settings settings;
};

// As the program runs it: prepare_mapvell inside the guarded entry.
prepare_result run_prepare(const std::vector<std::string>& args) {
  prepare_result r;
  std::ostringstream out, err;
  r.status = vell::run_guarded("mapvell", out, err, [&]() -> int {
    const std::optional<int> end = vell::prepare_mapvell(args, r.settings, out);
    if (end) return *end;
    r.mode_chosen = true;
    return vell::exit_done;
  });
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The input map followed by the options.
prepare_result run_prepare(const std::string& input, const std::vector<std::string>& options) {
  std::vector<std::string> args{input};
  args.insert(args.end(), options.begin(), options.end());
  return run_prepare(args);
}

// The options as they stand on the command line, each after a blank.
std::string joined(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& o : options) text += ' ' + o;
  return text;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A map of edge 100 (the edge the documented examples use).
struct MapvellCli : ::testing::Test {
  temp_dir dir;
  std::string map = dir / "in.mrc";
  void SetUp() override { write_map(map, 100); }
  prepare_result run(const std::vector<std::string>& options) const {
    std::vector<std::string> args{map};
    args.insert(args.end(), options.begin(), options.end());
    return run_prepare(args);
  }
};

TEST_F(MapvellCli, UsageTextIsTheEighteenLines) {
  std::ostringstream out;
  vell::print_mapvell_usage(out);
  EXPECT_EQ(out.str(), usage_text);
}

TEST_F(MapvellCli, FewerThanTwoArgumentsPrintUsageAndOpenNothing) {
  // A missing file as the only argument shows that nothing is opened.
  const std::vector<std::vector<std::string>> cases = {{}, {map}, {dir / "missing.mrc"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    const prepare_result r = run_prepare(args);
    EXPECT_EQ(r.status, vell::exit_usage);
    EXPECT_FALSE(r.mode_chosen);
    EXPECT_EQ(r.out, usage_text);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(MapvellCli, WrongKeysPrintUsageAfterTheHeader) {
  // Each bad argument sits between a valid option and a value that cannot be
  // read: the usage ends the run before the later value is looked at, and
  // before the missing outputmap would be refused.
  const std::vector<std::string> bad = {"bogus=1", "lp",    "bfactor=-100", "LP=6",
                                        "=5",      " lp=6", "outputmap",    "Shrink=2"};
  for (const std::string& arg : bad) {
    SCOPED_TRACE(arg);
    const prepare_result r = run({"lp=6", arg, "clip=x"});
    EXPECT_EQ(r.status, vell::exit_usage);
    EXPECT_FALSE(r.mode_chosen);
    EXPECT_EQ(r.out, usage_text);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(MapvellCli, InputIsArgumentOneAndReadBeforeTheOptions) {
  struct open_case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<open_case> cases = {
      {{"lp=6", map}, "lp=6"},  // an option written first is the input's name
      {{dir / "missing.mrc", "bogus=1"}, "missing.mrc"},
      {{dir / "missing.mrc", "lp"}, "missing.mrc"},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.named);
    const prepare_result r = run_prepare(c.args);
    EXPECT_EQ(r.status, vell::exit_failed);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  }

  // A file shorter than its header fails in the header read.
  write_text(dir / "stub.mrc", std::string(1023, '\0'));
  const prepare_result stub = run_prepare({dir / "stub.mrc", "outputmap=o.mrc"});
  EXPECT_EQ(stub.status, vell::exit_failed);
  EXPECT_NE(stub.err.find("stub.mrc"), std::string::npos) << stub.err;

  // Trailing blanks of argument 1 are not part of the name.
  const prepare_result padded = run_prepare({map + "   ", "outputmap=o.mrc"});
  EXPECT_TRUE(padded.mode_chosen) << padded.err;
  EXPECT_EQ(padded.settings.input_name, map);
  EXPECT_EQ(padded.settings.box_size, 100);
}

// Every field the command line sets, compared as a whole so that an option
// touching a field it does not own is caught too.
void expect_same_settings(const vell::mapvell_settings& got, const vell::mapvell_settings& want) {
#define VELL_EXPECT_FIELD(f) EXPECT_EQ(got.f, want.f) << #f
  VELL_EXPECT_FIELD(box_size);
  VELL_EXPECT_FIELD(output_name);
  VELL_EXPECT_FIELD(apix);
  VELL_EXPECT_FIELD(apix_given);
  VELL_EXPECT_FIELD(lp);
  VELL_EXPECT_FIELD(lp_given);
  VELL_EXPECT_FIELD(mask);
  VELL_EXPECT_FIELD(mask_given);
  VELL_EXPECT_FIELD(imask);
  VELL_EXPECT_FIELD(imask_given);
  VELL_EXPECT_FIELD(softmask);
  VELL_EXPECT_FIELD(mult);
  VELL_EXPECT_FIELD(mult_given);
  VELL_EXPECT_FIELD(norm);
  VELL_EXPECT_FIELD(sym_letter);
  VELL_EXPECT_FIELD(sym_given);
  VELL_EXPECT_FIELD(Bfactor);
  VELL_EXPECT_FIELD(Bfactor_given);
  VELL_EXPECT_FIELD(clip);
  VELL_EXPECT_FIELD(clip_given);
  VELL_EXPECT_FIELD(shrink);
  VELL_EXPECT_FIELD(shrink_given);
  VELL_EXPECT_FIELD(shrunk_size);
  VELL_EXPECT_FIELD(profile_mode);
  VELL_EXPECT_FIELD(profile_name);
  VELL_EXPECT_FIELD(ln_profile);
  VELL_EXPECT_FIELD(ln_profile_name);
#undef VELL_EXPECT_FIELD
}

TEST_F(MapvellCli, AcceptedCommandLines) {
  struct ok_case {
    std::vector<std::string> options;
    std::function<void(vell::mapvell_settings&)> expect;  // changes from the defaults
  };
  using S = vell::mapvell_settings;
  // lp=6 with apix=2 on edge 100: 100 * 2 / 6 in double, stored as a float.
  const float lp_100_2_6 = static_cast<float>(100.0 * 2.0 / 6.0);
  const std::vector<ok_case> cases = {
      {{"outputmap=out.mrc"}, [](S&) {}},
      {{"outputmap=out.mrc", "lp=6", "apix=2"},
       [&](S& e) {
         e.lp = lp_100_2_6;
         e.lp_given = e.apix_given = true;
         e.apix = 2;
       }},
      {{"apix=2", "lp=6", "outputmap=out.mrc"},
       [&](S& e) {
         e.lp = lp_100_2_6;
         e.lp_given = e.apix_given = true;
         e.apix = 2;
       }},
      // Formed in double and rounded once: in float steps this gives 29.729729, not 29.729731.
      {{"outputmap=out.mrc", "lp=3.7", "apix=1.1"},
       [](S& e) {
         e.lp = static_cast<float>(100.0 * static_cast<double>(1.1f) / static_cast<double>(3.7f));
         e.lp_given = e.apix_given = true;
         e.apix = 1.1f;
       }},
      {{"outputmap=out.mrc", "lp=6"},
       [](S& e) {
         e.lp = 6;
         e.lp_given = true;
       }},
      {{"outputmap=out.mrc", "apix=2"},  // a default mask is never converted
       [](S& e) {
         e.apix = 2;
         e.apix_given = true;
       }},
      {{"outputmap=out.mrc", "mask=185", "apix=2"},
       [](S& e) {
         e.apix = 2;
         e.apix_given = e.mask_given = true;
         e.mask = 92.5f;
       }},
      {{"outputmap=out.mrc", "imask=50", "mask=185", "apix=2"},
       [](S& e) {
         e.apix = 2;
         e.apix_given = e.mask_given = e.imask_given = true;
         e.mask = 92.5f;
         e.imask = 25;
       }},
      {{"outputmap=out.mrc", "imask=50"},  // switches no mask on
       [](S& e) {
         e.imask_given = true;
         e.imask = 50;
       }},
      {{"outputmap=out.mrc", "norm=Y"}, [](S& e) { e.norm = 'Y'; }},
      {{"outputmap=out.mrc", "norm=yes"}, [](S& e) { e.norm = 'y'; }},
      {{"outputmap=out.mrc", "norm=y", "norm=n"}, [](S&) {}},
      {{"outputmap=out.mrc", "norm=,y"}, [](S&) {}},  // no item: the letter stays
      {{"outputmap=out.mrc", "softmask=y"}, [](S& e) { e.softmask = 'y'; }},
      {{"outputmap=out.mrc", "sym=Icos"},
       [](S& e) {
         e.sym_letter = 'I';
         e.sym_given = true;
       }},
      {{"outputmap=out.mrc", "sym=i"},
       [](S& e) {
         e.sym_letter = 'i';
         e.sym_given = true;
       }},
      {{"outputmap=out.mrc", "clip=256,256,256"},
       [](S& e) {
         e.clip = 256;
         e.clip_given = true;
       }},
      {{"outputmap=out.mrc", "shrink=3"},
       [](S& e) {
         e.shrink = 3;
         e.shrink_given = true;
         e.shrunk_size = 33;
       }},
      {{"outputmap=out.mrc", "shrink=100"},
       [](S& e) {
         e.shrink = 100;
         e.shrink_given = true;
         e.shrunk_size = 1;
       }},
      {{"outputmap=out.mrc", "mult=-1", "mult=/"},  // a slash supplies no item
       [](S& e) {
         e.mult = -1;
         e.mult_given = true;
       }},
      {{"outputmap=out.mrc", "Bfactor=-150", "lp=6", "apix=2"},
       [&](S& e) {
         e.Bfactor = -150;
         e.Bfactor_given = e.lp_given = e.apix_given = true;
         e.lp = lp_100_2_6;
         e.apix = 2;
       }},
      // File names are the whole value: slashes, commas and blanks included,
      // one pair of enclosing quotes removed; the last occurrence wins.
      {{"outputmap=maps/out.mrc"}, [](S& e) { e.output_name = "maps/out.mrc"; }},
      {{"outputmap=/abs/out.mrc"}, [](S& e) { e.output_name = "/abs/out.mrc"; }},
      {{"outputmap=,odd.mrc"}, [](S& e) { e.output_name = ",odd.mrc"; }},
      {{"outputmap='my map.mrc'  "}, [](S& e) { e.output_name = "my map.mrc"; }},
      {{"outputmap=a.mrc", "outputmap=b.mrc"}, [](S& e) { e.output_name = "b.mrc"; }},
      // The profile mode: no outputmap needed, processing options read but unused.
      {{"lnFFT1davg=avg.dat"},
       [](S& e) {
         e.ln_profile = e.profile_mode = true;
         e.output_name = "";
         e.ln_profile_name = "avg.dat";
       }},
      {{"FFT1davg=p/avg.dat", "lp=6", "mask=100", "outputmap=out.mrc"},
       [](S& e) {
         e.profile_mode = true;
         e.profile_name = "p/avg.dat";
         e.lp = 6;
         e.lp_given = e.mask_given = true;
         e.mask = 100;
       }},
      {{"FFT1davg=avg.dat", "lp=,"},  // lp given, its value left at 0
       [](S& e) {
         e.output_name = "";
         e.profile_mode = true;
         e.profile_name = "avg.dat";
         e.lp_given = true;
       }},
      {{"FFT1davg=avg.dat", "Bfactor=-150", "lp=0"},  // unused here, so not refused
       [](S& e) {
         e.output_name = "";
         e.profile_mode = true;
         e.profile_name = "avg.dat";
         e.lp_given = e.Bfactor_given = true;
         e.Bfactor = -150;
       }},
  };
  for (const ok_case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + ' ';
    SCOPED_TRACE(shown);
    vell::mapvell_settings want;
    want.box_size = 100;
    want.mask = 400;
    want.output_name = "out.mrc";
    c.expect(want);
    const prepare_result r = run(c.options);
    EXPECT_EQ(r.status, vell::exit_done) << r.err;
    EXPECT_TRUE(r.mode_chosen);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_same_settings(r.settings, want);
  }
  // Only the map and nothing else: the command line opens no output.
  EXPECT_EQ(listing(dir.path), std::set<std::string>{"in.mrc"});
}

TEST_F(MapvellCli, ValuesThatCannotBeReadEndTheRunNamingTheOption) {
  struct bad_case {
    std::string arg;
    std::string key;
  };
  const std::vector<bad_case> cases = {
      {"clip=256.0", "clip"},
      {"shrink=2.5", "shrink"},
      {"lp=", "lp"},
      {"lp=abc", "lp"},
      {"mask=1.2.3", "mask"},
      {"apix=2A", "apix"},
      {"clip=9999999999", "clip"},
      {"outputmap=", "outputmap"},
      {"outputmap=''", "outputmap"},
      {"FFT1davg=", "FFT1davg"},
      {"lnFFT1davg=  ", "lnFFT1davg"},
      {"sym='I", "sym"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.arg);
    const prepare_result r = run({"outputmap=out.mrc", c.arg});
    EXPECT_EQ(r.status, vell::exit_failed);
    EXPECT_FALSE(r.mode_chosen);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("mapvell: " + c.key + ": ", 0), 0u) << r.err;
  }
}

// The refusals made once the header and the options are in: status 1, the
// file or option named, and no file created or changed.
TEST(MapvellCliRefusals, RefusedBeforeAnyFileIsOpened) {
  temp_dir dir;
  const std::string keep_text = "existing output\n";
  write_text(dir / "keep.mrc", keep_text);
  write_map(dir / "m8.mrc", 8);
  write_map(dir / "nx0.mrc", 0, 64);
  write_map(dir / "nxneg.mrc", -1, 64);
  write_map(dir / "short.mrc", 8, 4 * 8 * 8 * 8 - 1);
  write_map(dir / "huge.mrc", 2147483647, 4096);  // 4 n^3 is far beyond 64 bits
  write_map(dir / "big.mrc", 2000000, 4096);
  write_map(dir / "m58.mrc", 58);
  write_map(dir / "m221.mrc", 221);
  const std::set<std::string> before = listing(dir.path);

  struct refusal {
    std::string input;
    std::vector<std::string> options;
    std::string named;      // file or option at the head of the message
    bool fft_line = false;  // the transform's refusal line on the output
  };
  const std::string keep = "outputmap=" + (dir / "keep.mrc");
  const std::string fresh = "outputmap=" + (dir / "new.mrc");
  const std::string profile = "FFT1davg=" + (dir / "p.dat");
  const std::string ln_profile = "lnFFT1davg=" + (dir / "keep.mrc");
  const std::vector<refusal> cases = {
      {"nx0.mrc", {fresh}, "nx0.mrc"},
      {"nxneg.mrc", {profile}, "nxneg.mrc"},
      {"short.mrc", {fresh}, "short.mrc"},
      {"short.mrc", {ln_profile}, "short.mrc"},
      {"huge.mrc", {fresh}, "huge.mrc"},
      {"big.mrc", {fresh}, "big.mrc"},
      {"m8.mrc", {fresh, "apix=0"}, "apix"},
      {"m8.mrc", {keep, "apix=-2"}, "apix"},
      {"m8.mrc", {fresh, "apix=nan"}, "apix"},
      {"m8.mrc", {profile, "apix=inf"}, "apix"},  // checked in the profile mode too
      {"m8.mrc", {fresh, "mult=nan"}, "mult"},
      {"m8.mrc", {keep, "mult=-inf"}, "mult"},
      {"m8.mrc", {fresh, "lp=0", "apix=2"}, "lp"},
      {"m8.mrc", {fresh, "lp=0"}, "lp"},
      {"m8.mrc", {keep, "lp=-4"}, "lp"},
      {"m8.mrc", {fresh, "lp=-4", "apix=2"}, "lp"},
      {"m8.mrc", {fresh, "lp=nan"}, "lp"},
      {"m8.mrc", {fresh, "lp=inf", "apix=2"}, "lp"},  // a radius of 0 Fourier pixels
      {"m8.mrc", {fresh, "lp=1e-30"}, "lp"},          // 2 lp^2 underflows to 0
      {"m8.mrc", {fresh, "lp=,"}, "lp"},              // given, value left at 0
      {"m8.mrc", {fresh, "Bfactor=-150"}, "lp"},      // the B-factor needs lp
      {"m8.mrc", {fresh, "Bfactor=-150", "lp=0", "apix=2"}, "lp"},
      // exp(2000/4 * 48/64) at the corners is far beyond single precision.
      {"m8.mrc", {fresh, "Bfactor=-2000", "lp=6"}, "Bfactor"},
      {"m8.mrc", {keep, "Bfactor=-2000", "lp=6", "apix=1"}, "Bfactor"},
      {"m8.mrc", {fresh, "Bfactor=nan", "lp=6"}, "Bfactor"},
      {"m8.mrc", {fresh, "shrink=0"}, "shrink"},
      {"m8.mrc", {keep, "shrink=1"}, "shrink"},
      {"m8.mrc", {fresh, "shrink=9"}, "shrink"},
      {"m8.mrc", {fresh, "shrink=-3"}, "shrink"},
      {"m8.mrc", {fresh, "clip=0"}, "clip"},
      {"m8.mrc", {fresh, "clip=-5", "shrink=2"}, "clip"},
      {"m8.mrc", {profile, "clip=0"}, "clip"},
      {"m8.mrc", {fresh, "clip=4194304"}, "clip"},  // (2^22)^3 values wrap 64 bits
      {"m8.mrc", {keep, "clip=2147483647"}, "clip"},
      {"m8.mrc", {"lp=6"}, "outputmap"},
      {"m8.mrc", {"norm=y", "mask=3"}, "outputmap"},
      {"m58.mrc", {fresh, "lp=6"}, "m58.mrc", true},
      {"m221.mrc", {keep, "Bfactor=-100", "lp=6"}, "m221.mrc", true},
      {"m58.mrc", {profile}, "m58.mrc", true},
      {"m221.mrc", {ln_profile}, "m221.mrc", true},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.input + joined(c.options));
    const prepare_result r = run_prepare(dir / c.input, c.options);
    EXPECT_EQ(r.status, vell::exit_failed);
    EXPECT_FALSE(r.mode_chosen);
    EXPECT_EQ(r.out, c.fft_line ? refusal_line : "");
    const std::string named = c.named.find(".mrc") != std::string::npos ? dir / c.named : c.named;
    EXPECT_EQ(r.err.rfind("mapvell: " + named + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    if (c.fft_line) {
      const std::string edge = c.input.substr(1, c.input.find('.') - 1);  // m58.mrc: 58
      EXPECT_NE(r.err.find("edge " + edge), std::string::npos) << r.err;
    }
    EXPECT_EQ(listing(dir.path), before);
    std::ifstream in(dir / "keep.mrc", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), keep_text);
  }
}

TEST(MapvellCliRefusals, ChecksApplyOnlyWhereTheRunNeedsThem) {
  temp_dir dir;
  write_map(dir / "m58.mrc", 58);
  write_map(dir / "m1.mrc", 1);
  write_map(dir / "long.mrc", 8, 4 * 8 * 8 * 8 + 100);  // extra bytes are never read
  struct ok_case {
    std::string input;
    std::vector<std::string> options;
  };
  const std::vector<ok_case> cases = {
      {"m58.mrc", {"outputmap=o.mrc", "mask=20", "sym=I", "shrink=2"}},  // no transform
      {"m58.mrc", {"outputmap=o.mrc", "clip=4", "norm=y", "mult=2"}},
      {"m1.mrc", {"outputmap=o.mrc", "lp=1"}},  // edge 1 needs no transform
      {"m1.mrc", {"FFT1davg=p.dat"}},
      {"long.mrc", {"outputmap=o.mrc", "shrink=8", "clip=1"}},
      {"long.mrc", {"outputmap=o.mrc", "lp=1e30"}},  // a huge radius is a valid low-pass
  };
  for (const ok_case& c : cases) {
    SCOPED_TRACE(c.input + joined(c.options));
    const prepare_result r = run_prepare(dir / c.input, c.options);
    EXPECT_EQ(r.status, vell::exit_done) << r.err;
    EXPECT_TRUE(r.mode_chosen);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
