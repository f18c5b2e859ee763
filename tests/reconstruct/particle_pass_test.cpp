// The pass over the stack with a team of threads: map, partial file and merge alike for any team.
#include "reconstruct/particle_pass.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/merge_run.hpp"
#include "reconstruct/normal_driver.hpp"
#include "reconstruct/partial_driver.hpp"
#include "reconstruct/quorvex_cli.hpp"
#include "shared/binary_file.hpp"
#include "shared/map_header.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

using vell::test::temp_dir;

// Noise images and records with small shifts, a few scores below the
// threshold (unselected, so their images are passed over) and a defocus
// that changes every three particles (a new CTF table each time).
void write_particles(const std::string& stack, const std::string& ort, std::int32_t n,
                     std::int32_t count) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  map_header h;
  reset_map_header(h, n, 1.5f);
  h.nz = count;
  binary_file f(stack, binary_file::mode::write);
  write_map_header(f, h);
  std::vector<float> image(static_cast<std::size_t>(n) * n);
  std::string records;
  for (std::int32_t p = 1; p <= count; ++p) {
    for (float& v : image) v = unit(rng);
    f.write_floats(image.data(), image.size());
    const float cc = p % 5 == 2 ? 0.05f : 0.9f;
    const float defocus = 1.2f + 0.3f * static_cast<float>((p - 1) / 3);
    char line[200];
    std::snprintf(line, sizeof line, "%d %.3f %.3f %.3f %.2f %.2f %.2f %d %.3f %.3f 10\n", p,
                  90.0f + 85.0f * unit(rng), 180.0f * unit(rng), 180.0f * unit(rng), unit(rng),
                  unit(rng), cc, p, defocus, defocus + 0.1f);
    records += line;
  }
  f.close();
  vell::test::write_text(ort, records);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's steps up to the driver, then the driver with `threads`;
// with `stale_plans` the plan cache first holds 2D plans made for arrays of
// another size.
std::string run_with(const std::vector<std::string>& args, std::int32_t threads,
                     bool stale_plans = false) {
  quorvex_run run;
  run.plans.fft_plans_reset();
  std::vector<cfloat> other(12 * 12);
  if (stale_plans) run.plans.fft2d_plan(other.data(), other.data(), 12, 12);
  std::ostringstream out;
  EXPECT_FALSE(prepare_reconstruction(args, run, out).has_value()) << out.str();
  run.settings.threads = threads;
  if (run.settings.reclargimg) {
    reconstruct_partial(run.settings, run.selection, run.particles, run.plans, out);
  } else {
    reconstruct_full(run.settings, run.selection, run.particles, run.plans, out);
  }
  return out.str();
}

