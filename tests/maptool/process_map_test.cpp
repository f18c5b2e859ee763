// The processing mode through mapvell_main: fixed step order, precedence, outputs and refusals.
#include "maptool/process_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/failing_stream.hpp"
#include "../support/test_files.hpp"
#include "maptool/clip_map.hpp"
#include "maptool/fourier_filters.hpp"
#include "maptool/hard_mask.hpp"
#include "maptool/mapvell_cli.hpp"
#include "maptool/normalize_map.hpp"
#include "maptool/shrink_map.hpp"
#include "maptool/soft_mask.hpp"
#include "maptool/symmetrize_map.hpp"
#include "shared/map_header.hpp"
#include "map_fixtures.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

using test::map_bytes;
using test::random_map;

using test::read_text;
using test::temp_dir;
using test::write_text;

// The header decoded from a map file written by the tool, and the floats that follow it.
struct map_file_contents {
  map_header header;
  std::vector<float> values;
};

// The first map_header_bytes bytes are decoded as the header and the rest are read as floats. A
// trailing partial float is dropped by the integer division. A file shorter than a header records
// a test failure and returns a default result instead of reading past the end.
map_file_contents read_map(const std::string& path) {
  const std::string s = read_text(path);
  map_file_contents m;
  if (s.size() < map_header_bytes) {
    ADD_FAILURE() << path << " holds " << s.size() << " bytes";
    return m;
  }
  map_header_bytes_t hb;
  std::memcpy(hb.data(), s.data(), hb.size());
  m.header = decode_map_header(hb);
  m.values.resize((s.size() - map_header_bytes) / sizeof(float));
  std::memcpy(m.values.data(), s.data() + map_header_bytes, m.values.size() * sizeof(float));
  return m;
}

// A header such as a reconstruction writes, with a few words that a reset
// would change, so a kept header and a reset one can be told apart.
map_header input_header(std::int32_t n) {
  map_header h;
  reset_map_header(h, n, 2.5f);
  h.dmin = -3;
  h.dmax = 7;
  h.rms = 1.5f;
  h.label[0] = 'q';
  return h;
}

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Calls the command-line entry point in-process and captures both streams as strings, so printed
// text can be compared exactly.
run_result mapvell(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = mapvell_main(args, out, err);
  return {status, out.str(), err.str()};
}

// Each test gets a fresh temporary directory and a 16-cube of random values from seed 11, written
// to in.mrc before the test body runs. out.mrc exists only once a run writes it.
struct ProcessMap : ::testing::Test {
  temp_dir dir;
  static constexpr std::int32_t n = 16;
  map_header header = input_header(n);
  std::vector<float> values = random_map(n, 11, -1.0f, 1.0f);
  std::string in = dir / "in.mrc";
  std::string out = dir / "out.mrc";
  void SetUp() override { write_text(in, map_bytes(header, values)); }
  std::string outputmap() const { return "outputmap=" + out; }
};

TEST_F(ProcessMap, OutputmapAloneCopiesHeaderAndCubeAndDropsTrailingBytes) {
  // The bytes after the cube must not reach the output, which holds only the header and the n^3
  // floats.
  write_text(in, map_bytes(header, values) + "trailing bytes");
  const run_result r = mapvell({in, outputmap()});
  ASSERT_EQ(r.status, exit_done) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(out), map_bytes(header, values));
}

TEST_F(ProcessMap, ApixAloneResetsTheHeaderAndKeepsTheValues) {
  // apix alone rebuilds the header for the same edge with the new voxel size. The output therefore
  // matches a fresh reset and drops the input's altered words.
  const run_result r = mapvell({in, outputmap(), "apix=1.7"});
  ASSERT_EQ(r.status, exit_done) << r.err;
  map_header want;
  reset_map_header(want, n, 1.7f);
  EXPECT_EQ(read_text(out), map_bytes(want, values));
}

TEST_F(ProcessMap, ClipWinsOverShrinkAndPrintsItsLine) {
  // With both clip and shrink given, only clip applies. The expected bytes come from the clip
  // kernels run on the input, and the printed line has the exact spacing shown.
  const run_result r = mapvell({in, outputmap(), "shrink=2", "clip=6"});
  ASSERT_EQ(r.status, exit_done) << r.err;
  EXPECT_EQ(r.out, " clip= 6\n");
  EXPECT_EQ(read_text(out), map_bytes(clip_header(header, 6), clip_map(values, n, 6)));
}

