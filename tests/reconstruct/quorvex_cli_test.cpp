// The quorvex command line run in-process: usage, merge test, options, limits, exit statuses.
#include "reconstruct/quorvex_cli.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/partial_volume_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"
#include "support/failing_stream.hpp"
#include "support/partial_volume_path.hpp"
#include "support/test_files.hpp"

namespace {

using vell::test::lines;
using vell::test::temp_dir;
using vell::test::write_stack;
using vell::test::write_text;

// The exact text the program must print on standard output when it shows its usage, compared byte
// for byte in the usage tests, so any change to the program's usage text has to be copied here as
// well.
const std::string usage_text = lines({
    " ============================================================================",
    " This program is used to preform 3D reconstruction in cartesian coordination.",
    " Usage:quorvex <img> <ort> <map3d> ...",
    " <img>:raw image stck",
    " <ort>:orientation and center file",
    " <map3d>:3D reconstruction",
    " maxFR=<50>: max Fourier radius used to reconstruct",
    " imgmask=<185>:raw image mask radius (integer/pixel)",
    " norm=<0,1>:2D image normalization",
    " applyCTF=<y>,apix=<2.392>,vol=<300>,Cs=<2.7>,ampw=<0.07>,bfactor=<.0>",
    " contrast_flip=y, use for contrast flip image",
    " firstpeak=<y,y1> ignore CTF until first peak,y1:-1 before first peak",
    " first=<1>",
    " last=<1000>",
    " <bound=10> center shift less than 10 pixels,-1 to force images center at(0,0)",
    " mincc=<0.1>: the minimal cc value of particle used to reconstruct",
    " sym=<I>:the default symmetry is C1,I:icos;O:octahedron,T:32 point group,D:222 point group",
    " [reclargimg=<y>]:larg image reconstruct",
    " map3d merge=y sT1.tnf..... to merge and reconstruct result from reclargimg",
    " wfun=<0,1>,interploate weight fucntion(0:sin,1:inverse distance)",
    " ============================================================================",
});

// The first line a reconstruction run prints, before its line of CTF values; merge runs never
// print it, which the merge tests check by looking for "CTF:".
const std::string ctf_head =
    " CTF:voltage,Cs,amplitudeweight,Bfactor,apix,ignore_first_peak,first_peak\n";

// Status and captured standard output and error of one run.
struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Runs the whole command line in this process, with string streams in place of the console, so the
// tests can compare every character the program prints.
run_result run_quorvex(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = vell::quorvex_main(args, out, err);
  return {status, out.str(), err.str()};
}

// A 16 x 16 stack of 4 images and a matching orientation file: equal scores,
// centred particles, one CTF group.
struct QuorvexCli : ::testing::Test {
  // Declared before the three paths because members are initialised in declaration order and each
  // path is built from dir; moving it below them would use it before it exists.
  temp_dir dir;
  std::string stack = dir / "stack.mrc";
  std::string ort = dir / "ort.txt";
  std::string map = dir / "out.map";
  // Gives every test a 16-pixel, 4-image stack and four eleven-value records; the 0.5 shared by
  // all four records matches the reported "mean,sigma: 0.5 0" and "minCC: 0.5" of the default run.
  void SetUp() override {
    write_stack(stack, 16, 4);
    write_text(ort, lines({"1 10 20 30 0 0 0.5 1 1.5 1.6 10", "2 11 21 31 0 0 0.5 2 1.5 1.6 10",
                           "3 12 22 32 0 0 0.5 3 1.5 1.6 10", "4 13 23 33 0 0 0.5 4 1.5 1.6 10"}));
  }
  // Puts the stack, orientation file and map at arguments one to three, so the given options start
  // at argument four, where keys are looked up.
  std::vector<std::string> with(const std::vector<std::string>& options) const {
    std::vector<std::string> args{stack, ort, map};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
  // A full run through quorvex_main with the fixture's files and the given options.
  run_result run(const std::vector<std::string>& options) const {
    return run_quorvex(with(options));
  }
  // Everything up to the driver; the run must get there.
  void prepare(const std::vector<std::string>& options, vell::quorvex_run& r,
               std::string* out_text = nullptr) const {
    // Only the reading of arguments and input files runs here, not the reconstruction itself, so
    // tests can inspect the settings and selection in r without building a map.
    std::ostringstream out;
    const std::vector<std::string> args = with(options);
    // An empty optional means the run would go on to the driver; a value is the exit status the
    // run would stop with.
    const std::optional<int> end = vell::prepare_reconstruction(args, r, out);
    // EXPECT rather than ASSERT, so a run that stops early still lets the caller's checks on r
    // report what was read.
    EXPECT_FALSE(end.has_value()) << out.str();
    // The printed text is handed back only to callers that ask for it, such as the
    // stable-orientation check.
    if (out_text) *out_text = out.str();
  }
};

// Zero, one and two arguments all stop at the usage text with the usage status and nothing on
// standard error; even merge=y needs a third argument before it is acted on.
TEST_F(QuorvexCli, FewerThanThreeArgumentsPrintUsageOnly) {
  const std::vector<std::vector<std::string>> cases = {{}, {map}, {map, "merge=y"}, {stack, ort}};
  for (const auto& args : cases) {
    // Two cases have two arguments, so both are traced with the same label 2.
    SCOPED_TRACE(args.size());
    const run_result r = run_quorvex(args);
    EXPECT_EQ(r.status, vell::exit_usage);
    EXPECT_EQ(r.out, usage_text);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(QuorvexCli, MergeIsChosenByTheKeyOfArgumentTwo) {
  // Two partial volume files of an 8-pixel map; the value after "merge=" is never looked at.
  const std::vector<std::string> parts = {dir / "a.tnf", dir / "b.tnf"};
  {
    // maxFR 2 sets the edge of the partial grid; the cube of that edge is the number of Fourier
    // cells, and the weight array has one entry per cell.
    const std::int32_t maxFR = 2;
    const auto count =
        static_cast<std::size_t>(vell::partial_grid_edge(maxFR) * vell::partial_grid_edge(maxFR) *
                                 vell::partial_grid_edge(maxFR));
    std::vector<vell::cfloat> fourier(count, vell::cfloat{1.0f, 0.0f});
    std::vector<float> weight(count, 1.0f);
    vell::map_header header;
    // The header describes an 8-pixel map, which fixes the size of the merged output checked
    // below.
    vell::reset_map_header(header, 8, 2.0f);
    for (const std::string& p : parts) {
      vell::test::write_partial_volume(p, header, maxFR, fourier.data(), weight.data());
    }
  }
  // The key is matched with spaces before '=' allowed, and whatever follows '=' is ignored,
  // including nothing at all.
  for (const char* second : {"merge=", "merge=y", "merge  =anything"}) {
    SCOPED_TRACE(second);
    // Removing the map first means the size check can only pass if this run wrote the file, not an
    // earlier loop pass.
    std::filesystem::remove(map);
    const run_result r = run_quorvex({map, second, parts[0], parts[1]});
    EXPECT_EQ(r.status, vell::exit_done) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("CTF:"), std::string::npos) << r.out;
    // 1024 header bytes plus one 4-byte value for each of the 8 * 8 * 8 voxels: 1024 + 2048 = 3072
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(map), 1024u + 4u * 8 * 8 * 8);
  }
  // A merge run never opens an image stack: the missing partial file is named,
  // not the output map that a reconstruction run would take for the stack.
  const run_result missing = run_quorvex({map, "merge=y", dir / "none.tnf"});
  // A partial file that cannot be opened fails the run rather than showing usage.
  EXPECT_EQ(missing.status, vell::exit_failed);
  EXPECT_NE(missing.err.find("none.tnf"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out.find("CTF:"), std::string::npos) << missing.out;
}

// Without '=' there is no key, so "merge" as argument two is an orientation file name and the run
// is an ordinary reconstruction.
TEST_F(QuorvexCli, MergeWithoutEqualsSignIsAnOrientationFileName) {
  // No '=' means no key: the second argument is the orientation file.
  const std::string named_merge = dir / "merge";
  write_text(named_merge, lines({"1 0 0 0 0 0 0.5 1 1 1 0"}));
  // The stack is rewritten with one image to match the one-record file, because last defaults to
  // the number of images and a file with fewer records than last fails the run.
  write_stack(stack, 16, 1);
  const run_result r = run_quorvex({stack, named_merge, map});
  // Reading one particle proves the file named merge was read as orientation records.
  EXPECT_NE(r.out.find(" Total particle: 1\n"), std::string::npos) << r.out << r.err;

  // And as a missing file it is named in the error.
  const run_result missing = run_quorvex({stack, "merge", map});
  EXPECT_EQ(missing.status, vell::exit_failed);
  EXPECT_NE(missing.err.find("merge"), std::string::npos) << missing.err;
}

// With no options the whole standard output is fixed: the CTF lines with default values, the
// particle counts, four progress steps of 25% for the four used particles, and the IFFT line.
TEST_F(QuorvexCli, RunWithoutOptionsWritesTheMap) {
  const run_result r = run({});
  EXPECT_EQ(r.out, ctf_head +
                       lines({" 300 2.7 0.07 0 2.392 F F", " Total particle: 4",
                              " Used  particle: 4", " Discard particle: 0", " mean,sigma: 0.5 0",
                              " minCC: 0.5", " Image group: 1"}) +
                       "\r         25.00%\r         50.00%\r         75.00%\r        100.00%" +
                       "\n perform IFFT ...\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, vell::exit_done);
  // 1024 header bytes plus 4 bytes for each of the 16 * 16 * 16 voxels: 1024 + 16384 = 17408
  // bytes.
  EXPECT_EQ(std::filesystem::file_size(map), 1024u + 4u * 16 * 16 * 16);
}

// The console lines are the run's log: when standard output loses them the
// run ends with status 1 naming it. The map, complete by then, stays.
TEST_F(QuorvexCli, LostConsoleOutputFailsTheRun) {
  // A stream that loses its contents at the first flush, standing in for a console whose writes
  // fail.
  vell::test::failing_stream out(vell::test::loss::at_flush);
  std::ostringstream err;
  const int status = vell::quorvex_main(with({}), out, err);
  EXPECT_EQ(status, vell::exit_failed);
  EXPECT_EQ(err.str(), "quorvex: standard output: write failed\n");
  // held() shows what the program wrote before the loss, proving the run reached its last summary
  // line.
  EXPECT_NE(out.held().find(" Image group: 1\n"), std::string::npos) << out.held();
  // The loss is found only after the map is written, so the map has its full size.
  EXPECT_EQ(std::filesystem::file_size(map), 1024u + 4u * 16 * 16 * 16);
}

TEST_F(QuorvexCli, ReclargimgWritesAPartialVolumeFile) {
  // first=2 and last=3 limit the run to two particles, and maxFR 3 sets the grid of the partial
  // file.
  const run_result r = run({"reclargimg=y", "maxFR=3", "first=2", "last=3"});
  EXPECT_EQ(r.status, vell::exit_done) << r.err;
  EXPECT_NE(r.out.find(" Particle data from 2 to 3 !\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("100.00%\n Write to map....\n"), std::string::npos) << r.out;
  // The grid edges the tests pin (12 for maxFR 4, 16 for maxFR 6) follow 2 * maxFR + 4, so maxFR 3
  // gives an edge of 10: 1028 header bytes plus 12 bytes for each of the 1000 cells, 13028 bytes.
  EXPECT_EQ(std::filesystem::file_size(map), 1028u + 12u * 10 * 10 * 10);
}

// The CTF values are printed whether or not applyCTF is given; firstpeak sets the first flag, and
// the y1 value sets the second as well.
TEST_F(QuorvexCli, CtfSettingsLines) {
  struct ctf_case {
    std::vector<std::string> options;
    std::string values;
  };
  const std::vector<ctf_case> cases = {
      {{}, " 300 2.7 0.07 0 2.392 F F"},
      {{"firstpeak=n"}, " 300 2.7 0.07 0 2.392 T F"},
      {{"firstpeak=y1"}, " 300 2.7 0.07 0 2.392 T T"},
      {{"vol=200", "Cs=2", "ampw=0.1", "bfactor=50", "apix=1.5", "applyCTF=y"},
       " 200 2 0.1 50 1.5 F F"},
  };
  for (const ctf_case& c : cases) {
    SCOPED_TRACE(c.values);
    const run_result r = run(c.options);
    // Compares only the first two lines: the length covers the heading, the value line and its
    // newline, so the rest of the output does not matter here.
    EXPECT_EQ(r.out.substr(0, ctf_head.size() + c.values.size() + 1), ctf_head + c.values + "\n");
  }
}

// Keys are matched case-sensitively and must come from the program's table; a key with no '=', an
// empty key, a space in place of '=', merge=y after argument three and an over-long key are all
// unknown.
TEST_F(QuorvexCli, UnknownOperationPrintsItsLineAndUsage) {
  // Argument 4 or later without a key from the table: the whole argument is shown.
  const std::vector<std::string> bad = {"applyCTF", "=5",         "Cs 2.7",
                                        "maxfr=8",  "Maxfr = 9",  "bogus=1",
                                        "merge=y",  "ApplyCTF=y", std::string(100, 'k') + "=1"};
  for (const std::string& arg : bad) {
    SCOPED_TRACE(arg);
    // Each bad argument sits between a valid option and a bad value; the output names only the bad
    // argument, so reading stops at the first unknown operation before maxFR=bad could fail the
    // run.
    const run_result r = run({"maxFR=3", arg, "maxFR=bad"});
    EXPECT_EQ(r.status, vell::exit_usage);
    // The unknown argument is printed whole, followed by the full usage text, with the usage
    // status.
    EXPECT_EQ(r.out, " Unknow operation:" + arg + "\n" + usage_text);
    EXPECT_EQ(r.err, "");
  }
}

// The stack is opened before argument four onward is looked at, so a missing stack fails the run
// with an empty standard output even when an unknown key follows.
TEST_F(QuorvexCli, MissingStackIsReportedBeforeAnUnknownKey) {
  const run_result r = run_quorvex({dir / "none.mrc", ort, map, "bogus"});
  EXPECT_EQ(r.status, vell::exit_failed);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("none.mrc"), std::string::npos) << r.err;
}

// Each bad value fails the run and the error names the key; the cases cover empty values,
// fractions where whole numbers are required, a sym letter without its number, an out-of-range
// wfun and unreadable numbers.
TEST_F(QuorvexCli, BadOptionValuesEndTheRunNamingTheOption) {
  struct bad_case {
    std::string arg;
    std::string key;
  };
  const std::vector<bad_case> cases = {
      {"maxFR=", "maxFR"},  {"maxFR=50.5", "maxFR"}, {"norm=y", "norm"},
      {"norm=1", "norm"},   {"sym=D", "sym"},        {"sym=C", "sym"},
      {"sym=", "sym"},      {"wfun=2", "wfun"},      {"firstpeak=", "firstpeak"},
      {"apix=abc", "apix"}, {"first=x", "first"},    {"ort2=", "ort2"},
      {"ort2=''", "ort2"},  {"bound=1.5", "bound"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.arg);
    const run_result r = run({c.arg});
    EXPECT_EQ(r.status, vell::exit_failed);
    EXPECT_NE(r.err.find(c.key), std::string::npos) << r.err;
    // Options are read before anything is printed.
    EXPECT_EQ(r.out, "");
  }
}

// Each case reads one set of options and checks the resulting settings with its own lambda, so one
// table covers the defaults and the special cases.
TEST_F(QuorvexCli, AcceptedOptionValues) {
  using vell::run_settings;
  struct ok_case {
    std::vector<std::string> options;
    std::function<void(const run_settings&)> expect;
  };
  const std::vector<ok_case> cases = {
      {{},
       [](const run_settings& s) {
         // The defaults come from the 16-pixel, 4-image stack: pixel_count is 16 * 16 = 256 and
         // last is the image count 4.
         EXPECT_EQ(s.box_size, 16);
         EXPECT_EQ(s.pixel_count, 256);
         EXPECT_EQ(s.maxFR, 4);
         EXPECT_EQ(s.bound, 4);
         EXPECT_EQ(s.first, 1);
         EXPECT_EQ(s.last, 4);
         EXPECT_EQ(vell::partial_grid_edge(s.maxFR), 12);
         EXPECT_EQ(s.nsym, 1);
         EXPECT_FALSE(s.applyCTF || s.norm || s.imgmask_on || s.reclargimg || s.ort2 ||
                      s.contrast_flip || s.firstpeak || s.firstpeak_y1);
         EXPECT_EQ(s.wfun, 1);
         EXPECT_EQ(s.wfun_param, 0.4f);
       }},
      {{"maxFR=6"}, [](const run_settings& s) { EXPECT_EQ(vell::partial_grid_edge(s.maxFR), 16); }},
      {{"maxFR =5"}, [](const run_settings& s) { EXPECT_EQ(s.maxFR, 5); }},
      {{"norm=0,1"}, [](const run_settings& s) { EXPECT_TRUE(s.norm); }},
      {{"maxFR=,50"}, [](const run_settings& s) { EXPECT_EQ(s.maxFR, 4); }},
      {{"applyCTF="}, [](const run_settings& s) { EXPECT_TRUE(s.applyCTF); }},
      {{"applyCTF=n"}, [](const run_settings& s) { EXPECT_TRUE(s.applyCTF); }},
      {{"reclargimg=no", "contrast_flip=0"},
       [](const run_settings& s) { EXPECT_TRUE(s.reclargimg && s.contrast_flip); }},
      {{"sym=I"}, [](const run_settings& s) { EXPECT_EQ(s.nsym, 60); }},
      {{"sym=Icos"}, [](const run_settings& s) { EXPECT_EQ(s.nsym, 60); }},
      {{"sym=i"}, [](const run_settings& s) { EXPECT_EQ(s.nsym, 1); }},
      {{"sym=O"}, [](const run_settings& s) { EXPECT_EQ(s.nsym, 24); }},
      {{"sym=T"}, [](const run_settings& s) { EXPECT_EQ(s.nsym, 6); }},
      {{"sym=D2"},
       [](const run_settings& s) {
         EXPECT_EQ(s.nsym, 4);
         EXPECT_EQ(s.sym_letter, 'D');
       }},
      {{"sym=C5"},
       [](const run_settings& s) {
         EXPECT_EQ(s.nsym, 1);
         EXPECT_EQ(s.sym_letter, 'C');
       }},
      {{"wfun=2,0.5"},
       [](const run_settings& s) {
         EXPECT_EQ(s.wfun, 2);
         EXPECT_EQ(s.wfun_param, 0.5f);
       }},
      {{"wfun=1,0.5"},
       [](const run_settings& s) {
         EXPECT_EQ(s.wfun, 1);
         EXPECT_EQ(s.wfun_param, 0.4f);
       }},
      {{"wfun=0"}, [](const run_settings& s) { EXPECT_EQ(s.wfun, 0); }},
      {{"firstpeak=y1"}, [](const run_settings& s) { EXPECT_TRUE(s.firstpeak && s.firstpeak_y1); }},
      {{"firstpeak=Y1"}, [](const run_settings& s) { EXPECT_TRUE(s.firstpeak && s.firstpeak_y1); }},
      {{"firstpeak=n"},
       [](const run_settings& s) {
         EXPECT_TRUE(s.firstpeak);
         EXPECT_FALSE(s.firstpeak_y1);
       }},
      {{"firstpeak=y"}, [](const run_settings& s) { EXPECT_FALSE(s.firstpeak_y1); }},
      {{"imgmask=50", "imgmask=0"},
       [](const run_settings& s) {
         EXPECT_TRUE(s.imgmask_on);
         EXPECT_EQ(s.imgmask, 0.0f);
       }},
      {{"imgmask=-3"}, [](const run_settings& s) { EXPECT_FALSE(s.imgmask_on); }},
      {{"bound=7", "bound=-1"}, [](const run_settings& s) { EXPECT_EQ(s.bound, -1); }},
      {{"mincc=0.25", "ridgeLen=1.5", "bfactor=-20"},
       [](const run_settings& s) {
         EXPECT_EQ(s.mincc, 0.25f);
         EXPECT_EQ(s.ridgeLen, 1.5f);
         EXPECT_EQ(s.bfactor, -20.0f);
       }},
      {{"first=2", "last=3"},
       [](const run_settings& s) {
         EXPECT_EQ(s.first, 2);
         EXPECT_EQ(s.last, 3);
       }},
  };
  for (const ok_case& c : cases) {
    // Only the first option labels the trace.
    SCOPED_TRACE(c.options.empty() ? "(none)" : c.options.front());
    vell::quorvex_run r;
    prepare(c.options, r);
    c.expect(r.settings);
  }
}

// The readers' decision travels with the run, apart from the options: the
// automatic threshold of four equal scores is that score, and the option
// keeps the 0 that asked for it.
TEST_F(QuorvexCli, SelectionIsKeptBesideTheOptions) {
  // The option value and the threshold actually used are kept apart: option mincc 0 asks for an
  // automatic threshold, which for four equal scores of 0.5 becomes 0.5.
  struct selection_case {
    std::vector<std::string> options;
    float option_mincc, used_mincc;
    std::int32_t selected;
  };
  const std::vector<selection_case> cases = {
      {{}, 0.0f, 0.5f, 4},
      {{"mincc=0.25"}, 0.25f, 0.25f, 4},
      {{"mincc=0.75"}, 0.75f, 0.75f, 0},
      {{"first=2", "last=3"}, 0.0f, 0.5f, 2},
      {{"ort2=" + ort, "mincc=0.75"}, 0.75f, 0.75f, 4},  // stable pairs pass any threshold
  };
  for (const selection_case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "(none)" : c.options.front());
    vell::quorvex_run r;
    prepare(c.options, r);
    EXPECT_EQ(r.settings.mincc, c.option_mincc);
    EXPECT_EQ(r.selection.mincc, c.used_mincc);
    EXPECT_EQ(r.selection.selected_count, c.selected);
    EXPECT_EQ(r.selection.ctf_group_count, 1);
  }
}

// The value of ort2 is one file name: trailing spaces are dropped, one pair of single or double
// quotes is removed, and spaces and commas inside the name are kept even without quotes.
TEST_F(QuorvexCli, SecondOrientationFileNameIsTakenWhole) {
  // The test runs in a subdirectory so names with spaces and commas sit inside a real path.
  const std::string sub = (dir.path / "dir").string();
  std::filesystem::create_directories(sub);
  const std::string same =
      lines({"1 10 20 30 0 0 0.5 1 1.5 1.6 10", "2 11 21 31 0 0 0.5 2 1.5 1.6 10",
             "3 12 22 32 0 0 0.5 3 1.5 1.6 10", "4 13 23 33 0 0 0.5 4 1.5 1.6 10"});
  // Both second files repeat the fixture's records, so every orientation pair agrees.
  write_text(sub + "/b.txt", same);
  write_text(sub + "/b c,d.txt", same);
  struct name_case {
    std::string arg;
    std::string name;
  };
  const std::vector<name_case> cases = {
      {"ort2=" + sub + "/b.txt", sub + "/b.txt"},
      {"ort2=" + sub + "/b.txt   ", sub + "/b.txt"},
      {"ort2='" + sub + "/b c,d.txt'", sub + "/b c,d.txt"},
      {"ort2=\"" + sub + "/b.txt\"", sub + "/b.txt"},
      {"ort2=" + sub + "/b c,d.txt", sub + "/b c,d.txt"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.arg);
    vell::quorvex_run r;
    std::string out;
    prepare({c.arg}, r, &out);
    EXPECT_TRUE(r.settings.ort2);
    EXPECT_EQ(r.settings.ort2_name, c.name);
    // Identical angles in both files: all four are stable.
    EXPECT_NE(out.find(" Stable orientation: 4\n"), std::string::npos) << out;
  }
}

// write_stack puts nx and nz in the header and writes data_bytes of image data; a stack needs at
// least 4 bytes per pixel of every image, and may be longer.
TEST_F(QuorvexCli, StackHeaderLimits) {
  struct stack_case {
    std::int32_t nx;
    std::int32_t nz;
    std::int64_t data_bytes;
    bool accepted;
  };
  const std::vector<stack_case> cases = {
      {16, 4, 4 * 16 * 16 * 4, true},
      {16, 4, 4 * 16 * 16 * 4 + 100, true},  // longer is fine
      {16, 4, 4 * 16 * 16 * 4 - 1, false},   // one byte short
      {16, 0, 0, true},
      {2, 1, 16, true},
      {1, 1, 4, false},
      {0, 4, 0, false},
      {-16, 4, 0, false},
      {16, -1, 0, false},
      {2147483647, 2147483647, 0, false},  // nonsense sizes must not lead to a huge allocation
      {46341, 1, 0, false},
  };
  // An empty orientation file with last=0 reads no particle, so an accepted stack only has to
  // reach " Total particle: 0".
  write_text(ort, "");
  for (const stack_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " " + std::to_string(c.nz) + " " +
                 std::to_string(c.data_bytes));
    write_stack(stack, c.nx, c.nz, c.data_bytes);
    const run_result r = run({"last=0"});
    if (c.accepted) {
      EXPECT_NE(r.out.find(" Total particle: 0\n"), std::string::npos) << r.out << r.err;
    } else {
      // A refused header fails the run before any output and names the stack file.
      EXPECT_EQ(r.status, vell::exit_failed);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("stack.mrc"), std::string::npos) << r.err;
    }
  }
}

TEST_F(QuorvexCli, StackShorterThanItsHeader) {
  // 1023 bytes cannot hold the 1024-byte header the sizes elsewhere in these tests assume.
  write_text(stack, std::string(1023, '\0'));
  const run_result r = run({});
  EXPECT_EQ(r.status, vell::exit_failed);
  EXPECT_NE(r.err.find("stack.mrc"), std::string::npos) << r.err;
}

TEST_F(QuorvexCli, SettingLimits) {
  // n = 16: the normal driver allows maxFR up to 16 - 1 - 8 = 7, the partial one up to 8.
  struct limit_case {
    std::vector<std::string> options;
    std::string key;  // empty: accepted
  };
  // wfun 2, 3 and 4 require a positive parameter; apix, vol and ampw are checked only when
  // applyCTF is given, and ampw must lie in [0, 1].
  const std::vector<limit_case> cases = {
      {{"maxFR=7"}, ""},
      {{"maxFR=8"}, "maxFR"},
      {{"maxFR=0"}, ""},
      {{"maxFR=-1"}, "maxFR"},
      {{"maxFR=2147483647"}, "maxFR"},
      {{"maxFR=8", "reclargimg=y"}, ""},
      {{"maxFR=9", "reclargimg=y"}, "maxFR"},
      {{"wfun=2,0"}, "wfun"},
      {{"wfun=3,-1"}, "wfun"},
      {{"wfun=4,-0.5"}, "wfun"},
      {{"wfun=4,0.1"}, ""},
      {{"wfun=5,0"}, ""},
      {{"wfun=2,0.5", "wfun=1"}, ""},
      {{"apix=0"}, ""},  // the pixel size matters only for the CTF
      {{"applyCTF=y", "apix=0"}, "apix"},
      {{"applyCTF=y", "apix=-1"}, "apix"},
      {{"applyCTF=y", "vol=0"}, "vol"},
      {{"applyCTF=y", "ampw=-0.01"}, "ampw"},
      {{"applyCTF=y", "ampw=1.01"}, "ampw"},
      {{"applyCTF=y", "ampw=0"}, ""},
      {{"applyCTF=y", "ampw=1"}, ""},
      {{"ampw=2"}, ""},
  };
  for (const limit_case& c : cases) {
    std::string label;
    // Joins all options of a case into one trace label.
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    const run_result r = run(c.options);
    if (c.key.empty()) {
      EXPECT_NE(r.out.find(" Total particle: 4\n"), std::string::npos) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, vell::exit_failed);
      // Limits are checked before any line is printed or any particle is read.
      EXPECT_EQ(r.out, "");  // refused before anything is printed or read
      EXPECT_NE(r.err.find(c.key), std::string::npos) << r.err;
    }
  }
}

// The radius a user meets the limit with, word for word, for an even and an
// odd image edge: the texts come from the one rule of the largest radius.
TEST_F(QuorvexCli, RadiusLimitMessages) {
  struct text_case {
    std::int32_t n;
    std::vector<std::string> options;
    std::string err;  // empty: accepted
  };
  // The two limit texts, word for word.
  auto normal = [](std::int32_t n, std::int32_t top, std::int32_t got) {
    // For n = 16 the normal limit is 16 - 1 - 8 = 7; for n = 15, 15 / 2 is 7 in integer division,
    // so the limit is again 15 - 1 - 7 = 7.
    return "quorvex: maxFR: maxFR + n/2 must not exceed n - 1, so at most " + std::to_string(top) +
           " for image edge " + std::to_string(n) + " (got " + std::to_string(got) + ")\n";
  };
  auto partial = [](std::int32_t n, std::int32_t top, std::int32_t got) {
    // The partial limit is n/2: 8 for n = 16 and 7 for n = 15.
    return "quorvex: maxFR: with reclargimg it must not exceed n/2 = " + std::to_string(top) +
           " for image edge " + std::to_string(n) + " (got " + std::to_string(got) + ")\n";
  };
  const std::vector<text_case> cases = {
      {16, {"maxFR=7"}, ""},
      {16, {"maxFR=8"}, normal(16, 7, 8)},
      {16, {"maxFR=8", "reclargimg=y"}, ""},
      {16, {"maxFR=9", "reclargimg=y"}, partial(16, 8, 9)},
      {16, {"maxFR=-1", "reclargimg=y"}, "quorvex: maxFR: must not be negative (got -1)\n"},
      {15, {"maxFR=7"}, ""},
      {15, {"maxFR=8"}, normal(15, 7, 8)},
      {15, {"maxFR=7", "reclargimg=y"}, ""},
      {15, {"maxFR=8", "reclargimg=y"}, partial(15, 7, 8)},
  };
  for (const text_case& c : cases) {
    std::string label = std::to_string(c.n) + ":";
    for (const std::string& o : c.options) label += " " + o;
    SCOPED_TRACE(label);
    write_stack(stack, c.n, 4);
    const run_result r = run(c.options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? vell::exit_done : vell::exit_failed);
  }
}

// Records are counted in reads of values, not in lines: blank lines and an incomplete read at the
// end of the file are ignored, but a complete read counts even if it cannot be read as numbers.
TEST_F(QuorvexCli, OrientationRecordCountAgainstStack) {
  // The stack holds 4 images.
  const std::string rec = "9 1 2 3 0 0 0.5 1 1.5 1.6 10";
  struct count_case {
    std::string text;
    bool accepted;
  };
  const std::vector<count_case> cases = {
      {lines({rec, rec, rec, rec}), true},
      {lines({rec, rec, rec, rec, rec}), false},
      {lines({rec, rec, rec, rec, "", "", "   "}), true},   // trailing blank lines
      {lines({rec, rec, rec, rec, "5 1 2"}), true},         // short last read cut off by the end
      {lines({rec, rec, rec, rec, "5 1 2 3 4 5"}), false},  // six values make one read
      {lines({rec, rec, rec, rec, "5 x 2 3 4 5"}), false},  // an unreadable read counts too
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(ort, c.text);
    const run_result r = run({});
    if (c.accepted) {
      EXPECT_NE(r.out.find(" Total particle: 4\n"), std::string::npos) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, vell::exit_failed);
      // The CTF lines are printed before the records are counted, so a refused file still leaves
      // them on standard output, followed by the mismatch line.
      EXPECT_EQ(r.out, ctf_head + " 300 2.7 0.07 0 2.392 F F\n" +
                           " the imgstck and ortfile are not match\n");
      // The error names the file, the record count and the image count.
      EXPECT_NE(r.err.find("ort.txt: holds 5 records, more than the 4 images of "),
                std::string::npos)
          << r.err;
    }
  }
}

