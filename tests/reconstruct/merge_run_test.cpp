// Merging partial volume files: what is added, what is refused, what is written.
#include "reconstruct/merge_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/partial_volume_file.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"
#include "support/partial_volume_path.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using vell::cfloat;

// A partial volume in memory, addressed by signed frequency.
struct partial {
  std::int32_t n;
  std::int32_t maxFR;
  std::int64_t N3;
  std::vector<cfloat> fourier;
  std::vector<float> weight;
  vell::map_header header;

  partial(std::int32_t n_, std::int32_t maxFR_) : n(n_), maxFR(maxFR_), N3(2 * maxFR_ + 4) {
    fourier.assign(static_cast<std::size_t>(N3 * N3 * N3), cfloat{0, 0});
    weight.assign(fourier.size(), 0.0f);
    vell::reset_map_header(header, n, 1.5f);
  }
  std::size_t at(int x, int y, int z) const {
    const std::int64_t h = N3 / 2;
    return static_cast<std::size_t>((x + h) + N3 * (y + h) + N3 * N3 * (z + h));
  }
  void write(const fs::path& p) const {
    vell::test::write_partial_volume(p.string(), header, maxFR, fourier.data(), weight.data());
  }
};

std::vector<float> read_map(const fs::path& p, std::int32_t n, vell::map_header* header = nullptr) {
  vell::binary_file f(p.string(), vell::binary_file::mode::read);
  vell::map_header h = vell::read_map_header(f);
  if (header) *header = h;
  std::vector<float> v(static_cast<std::size_t>(n) * n * n);
  f.read_floats(v.data(), v.size(), "map");
  EXPECT_EQ(f.tell(), f.size());
  return v;
}

struct MergeRun : ::testing::Test {
  vell::test::temp_dir scratch;
  fs::path dir = scratch.path;

  std::string run(std::vector<std::string> files, const std::string& map = "out.map") {
    std::vector<std::string> args{(dir / map).string(), "merge=y"};
    for (auto& f : files) args.push_back((dir / f).string());
    vell::fft_plan_cache fft;
    std::ostringstream out;
    vell::merge_partials(args, fft, out);
    return out.str();
  }
  std::string run_failing(std::vector<std::string> files) {
    try {
      run(std::move(files));
    } catch (const vell::error& e) {
      EXPECT_FALSE(fs::exists(dir / "out.map")) << "a refused merge must not write a map";
      return e.what();
    }
    ADD_FAILURE() << "merge was expected to fail";
    return {};
  }
};

TEST(PartialVolumeFile, LengthFollowsMaxFR) {
  EXPECT_EQ(vell::partial_volume_bytes(1), 3620);
  EXPECT_EQ(vell::partial_volume_bytes(50), 13499396);
  // A radius read from a header can be anything: the largest length that
  // fits 64 bits, then the saturated one, never an overflow.
  EXPECT_EQ(vell::partial_volume_bytes(458005), 9223326442687329956);
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(vell::partial_volume_bytes(458006), most);
  EXPECT_EQ(vell::partial_volume_bytes(std::numeric_limits<std::int32_t>::max()), most);
  EXPECT_EQ(vell::partial_volume_bytes(-2), 1028);
  EXPECT_EQ(vell::partial_volume_bytes(std::numeric_limits<std::int32_t>::min()), 1028);
}

// One sample at frequency f: the map is the real part of its plane wave,
// conjugated, divided by (weight + 0.01), times (-1)^(n/2) from the centring.
TEST_F(MergeRun, SingleSampleGivesItsPlaneWave) {
  for (std::int32_t n : {8, 6}) {
    partial p(n, 2);
    const int fx = 1, fy = -2, fz = 0;
    p.fourier[p.at(fx, fy, fz)] = {0.75f, -0.5f};
    p.weight[p.at(fx, fy, fz)] = 2.0f;
    p.write(dir / "a.tnf");
    run({"a.tnf"});
    const auto map = read_map(dir / "out.map", n);
    const double w = 2.0 + 0.01;
    const double re = 0.75 / w, im = +0.5 / w;  // conjugated
    const double sign = (n / 2) % 2 == 0 ? 1.0 : -1.0;
    double worst = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const double ph = 2 * M_PI * (fx * (x - n / 2) + fy * (y - n / 2) + fz * (z - n / 2)) / n;
          const double want = sign * (re * std::cos(ph) - im * std::sin(ph));
          worst = std::max(worst, std::abs(want - map[x + n * (y + n * z)]));
        }
    EXPECT_LT(worst, 1e-6) << "n=" << n;
  }
}