// The clip line is the run's log: when standard output loses it the run ends
// with status 1 naming it. The map, complete by then, stays.
TEST_F(ProcessMap, LostConsoleOutputFailsTheRun) {
  // This stream reports a loss when flushed. The clip line is still held, but the run must fail
  // even though the map was already written.
  test::failing_stream console(test::loss::at_flush);
  std::ostringstream err;
  const std::vector<std::string> args = {in, outputmap(), "clip=6"};
  const int status = mapvell_main(args, console, err);
  EXPECT_EQ(status, exit_failed);
  EXPECT_EQ(err.str(), "mapvell: standard output: write failed\n");
  EXPECT_EQ(console.held(), " clip= 6\n");
  // The header followed by a 6-cube of 4-byte floats: the clipped map was complete before the
  // console failure.
  EXPECT_EQ(read_text(out).size(), map_header_bytes + 4u * 6 * 6 * 6);
}

TEST_F(ProcessMap, ShrinkWritesTheShrunkCubeAndHeader) {
  const run_result r = mapvell({in, outputmap(), "shrink=3"});
  ASSERT_EQ(r.status, exit_done) << r.err;
  EXPECT_EQ(r.out, "");
  const map_file_contents m = read_map(out);
  worker_pool pool(1);
  // The expected edge 5 is 16 divided by 3 with the remainder dropped. The header comes from
  // shrink_header and the values from the shrink kernel on one thread.
  EXPECT_EQ(read_text(out), map_bytes(shrink_header(header, 5, 3), shrink_map(values, n, 3, pool)));
  // The voxel is three times as large: the map keeps its physical size.
  EXPECT_FLOAT_EQ(m.header.cella[0] / m.header.mx, 3 * header.cella[0] / header.mx);
}

// Each row's options against the kernels called by hand in the fixed order.
TEST_F(ProcessMap, StepsRunInTheirFixedOrderWithTheirPrecedence) {
  // Each row pairs command-line options with a function that applies, by hand and in order, the
  // kernels the tool should call. The function is a captureless lambda, so it can turn into this
  // pointer; it can still use n because n is a static constexpr member.
  struct row {
    const char* what;
    std::vector<std::string> options;
    void (*expected)(std::vector<float>& map, worker_pool& pool);
  };
  const row rows[] = {
      {"soft mask with default radii changes nothing",
       {"softmask=y"},
       [](std::vector<float>&, worker_pool&) {}},
      {"soft mask wins over the hard mask",
       {"mask=5", "imask=2", "softmask=y"},
       [](std::vector<float>& m, worker_pool& pool) {
         // With softmask given, imask=2 and mask=5 become the soft mask's inner and outer radii,
         // and no hard mask is applied.
         soft_mask(m, n, {2, 5}, pool);
       }},
      {"hard mask with the default inner radius",
       {"mask=5"},
       [](std::vector<float>& m, worker_pool& pool) {
         // Without imask, the hard mask receives an inner radius of -1000.
         hard_mask(m, n, {-1000, 5}, pool);
       }},
      {"low-pass is left to the B-factor step when both are given",
       {"lp=4", "Bfactor=20", "apix=2"},
       [](std::vector<float>& m, worker_pool& pool) {
         // lp=4 angstrom with apix=2 is a radius of 16*2/4 = 8 Fourier pixels.
         ASSERT_EQ(apply_bfactor(m, n, {8.0f, 2.0f, 20.0f}, pool), fft_result::done);
       }},
      {"multiply, low-pass, mask, average, normalise",
       {"norm=y", "sym=T", "mask=6", "lp=5", "mult=-2"},
       [](std::vector<float>& m, worker_pool& pool) {
         // The options are listed in the opposite order: norm, sym, mask, lp, mult. The kernels
         // still run as multiply, low-pass, hard mask, symmetrise and normalise, so argument order
         // does not choose step order.
         for (float& v : m) v = v * -2.0f;
         ASSERT_EQ(lowpass_map(m, n, 5.0f, pool), fft_result::done);
         hard_mask(m, n, {-1000, 6}, pool);
         symmetrize_map(m, n, 'T', pool);
         normalize_map(m, n, pool);
       }},
  };
  // Each row overwrites out.mrc. Only the values are compared, with memcmp, so every bit must
  // match, including signs of zero.
  for (const row& r : rows) {
    std::vector<std::string> args = {in, outputmap()};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const run_result got = mapvell(args);
    ASSERT_EQ(got.status, exit_done) << r.what << ": " << got.err;
    std::vector<float> want = values;
    // A one-thread pool for the kernels run by hand. The last test requires the tool's output not
    // to depend on its thread count.
    worker_pool pool(1);
    r.expected(want, pool);
    const map_file_contents m = read_map(out);
    ASSERT_EQ(m.values.size(), want.size()) << r.what;
    EXPECT_EQ(std::memcmp(m.values.data(), want.data(), want.size() * sizeof(float)), 0) << r.what;
  }
}

// The written floats are summed in double. The mean must be within 1e-6 of 0 and the
// root-mean-square within 1e-5 of 1.
TEST_F(ProcessMap, NormalisedAverageEndsWithMeanZeroAndRmsOne) {
  ASSERT_EQ(mapvell({in, outputmap(), "mask=6", "sym=T", "norm=y"}).status, exit_done);
  const map_file_contents m = read_map(out);
  double sum = 0, squares = 0;
  for (float v : m.values) {
    sum += v;
    squares += double{v} * v;
  }
  const double count = static_cast<double>(m.values.size());
  EXPECT_NEAR(sum / count, 0.0, 1e-6);
  EXPECT_NEAR(std::sqrt(squares / count), 1.0, 1e-5);
}