TEST_F(QuorvexCli, OrientationFileShorterThanLast) {
  write_text(ort, lines({"1 10 20 30 0 0 0.5 1 1.5 1.6 10", "2 11 21 31 0 0 0.5 2 1.5 1.6 10"}));
  // Two records against the default last of 4 fail the run before the particle counts are printed.
  const run_result r = run({});  // last defaults to the 4 images
  EXPECT_EQ(r.status, vell::exit_failed);
  EXPECT_NE(r.err.find("ort.txt"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Total particle"), std::string::npos) << r.out;
}

TEST_F(QuorvexCli, MissingOrientationFile) {
  // A missing orientation file fails the run and the error names it.
  const run_result r = run_quorvex({stack, dir / "absent.txt", map});
  EXPECT_EQ(r.status, vell::exit_failed);
  EXPECT_NE(r.err.find("absent.txt"), std::string::npos) << r.err;
}

// Each of the three name positions, and a partial file name in a merge run, is tried empty.
TEST_F(QuorvexCli, EmptyFileNameIsSaidToBeEmpty) {
  // An empty argument (an unset shell variable, say) must not leave the
  // message starting with a bare ": ".
  const std::vector<std::vector<std::string>> cases = {
      {"", ort, map},
      {stack, "", map},
      {stack, ort, ""},
      {map, "merge=y", ""},  // a partial volume file
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " | " + args[1] + " | " + args[2]);
    const run_result r = run_quorvex(args);
    EXPECT_EQ(r.status, vell::exit_failed);
    // rfind from position 0 returning 0 checks that the error starts with this text.
    EXPECT_EQ(r.err.rfind("quorvex: (empty file name): ", 0), 0u) << r.err;
  }
}

TEST_F(QuorvexCli, ArgumentsLongerThanSixtyFourCharactersAreKeptWhole) {
  // A name of well over 64 characters must reach the settings unchanged.
  const std::string long_name = dir / (std::string(120, 'o') + ".txt");
  write_text(long_name, lines({"1 10 20 30 0 0 0.5 1 1.5 1.6 10"}));
  write_stack(stack, 16, 1);
  std::vector<std::string> options;
  // Sixty options, all of one key, with values 0 to 7 that stay within the limit of 7 for a
  // 16-pixel edge; the last one, 59 % 8 = 3, must win.
  for (int i = 0; i < 60; ++i) options.push_back("maxFR=" + std::to_string(i % 8));
  std::vector<std::string> args{stack, long_name, map};
  args.insert(args.end(), options.begin(), options.end());
  vell::quorvex_run r;
  std::ostringstream out;
  EXPECT_FALSE(vell::prepare_reconstruction(args, r, out).has_value());
  EXPECT_EQ(r.settings.ort_name, long_name);
  EXPECT_EQ(r.settings.maxFR, 59 % 8);
}

}  // namespace

