// Partial runs: the file they write, and that merging ranges equals one run over their union.
#include "reconstruct/partial_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/partial_volume_file.hpp"
#include "reconstruct/quorvex_cli.hpp"
#include "shared/binary_file.hpp"
#include "shared/map_header.hpp"
#include "support/test_files.hpp"

namespace {

using vell::cfloat;
using vell::test::temp_dir;

// A stack of `count` noise images of edge n and an orientation file with
// random angles and small shifts, all selected.
void write_noise_particles(const std::string& stack, const std::string& ort, std::int32_t n,
                           std::int32_t count, unsigned seed) {
  // A fixed seed makes the same stack and records for the same arguments. nz is set to count so
  // that the header covers every image written after it.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  vell::map_header h;
  vell::reset_map_header(h, n, 1.0f);
  h.nz = count;
  vell::binary_file f(stack, vell::binary_file::mode::write);
  vell::write_map_header(f, h);
  std::vector<float> image(static_cast<std::size_t>(n) * n);
  std::string records;
  for (std::int32_t p = 1; p <= count; ++p) {
    for (float& v : image) v = unit(rng);
    f.write_floats(image.data(), image.size());
    char line[200];
    // Theta lies within 90 ± 85, phi and psi within ±180 and shifts within ±1. Every record has
    // score 0.9 and the same defocus triple, so all particles clear the mincc 0.1 used by the
    // partial runs.
    std::snprintf(line, sizeof line, "%d %.3f %.3f %.3f %.2f %.2f 0.9 %d 1.5 1.6 10\n", p,
                  90.0f + 85.0f * unit(rng), 180.0f * unit(rng), 180.0f * unit(rng), unit(rng),
                  unit(rng), p);
    records += line;
  }
  f.close();
  vell::test::write_text(ort, records);
}

struct run_result {
  int status;
  std::string out, err;
};

// Runs the command-line entry point in-process, capturing its status and both streams.
run_result quorvex(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = vell::quorvex_main(args, out, err);
  return {status, out.str(), err.str()};
}

// Callers pass an offset of 1024 to step over a map header, and 1028 to step over a partial file's
// header plus its maxFR.
std::vector<float> read_floats_after(const std::string& path, std::int64_t offset,
                                     std::size_t count) {
  vell::binary_file f(path, vell::binary_file::mode::read);
  f.skip(offset, "the head");
  std::vector<float> v(count);
  f.read_floats(v.data(), count, "the data");
  return v;
}

struct PartialDriver : ::testing::Test {
  temp_dir dir;
  std::string stack = dir / "stack.mrc";
  std::string ort = dir / "ort.txt";