TEST_F(ProcessMap, InputAndOutputMayBeOneFile) {
  // The output path is the input path. The expected file is the original header with every value
  // doubled, so the input was not lost when the same path was written.
  const run_result r = mapvell({in, "outputmap=" + in, "mult=2"});
  ASSERT_EQ(r.status, exit_done) << r.err;
  std::vector<float> want = values;
  for (float& v : want) v = v * 2.0f;
  EXPECT_EQ(read_text(in), map_bytes(header, want));
}

// 1e10 times 1e30 exceeds the float range, so the map becomes non-finite. The error must name the
// output path and the list of steps run, and the existing file at out must keep its old contents.
TEST_F(ProcessMap, MapTurnedNonFiniteIsNotWritten) {
  std::vector<float> big = values;
  big[5] = 1e10f;
  write_text(in, map_bytes(header, big));
  write_text(out, "older output");
  const run_result r = mapvell({in, outputmap(), "mult=1e30", "mask=40"});
  EXPECT_EQ(r.status, exit_failed);
  EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mult, mask"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(out), "older output");
}

TEST_F(ProcessMap, NonFiniteInputIsPassedOnAsItIs) {
  // The steps did not make the not-a-number; the map is written as asked.
  std::vector<float> odd = values;
  // A not-a-number already in the input does not fail the run, unlike a non-finite value produced
  // by the steps.
  odd[3] = std::nanf("");
  write_text(in, map_bytes(header, odd));
  ASSERT_EQ(mapvell({in, outputmap(), "mult=2"}).status, exit_done);
  EXPECT_TRUE(std::isnan(read_map(out).values[3]));
}

// Writing through a symbolic link keeps the link and fills the file it points to. The second part
// points the output at a device that reports a full disk: the run must fail, naming the path, and
// the device node stays a character device.
TEST_F(ProcessMap, OutputThroughALinkFillsItsTargetAndAFullDeviceFails) {
  const std::string target = dir / "real.mrc";
  test::fs::create_symlink(target, dir / "link.mrc");
  ASSERT_EQ(mapvell({in, "outputmap=" + (dir / "link.mrc")}).status, exit_done);
  EXPECT_TRUE(test::fs::is_symlink(dir / "link.mrc"));
  EXPECT_EQ(read_text(target), map_bytes(header, values));

  const std::string node = test::device_link(dir / "full.mrc", test::device_kind::full);
  const run_result r = mapvell({in, "outputmap=" + (dir / "full.mrc")});
  EXPECT_EQ(r.status, exit_failed);
  EXPECT_NE(r.err.find("full.mrc"), std::string::npos) << r.err;
  EXPECT_TRUE(test::is_char_device(node));
}

// Whole runs of several steps each, on pools of 1, 2, 3 and 8 threads: the
// thread count is carried in the settings, and the output must not depend on it.
TEST_F(ProcessMap, SameOutputBytesForAnyThreadCount) {
  // An edge of 30 gives the steps larger arrays than the fixture's 16. Each run is parsed once per
  // pool size, and only the thread count in the settings changes before process_map writes
  // out.mrc.
  const std::int32_t edge = 30;
  const std::vector<float> input = random_map(edge, 17, -1.0f, 1.0f);
  write_text(in, map_bytes(input_header(edge), input));
  const std::vector<std::vector<std::string>> runs = {
      {"mult=-2", "lp=5", "softmask=y", "imask=3", "mask=9", "sym=I", "norm=y"},
      {"Bfactor=-60", "lp=7", "apix=1.5", "mask=12", "sym=O", "clip=20"},
      {"mask=10", "imask=2", "sym=T", "shrink=3"},
  };
  for (const std::vector<std::string>& options : runs) {
    std::vector<std::string> args = {in, outputmap()};
    args.insert(args.end(), options.begin(), options.end());
    SCOPED_TRACE(options[0]);
    std::string first;
    for (const std::int32_t threads : testing::pool_sizes) {
      mapvell_settings s;
      std::ostringstream text;
      // An empty result means the arguments were accepted. A value would be a refusal, and the run
      // would not be processed.
      ASSERT_FALSE(prepare_mapvell(args, s, text).has_value());
      s.threads = threads;
      process_map(s, text);
      const std::string bytes = read_text(out);
      // The one-thread bytes are the reference. They must also differ from the input, so a run
      // that left the map unchanged could not pass.
      if (threads == 1) {
        first = bytes;
        EXPECT_NE(read_map(out).values, input);
      } else {
        EXPECT_TRUE(bytes == first) << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace vell