namespace {

// The output file is opened before the particle loop in both normal and reclargimg runs, so a
// directory that does not exist fails the run before any progress is printed.
TEST_F(QuorvexCli, UnwritableOutputFailsBeforeAnyParticleIsRead) {
  const std::string unwritable = dir / "no_such_dir/out.map";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"reclargimg=y"}}) {
    std::vector<std::string> args{stack, ort, unwritable};
    args.insert(args.end(), options.begin(), options.end());
    const run_result r = run_quorvex(args);
    EXPECT_EQ(r.status, vell::exit_failed);
    EXPECT_NE(r.err.find("no_such_dir/out.map"), std::string::npos) << r.err;
    // Progress lines contain '%', so its absence shows that no particle was processed.
    EXPECT_EQ(r.out.find('%'), std::string::npos) << "no particle may be read first: " << r.out;
  }
}

// A link named as the map stays a link and its target receives the map, in
// all three runs that write one; a link to a full device ends the run with
// status 1 naming the link.
TEST_F(QuorvexCli, OutputThroughSymbolicLinks) {
  namespace fs = std::filesystem;
  // link.map is a relative link to an existing older map; part.tnf is an absolute link whose
  // target does not exist until the reclargimg case writes it.
  fs::create_directory(dir.path / "maps");
  write_text(dir / "maps/real.map", "an older map");
  fs::create_symlink("maps/real.map", dir / "link.map");
  fs::create_symlink(dir / "maps/real.tnf", dir / "part.tnf");  // dangling until written
  const std::string link = dir / "link.map";
  const std::string part = dir / "part.tnf";
  struct link_case {
    std::vector<std::string> args;
    std::string link, target;
    std::uintmax_t bytes;
  };
  // The cases run in order: the reclargimg case creates the partial file that the merge case then
  // reads through part.tnf.
  const link_case cases[] = {
      {{stack, ort, link}, link, "maps/real.map", 1024u + 4u * 16 * 16 * 16},
      {{stack, ort, part, "reclargimg=y", "maxFR=3"},
       part,
       dir / "maps/real.tnf",
       1028u + 12u * 10 * 10 * 10},
      {{link, "merge=y", part}, link, "maps/real.map", 1024u + 4u * 16 * 16 * 16},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // Cutting the target to 5 bytes before the merge means the size check passes only if the merge
    // rewrote it.
    if (c.args[1] == "merge=y") fs::resize_file(dir / "maps/real.map", 5);
    const run_result r = run_quorvex(c.args);
    EXPECT_EQ(r.status, vell::exit_done) << r.err;
    EXPECT_TRUE(fs::is_symlink(c.link));
    // The link keeps its relative or absolute target as it was made.
    EXPECT_EQ(fs::read_symlink(c.link), c.target);
    // Appending an absolute target to dir.path yields that target, so one expression covers both
    // relative and absolute links.
    EXPECT_EQ(fs::file_size(dir.path / c.target), c.bytes);
  }
  std::vector<std::string> names;
  // The sorted listing shows that the runs left no other files behind and did not replace any
  // link.
  for (const auto& e : fs::recursive_directory_iterator(dir.path)) {
    names.push_back(e.path().lexically_relative(dir.path).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.map", "maps", "maps/real.map", "maps/real.tnf",
                                             "ort.txt", "part.tnf", "stack.mrc"}));

  // A map written through a link to a full device fails in both a reconstruction and a merge run.
  for (const auto& args : {std::vector<std::string>{stack, ort, dir / "full"},
                           std::vector<std::string>{dir / "full", "merge=y", part}}) {
    SCOPED_TRACE(args[1]);
    // Both names are removed so that each pass can create its link afresh.
    fs::remove(dir / "full");
    fs::remove(dir / "full.dev");
    const std::string node = vell::test::device_link(dir / "full", vell::test::device_kind::full);
    const run_result r = run_quorvex(args);
    EXPECT_EQ(r.status, vell::exit_failed);
    // The error names the link the user gave, not the device it points to.
    EXPECT_EQ(r.err.rfind("quorvex: " + dir / "full" + ": write failed: ", 0), 0u) << r.err;
    // After the failure the link is still a link and its target is still a character device.
    EXPECT_TRUE(fs::is_symlink(dir / "full"));
    EXPECT_TRUE(vell::test::is_char_device(node));
  }
}

}  // namespace