  // reclargimg=y makes the run write a partial file instead of a map, and first and last choose
  // the particle range.
  std::string partial(const std::string& name, std::int32_t maxFR, std::int32_t first,
                      std::int32_t last, const std::string& sym = "sym=C1") {
    const std::string out = dir / name;
    const run_result r =
        quorvex({stack, ort, out, "reclargimg=y", "maxFR=" + std::to_string(maxFR), sym,
                 "mincc=0.1", "first=" + std::to_string(first), "last=" + std::to_string(last)});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  std::vector<float> merge(const std::string& name, const std::vector<std::string>& parts,
                           std::int32_t n) {
    // The merged map's name comes first, then merge=y, then the partial files.
    std::vector<std::string> args{dir / name, "merge=y"};
    args.insert(args.end(), parts.begin(), parts.end());
    const run_result r = quorvex(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_floats_after(dir / name, 1024, static_cast<std::size_t>(n) * n * n);
  }
};

// The size is 1024 header bytes, 4 bytes for maxFR and three N3³ grids of 4-byte floats, where N3
// = 2 maxFR + 4. So maxFR 1 gives 1028 + 12 × 216 = 3620 and maxFR 50 gives 1028 + 12 × 104³ =
// 13499396, whatever n is.
TEST_F(PartialDriver, FileLengthHeaderAndEmptyBorder) {
  struct size_case {
    std::int32_t n, maxFR;
    std::int64_t bytes;
  };
  for (const size_case c : {size_case{16, 1, 3620}, size_case{100, 50, 13499396},
                            size_case{20, 4, 1028 + 12 * 12 * 12 * 12}}) {
    SCOPED_TRACE(c.maxFR);
    write_noise_particles(stack, ort, c.n, 2, 5);
    const std::string file = partial("part.tnf", c.maxFR, 1, 2);
    vell::binary_file f(file, vell::binary_file::mode::read);
    EXPECT_EQ(f.size(), c.bytes);
    const vell::map_header h = vell::read_map_header(f);
    EXPECT_EQ(h.nx, c.n);  // the final map's edge, not the small grid's
    EXPECT_EQ(h.ny, c.n);
    EXPECT_EQ(h.nz, c.n);
    EXPECT_EQ(vell::read_int32(f, "maxFR"), c.maxFR);

    // The grids are read as an interleaved complex grid (2 count floats) followed by a real grid
    // (count floats), and element e sits at x + N3 (y + N3 z) in each.
    const std::int64_t N3 = 2 * c.maxFR + 4;
    const auto count = static_cast<std::size_t>(N3 * N3 * N3);
    std::vector<float> grids(3 * count);
    f.read_floats(grids.data(), grids.size(), "grids");
    // Only indices 3 .. 2 maxFR + 1 on every axis may hold samples; with
    // maxFR 1 the 3D limit 0 admits nothing at all.
    bool inside_nonzero = false;
    for (std::int64_t z = 0; z < N3; ++z)
      for (std::int64_t y = 0; y < N3; ++y)
        for (std::int64_t x = 0; x < N3; ++x) {
          const auto e = static_cast<std::size_t>(x + N3 * (y + N3 * z));
          const bool inside = std::min({x, y, z}) >= 3 && std::max({x, y, z}) <= 2 * c.maxFR + 1;
          const bool zero = grids[2 * e] == 0 && grids[2 * e + 1] == 0 && grids[2 * count + e] == 0;
          if (!inside) {
            ASSERT_TRUE(zero) << x << " " << y << " " << z;
          }
          if (inside && !zero) inside_nonzero = true;
        }
    EXPECT_EQ(inside_nonzero, c.maxFR > 1);
  }
}

// Entries 0 and 1 read images 1 and 2, the same images as the range 1..2, so the grids after the
// 1028-byte head must match exactly. 3 × 12³ is the float count for maxFR 4.
TEST_F(PartialDriver, FirstBelowOneReadsFromTheFirstImage) {
  write_noise_particles(stack, ort, 16, 3, 9);
  const std::string from_zero = partial("zero.tnf", 4, 0, 1);  // entries 0 and 1: images 1, 2
  const std::string from_one = partial("one.tnf", 4, 1, 2);
  EXPECT_EQ(read_floats_after(from_zero, 1028, 3 * 12 * 12 * 12),
            read_floats_after(from_one, 1028, 3 * 12 * 12 * 12));
}

// Sums are linear: ranges merged give one run over their union, up to the
// order of float additions; a normal run differs only by the samples whose
// rotated length lies between maxFR - 1 and maxFR.
TEST_F(PartialDriver, MergedRangesEqualOneRunAndMatchTheNormalDriverInside) {
  const std::int32_t n = 24, maxFR = 8, count = 12;
  write_noise_particles(stack, ort, n, count, 21);
  // Ranges 1..5 and 6..12 split the twelve particles, and together they cover what the run over
  // 1..12 covers.
  const std::string a = partial("a.tnf", maxFR, 1, 5, "sym=D2");
  const std::string b = partial("b.tnf", maxFR, 6, count, "sym=D2");
  const std::string all = partial("all.tnf", maxFR, 1, count, "sym=D2");
  const std::vector<float> split = merge("split.map", {a, b}, n);
  const std::vector<float> whole = merge("whole.map", {all}, n);

  float peak = 0, worst = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    peak = std::max(peak, std::abs(whole[i]));
    worst = std::max(worst, std::abs(whole[i] - split[i]));
  }
  ASSERT_GT(peak, 0.0f);
  // The limit is relative to the largest value, leaving room for the differing order of float
  // additions.
  EXPECT_LT(worst, 1e-5f * peak) << "largest difference " << worst << " of peak " << peak;

  const std::string normal_map = dir / "normal.map";
  const run_result r =
      quorvex({stack, ort, normal_map, "maxFR=" + std::to_string(maxFR), "sym=D2", "mincc=0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> normal =
      read_floats_after(normal_map, 1024, static_cast<std::size_t>(n) * n * n);

  // Back to Fourier space: the difference must vanish at every frequency that
  // the extra shell of the normal run cannot reach (|f| < maxFR - 1 - sqrt 3).
  std::vector<cfloat> diff(normal.size()), ref(normal.size());
  for (std::size_t i = 0; i < normal.size(); ++i) {
    diff[i] = {normal[i] - whole[i], 0.0f};
    ref[i] = {normal[i], 0.0f};
  }
  vell::fft_plan_cache fft;
  // Frequencies below are measured from index n/2, the centre that the checkerboard step gives the
  // transformed grid.
  for (auto* g : {&diff, &ref}) {
    vell::checker_cplx3d(g->data(), n, n, n);
    fft.fft3d_forward(g->data(), g->data(), n, n, n);
  }
  double inner_diff = 0, inner_ref = 0, outer_diff = 0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const auto e = static_cast<std::size_t>(x + n * (y + n * z));
        const double r2 = std::pow(x - n / 2, 2) + std::pow(y - n / 2, 2) + std::pow(z - n / 2, 2);
        const double d = std::hypot(diff[e].re, diff[e].im);
        // With maxFR 8, the inner radius is 8 - 1 - 1.732 ≈ 5.27.
        if (std::sqrt(r2) < maxFR - 1 - std::sqrt(3.0)) {
          inner_diff = std::max(inner_diff, d);
          inner_ref = std::max(inner_ref, double{std::hypot(ref[e].re, ref[e].im)});
        } else {
          outer_diff = std::max(outer_diff, d);
        }
      }
  EXPECT_LT(inner_diff, 1e-5 * inner_ref);
  // A difference above 1% of the reference peak outside that radius shows that the normal run
  // really adds the extra shell.
  EXPECT_GT(outer_diff, 1e-2 * inner_ref);  // the shell the partial run leaves out
}

}  // namespace
