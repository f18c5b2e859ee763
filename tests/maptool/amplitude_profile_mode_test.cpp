// The amplitude-profile mode through mapvell_main: which file it writes, what it ignores, what it
// shows.
#include "maptool/amplitude_profile_mode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "map_fixtures.hpp"
#include "maptool/mapvell_cli.hpp"
#include "shared/free_format.hpp"
#include "shared/map_header.hpp"
#include "support/test_files.hpp"
#include "thread_counts.hpp"

namespace vell {
namespace {

using test::read_text;
using test::temp_dir;
using test::write_text;
namespace fs = std::filesystem;

// The file holds a cube of edge n with a voxel size of 1. The vector v must hold n^3 values.
void write_map(const std::string& path, std::int32_t n, const std::vector<float>& v) {
  map_header h;
  reset_map_header(h, n, 1.0f);
  write_text(path, test::map_bytes(h, v));
}

int mapvell(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::ostringstream out, e;
  const int status = mapvell_main(args, out, e);
  if (err) *err = e.str();
  // This holds for every call, including the outputmap run in the B-factor test.
  EXPECT_EQ(out.str(), "") << "the profile mode prints nothing";
  return status;
}

// The profile file's lines as (k, value), read back with the shared reader.
std::vector<float> read_profile(const std::string& path, std::int32_t lines_wanted) {
  std::vector<float> values;
  free_format_file f(path);
  for (std::int32_t k = 0; k < lines_wanted; ++k) {
    // Starting at -1 means a record that sets no index fails the check against k.
    std::int32_t index = -1;
    float value = 0;
    const std::array<ff_target, 2> targets{&index, &value};
    // Stops at the first line that is missing or unreadable, so later lines are not read out of
    // step.
    if (f.try_read_record(targets) != free_format_file::status::ok) {
      ADD_FAILURE() << path << ": line " << k << " missing or unreadable";
      break;
    }
    EXPECT_EQ(index, k);
    values.push_back(value);
  }
  std::int32_t extra = 0;
  const std::array<ff_target, 1> one{&extra};
  // Once the expected lines are read, the next read must report end of file, so any surplus line
  // fails the test.
  EXPECT_EQ(f.try_read_record(one), free_format_file::status::end_of_file) << "lines beyond n/2";
  return values;
}

// Each test gets a fresh directory holding a 24-voxel cube of standard normal values. Seed 5 makes
// the map the same on every run.
struct ProfileMode : ::testing::Test {
  temp_dir dir;
  static constexpr std::int32_t n = 24;
  std::string in = dir / "in.mrc";
  std::vector<float> values;
  void SetUp() override {
    std::mt19937 gen(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    values.resize(std::size_t{n} * n * n);
    for (float& v : values) v = g(gen);
    write_map(in, n, values);
  }
};

TEST_F(ProfileMode, WritesHalfTheEdgePlusOneLinesOverAnOlderFile) {
  const std::string avg = dir / "avg.dat";
  // The older file is longer than the profile, so the output must replace it rather than write
  // over its start.
  write_text(avg, std::string(5000, 'x'));
  ASSERT_EQ(mapvell({in, "FFT1davg=" + avg}), exit_done);
  const std::string text = read_text(avg);
  EXPECT_EQ(text.substr(0, 3), " 0 ");
  // With n = 24, the profile has 24/2 + 1 = 13 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), n / 2 + 1);
  const std::vector<float> profile = read_profile(avg, n / 2 + 1);
  // A random map has some amplitude in every shell, so each plain value is above zero.
  for (float v : profile) EXPECT_GT(v, 0.0f);
}

TEST_F(ProfileMode, LogarithmicProfileGoesToItsOwnNameAndTheOtherIsNotOpened) {
  const std::string plain = dir / "plain.dat", ln = dir / "ln.dat", alone = dir / "alone.dat";
  ASSERT_EQ(mapvell({in, "FFT1davg=" + plain}), exit_done);
  const std::vector<float> p = read_profile(plain, n / 2 + 1);
  // The file is removed so that the check that follows shows whether the next run wrote it.
  fs::remove(plain);

  ASSERT_EQ(mapvell({in, "lnFFT1davg=" + ln, "FFT1davg=" + plain}), exit_done);
  EXPECT_FALSE(fs::exists(plain));
  ASSERT_EQ(mapvell({in, "lnFFT1davg=" + alone}), exit_done);
  // The logarithmic file is the same, byte for byte, whether or not FFT1davg is also given.
  EXPECT_EQ(read_text(alone), read_text(ln));
  const std::vector<float> l = read_profile(ln, n / 2 + 1);
  ASSERT_EQ(l.size(), p.size());
  for (std::size_t k = 0; k < p.size(); ++k) EXPECT_FLOAT_EQ(l[k], std::log(p[k])) << k;
}

TEST_F(ProfileMode, ProcessingOptionsChangeNothing) {
  const std::string plain = dir / "plain.dat", busy = dir / "busy.dat";
  ASSERT_EQ(mapvell({in, "FFT1davg=" + plain}), exit_done);
  ASSERT_EQ(mapvell({in, "FFT1davg=" + busy, "outputmap=" + (dir / "never.mrc"), "apix=2", "lp=3",
                     "mask=5", "imask=1", "softmask=y", "mult=-3", "sym=I", "Bfactor=-50", "norm=y",
                     "clip=8", "shrink=2"}),
            exit_done);
  EXPECT_EQ(read_text(busy), read_text(plain));
  // The outputmap option is ignored in profile mode, so the map file is never created.
  EXPECT_FALSE(fs::exists(dir / "never.mrc"));
}

// Shell k holds the coefficients with k <= r < k + 1, so with a weight that
// grows with r the ratio of the profiles after and before lies between the
// weights at k and k + 1.
TEST_F(ProfileMode, BfactorRaisesEachShellBetweenItsEdgeWeights) {
  const float apix = 2.0f, bfactor = -100.0f;
  // With apix 2, the edge is 48 angstrom, and 48/3 gives 16 Fourier pixels.
  const float lp = n * apix / 3.0f;  // lp=3 angstrom in Fourier pixels: 16
  const std::string sharp = dir / "sharp.mrc", before = dir / "b.dat", after = dir / "a.dat";
  ASSERT_EQ(mapvell({in, "outputmap=" + sharp, "apix=2", "lp=3", "Bfactor=-100"}), exit_done);
  ASSERT_EQ(mapvell({in, "FFT1davg=" + before}), exit_done);
  ASSERT_EQ(mapvell({sharp, "FFT1davg=" + after}), exit_done);
  const std::vector<float> b = read_profile(before, n / 2 + 1);
  const std::vector<float> a = read_profile(after, n / 2 + 1);
  ASSERT_EQ(a.size(), b.size());
  // s2 is the squared spatial frequency at radius r, and the weight is the B-factor term times a
  // Gaussian low-pass. At r = 12: s2 = 144/2304 = 0.0625, so exp(25 × 0.0625) ≈ 4.77, times
  // exp(-144/512) ≈ 0.755, gives about 3.60.
  auto weight = [&](double r) {
    const double s2 = r * r / (double{apix} * n * apix * n);
    return std::exp(-bfactor / 4 * s2) * std::exp(-r * r / (2.0 * lp * lp));
  };
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double ratio = double{a[k]} / b[k];
    // The 1e-4 margins allow for float rounding. Shell 0 must lie between weight(0) = 1 and
    // weight(1) ≈ 1.009.
    EXPECT_GE(ratio, weight(static_cast<double>(k)) * (1 - 1e-4)) << "shell " << k;
    EXPECT_LE(ratio, weight(k + 1.0) * (1 + 1e-4)) << "shell " << k;
  }
  // The weight grows well beyond rounding across the shells.
  EXPECT_GT(double{a.back()} / b.back(), 1.5 * a[1] / b[1]);
}

// The profile file, plain and logarithmic, on pools of 1, 2, 3 and 8 threads.
TEST_F(ProfileMode, SameFileForAnyThreadCount) {
  const std::string avg = dir / "avg.dat";
  for (const std::string option : {"FFT1davg=", "lnFFT1davg="}) {
    const std::vector<std::string> args = {in, option + avg};
    std::string first;
    for (const std::int32_t threads : testing::pool_sizes) {
      mapvell_settings s;
      std::ostringstream text;
      // The test requires an empty result before it runs the mode directly with the parsed
      // settings.
      ASSERT_FALSE(prepare_mapvell(args, s, text).has_value());
      // Set after parsing, so it overrides any thread count the arguments produce.
      s.threads = threads;
      radial_amplitude_profile(s);
      const std::string lines = read_text(avg);
      // first is set only on one thread, so the comparisons rely on 1 coming first in pool_sizes.
      if (threads == 1) {
        first = lines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), n / 2 + 1) << option;
      } else {
        EXPECT_EQ(lines, first) << option << " on " << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace vell