// Teams of 1, 2, 3 and 8 threads, more threads than selected particles in
// the last batch, on both drivers and the merge: the same bytes and the same
// console output.
TEST(ParticlePass, MapPartialFileAndMergeAlikeForAnyTeam) {
  temp_dir dir;
  const std::int32_t n = 20;
  const std::string stack = dir / "stack.mrc";
  const std::string ort = dir / "ort.txt";
  write_particles(stack, ort, n, 13);
  const std::vector<std::string> common = {"applyCTF=y", "imgmask=7", "norm=1,1", "sym=I",
                                           "mincc=0.5"};
  std::string map_want, part_want, merged_want, log_want, part_log_want;
  for (const std::int32_t team : {1, 2, 3, 8}) {
    SCOPED_TRACE("team of " + std::to_string(team));
    const std::string map = dir / ("map" + std::to_string(team));
    const std::string part = dir / ("part" + std::to_string(team));
    const std::string merged = dir / ("merged" + std::to_string(team));
    std::vector<std::string> normal_args = {stack, ort, map, "maxFR=9"};
    std::vector<std::string> partial_args = {stack, ort, part, "maxFR=10", "reclargimg=y"};
    normal_args.insert(normal_args.end(), common.begin(), common.end());
    partial_args.insert(partial_args.end(), common.begin(), common.end());
    const std::string log = run_with(normal_args, team);
    const std::string part_log = run_with(partial_args, team);
    fft_plan_cache fft;
    std::ostringstream merge_out;
    const std::vector<std::string> merge_args = {merged, "merge=y", part};
    merge_partials(merge_args, fft, merge_out, team);

    const std::string map_bytes = read_bytes(map);
    const std::string part_bytes = read_bytes(part);
    ASSERT_EQ(map_bytes.size(), 1024u + 4u * n * n * n);
    ASSERT_EQ(part_bytes.size(), 1028u + 12u * 24 * 24 * 24);
    if (team == 1) {
      map_want = map_bytes;
      part_want = part_bytes;
      merged_want = read_bytes(merged);
      log_want = log;
      part_log_want = part_log;
      // Ten of the thirteen are selected; the CTF table changes four times.
      EXPECT_NE(log.find("Used  particle: 10\n"), std::string::npos) << log;
      EXPECT_NE(log.find("Image group: 5\n"), std::string::npos) << log;
      continue;
    }
    EXPECT_TRUE(map_bytes == map_want);
    EXPECT_TRUE(part_bytes == part_want);
    EXPECT_TRUE(read_bytes(merged) == merged_want);
    EXPECT_EQ(log, log_want);
    EXPECT_EQ(part_log, part_log_want);
  }
  // A team given a plan cache whose 2D plans serve other arrays makes them
  // again for its own.
  const std::string stale = dir / "stale";
  run_with(
      {stack, ort, stale, "maxFR=9", "applyCTF=y", "imgmask=7", "norm=1,1", "sym=I", "mincc=0.5"},
      3, true);
  EXPECT_TRUE(read_bytes(stale) == map_want);
}

// Every option reaches the kernel value it names: distinct values throughout,
// so that two options swapped, or a default taken for a given value, show.
TEST(ParticlePass, KernelParametersFromTheSettings) {
  run_settings s;
  s.box_size = 48;
  s.imgmask = 17.5f;
  s.apix = 1.25f;
  s.vol = 200.0f;
  s.Cs = 2.1f;
  s.ampw = 0.15f;
  s.bfactor = -35.0f;
  s.maxFR = 21;
  s.nsym = 24;
  s.wfun = 3;
  s.ridgeLen = 1.7f;
  s.wfun_param = 0.65f;
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switches on" : "switches off");
    s.firstpeak = on;
    s.firstpeak_y1 = !on;
    s.contrast_flip = on;
    s.applyCTF = !on;

    const image_mask_params mask = mask_params_of(s);
    EXPECT_EQ(mask.n, 48);
    EXPECT_EQ(mask.radius, 17.5f);

    const ctf_params ctf = ctf_params_of(s);
    EXPECT_EQ(ctf.n, 48);
    EXPECT_EQ(ctf.apix, 1.25f);
    EXPECT_EQ(ctf.vol, 200.0f);
    EXPECT_EQ(ctf.Cs, 2.1f);
    EXPECT_EQ(ctf.ampw, 0.15f);
    EXPECT_EQ(ctf.bfactor, -35.0f);
    EXPECT_EQ(ctf.firstpeak, on);
    EXPECT_EQ(ctf.firstpeak_y1, !on);
    EXPECT_EQ(ctf.contrast_flip, on);

    const insertion_params ins = insertion_params_of(s);
    EXPECT_EQ(ins.n, 48);
    EXPECT_EQ(ins.maxFR, 21);
    EXPECT_EQ(ins.applyCTF, !on);
    EXPECT_EQ(ins.nsym, 24);
    EXPECT_EQ(ins.wf.wfun, 3);
    EXPECT_EQ(ins.wf.ridgeLen, 1.7f);
    EXPECT_EQ(ins.wf.param, 0.65f);
  }
}

}  // namespace
}  // namespace vell