TEST_F(MergeRun, OuterPlanesAreIgnoredAndNamingAFileTwiceAddsItTwice) {
  partial p(8, 2);
  p.fourier[p.at(0, 1, 1)] = {1.0f, 0.25f};
  p.weight[p.at(0, 1, 1)] = 0.5f;
  partial noisy = p;  // same samples plus junk in the planes the merge must skip
  for (int x : {-4, -3, 2, 3}) {
    noisy.fourier[noisy.at(x, 0, 0)] = {100.0f, 100.0f};
    noisy.weight[noisy.at(x, 0, 0)] = 7.0f;
  }
  partial doubled = p;
  doubled.fourier[p.at(0, 1, 1)] = {2.0f, 0.5f};
  doubled.weight[p.at(0, 1, 1)] = 1.0f;
  p.write(dir / "a.tnf");
  noisy.write(dir / "noisy.tnf");
  doubled.write(dir / "d.tnf");

  run({"a.tnf"}, "a.map");
  run({"noisy.tnf"}, "noisy.map");
  run({"a.tnf", "a.tnf"}, "twice.map");
  run({"d.tnf"}, "d.map");
  EXPECT_EQ(read_map(dir / "a.map", 8), read_map(dir / "noisy.map", 8));
  EXPECT_EQ(read_map(dir / "twice.map", 8), read_map(dir / "d.map", 8));
  EXPECT_NE(read_map(dir / "a.map", 8), read_map(dir / "d.map", 8));  // 0.01 is added once
}

TEST_F(MergeRun, ConsoleLinesAndHeaderOfTheLastFile) {
  partial a(8, 1), b(8, 1);
  b.header.cella = {9.0f, 9.0f, 9.0f};
  b.header.label[0] = 'Z';
  a.write(dir / "a.tnf");
  b.write(dir / "b.tnf");
  const std::string out = run({"a.tnf", "b.tnf"});
  EXPECT_EQ(out, " merging data...\n Loading...." + (dir / "a.tnf").string() + "\n Loading...." +
                     (dir / "b.tnf").string() + "\n performing IFFT...\n writing 3D map...\n");
  vell::map_header h;
  const auto map = read_map(dir / "out.map", 8, &h);
  EXPECT_EQ(vell::encode_map_header(h), vell::encode_map_header(b.header));
  for (float v : map) EXPECT_EQ(v, 0.0f);  // no samples: every element 0 / 0.01
}

TEST_F(MergeRun, MismatchedOrIncompleteFilesAreRefusedBeforeAnyMap) {
  partial good(8, 2);
  good.write(dir / "good.tnf");
  partial other_radius(8, 3);
  other_radius.write(dir / "radius.tnf");
  partial other_edge(10, 2);
  other_edge.write(dir / "edge.tnf");
  partial odd(9, 2);
  odd.write(dir / "odd.tnf");
  partial too_far(8, 5);
  too_far.write(dir / "far.tnf");
  fs::copy_file(dir / "good.tnf", dir / "short.tnf");
  fs::resize_file(dir / "short.tnf", fs::file_size(dir / "good.tnf") - 4);
  fs::copy_file(dir / "good.tnf", dir / "long.tnf");
  fs::resize_file(dir / "long.tnf", fs::file_size(dir / "good.tnf") + 1);
  fs::copy_file(dir / "good.tnf", dir / "headonly.tnf");
  fs::resize_file(dir / "headonly.tnf", 1000);
  // Header words a file can hold but no merge can use: an image edge of 2^30
  // (its grid's element count wraps around 64 bits), and with an edge of
  // 2^31 - 2 a radius whose file length would overflow.
  const auto patched = [&](const char* name, std::int32_t ny, std::int32_t maxFR) {
    fs::copy_file(dir / "good.tnf", dir / name);
    std::fstream f(dir / name, std::ios::in | std::ios::out | std::ios::binary);
    const auto ny_bytes = vell::int32_bytes(ny);
    const auto fr_bytes = vell::int32_bytes(maxFR);
    f.seekp(4);  // word 2, ny
    f.write(reinterpret_cast<const char*>(ny_bytes.data()), 4);
    f.seekp(1024);  // maxFR, after the header
    f.write(reinterpret_cast<const char*>(fr_bytes.data()), 4);
    ASSERT_TRUE(f.good());
  };
  patched("huge_edge.tnf", 1 << 30, 2);
  patched("huge_radius.tnf", 2147483646, 1073741823);

  struct refusal {
    std::vector<std::string> files;
    std::string names;   // the file the message must name
    std::string reason;  // a fragment of the cause
  };
  const std::vector<refusal> cases = {
      {{"good.tnf", "radius.tnf"}, "radius.tnf", "differs from 2"},
      {{"good.tnf", "edge.tnf"}, "edge.tnf", "differs from 8"},
      {{"odd.tnf"}, "odd.tnf", "not an even number"},
      {{"far.tnf"}, "far.tnf", "outside 0..4"},
      {{"good.tnf", "short.tnf"}, "short.tnf", "holds"},
      {{"long.tnf"}, "long.tnf", "holds"},
      {{"headonly.tnf"}, "headonly.tnf", "ends inside"},
      {{"good.tnf", "missing.tnf"}, "missing.tnf", "cannot open"},
      {{"huge_edge.tnf"}, "huge_edge.tnf", "needs arrays of more than 2^63 bytes"},
      {{"huge_radius.tnf"}, "huge_radius.tnf", "needs arrays of more than 2^63 bytes"},
  };
  for (const auto& c : cases) {
    const std::string msg = run_failing(c.files);
    EXPECT_NE(msg.find(c.names), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
  }
}

// The command line hands a merge at least one file; without one the merge
// stops as a fault of the program, before any map.
TEST_F(MergeRun, NoFileIsAnInternalError) {
  EXPECT_EQ(run_failing({}), "internal error: merge_partials: no partial volume file given");
}

}  // namespace
