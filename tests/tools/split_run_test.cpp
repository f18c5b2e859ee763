// A reconstruction split over particle ranges and merged matches the single run and the phantom.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/quorvex_cli.hpp"
#include "support/test_files.hpp"
#include "synth/map_compare.hpp"
#include "synth/synthetic_set.hpp"

namespace {

namespace fs = std::filesystem;

struct SplitRun : ::testing::Test {
  vell::test::temp_dir scratch;
  fs::path dir = scratch.path;

  // Any non-zero exit fails the test and prints what the run wrote to both streams.
  void quorvex(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ASSERT_EQ(vell::quorvex_main(args, out, err), 0) << out.str() << err.str();
  }
};

TEST_F(SplitRun, MergedRangesMatchTheNormalRunAndThePhantom) {
  vell::synth::set_settings s;
  s.n = 40;  // a multiple of 4: the map keeps the phantom's sign
  s.count = 150;
  s.max_shift = 2;
  s.seed = 11;
  const vell::synth::synthetic_set set = vell::synth::make_synthetic_set(s);
  const auto files = vell::synth::write_synthetic_set((dir / "p").string(), set, s);
  // The same maxFR is given to the normal run and to every partial run.
  const std::string maxFR = "maxFR=14";

  const std::string normal = (dir / "normal.map").string();
  quorvex({files.stack, files.orientations, normal, maxFR});
  std::vector<std::string> merge{(dir / "merged.map").string(), "merge=y"};
  // The ranges 1..60, 61..110 and 111..150 cover all 150 particles once, with uneven sizes.
  for (const auto& [first, last] : {std::pair{1, 60}, std::pair{61, 110}, std::pair{111, 150}}) {
    const std::string part = (dir / ("part" + std::to_string(first) + ".tnf")).string();
    // reclargimg=y is passed only to the partial runs, whose outputs the merge combines.
    quorvex({files.stack, files.orientations, part, maxFR, "reclargimg=y",
             "first=" + std::to_string(first), "last=" + std::to_string(last)});
    merge.push_back(part);
  }
  // The merge writes merge[0] from the three partial files that follow "merge=y".
  quorvex(merge);

  const auto normal_map = vell::synth::read_cube_map(normal);
  const auto merged_map = vell::synth::read_cube_map(merge[0]);
  const std::vector<float> phantom = vell::synth::sample_map(set.ph);
  // With n 40, the radius is 40/2 - 2 = 18 voxels.
  const double radius = s.n / 2 - 2;
  const auto with_normal =
      vell::synth::compare_maps(merged_map.values, normal_map.values, s.n, radius);
  const auto with_phantom = vell::synth::compare_maps(merged_map.values, phantom, s.n, radius);
  const auto normal_with_phantom =
      vell::synth::compare_maps(normal_map.values, phantom, s.n, radius);
  // The largest voxel difference and the peak are only printed; the assertions use the
  // correlations and the scale.
  double largest = 0, peak = 0;
  for (std::size_t i = 0; i < normal_map.values.size(); ++i) {
    largest = std::max(largest, double{std::abs(normal_map.values[i] - merged_map.values[i])});
    peak = std::max(peak, double{std::abs(normal_map.values[i])});
  }
  std::cout << std::setprecision(9) << "[ result   ] largest difference " << largest << " of peak "
            << peak << "; merged vs normal " << with_normal.correlation << " (scale "
            << with_normal.scale << "), merged vs phantom " << with_phantom.correlation
            << ", normal vs phantom " << normal_with_phantom.correlation << '\n';
  // The merged map lacks only the samples whose rotated length lies between
  // maxFR - 1 and maxFR, so it follows the normal map closely.
  EXPECT_GT(with_normal.correlation, 0.9999);
  // The merged amplitude must match the normal run's within 0.1 %.
  EXPECT_GT(with_normal.scale, 0.999);
  EXPECT_LT(with_normal.scale, 1.001);
  // The merged map must also stand on its own against the phantom, not just follow the normal run.
  EXPECT_GT(with_phantom.correlation, 0.99);
}

}  // namespace
