// quorvex on synthetic particles: the map must match the phantom it was projected from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/quorvex_cli.hpp"
#include "support/test_files.hpp"
#include "synth/map_compare.hpp"
#include "synth/synthetic_set.hpp"

namespace {

struct e2e_case {
  const char* name;
  std::int32_t n;
  std::int32_t count;
  char sym;                          // phantom symmetry, 'I' or none
  double shifts;                     // largest centre shift in pixels
  bool ctf;                          // CTF-modulated particles
  double noise;                      // noise sd relative to each image's rms
  std::vector<std::string> options;  // quorvex options after the three file names
  double min_correlation;            // with the phantom, after the expected sign
};

void PrintTo(const e2e_case& c, std::ostream* os) {
  *os << c.name;
}

// The map comes out as (-1)^(n/2) n rho: the flip-transform-flip of the
// centred grid multiplies by (-1)^(n/2), so the sign of the phantom is kept
// for n a multiple of 4 and reversed for n twice an odd number.
int expected_sign(std::int32_t n) {
  return (n / 2) % 2 == 0 ? 1 : -1;
}

class EndToEnd : public ::testing::TestWithParam<e2e_case> {
 protected:
  vell::test::temp_dir scratch_;
  std::filesystem::path dir_ = scratch_.path;
};

TEST_P(EndToEnd, MapCorrelatesWithThePhantom) {
  const e2e_case& c = GetParam();
  vell::synth::set_settings s;
  s.n = c.n;
  s.count = c.count;
  s.sym_letter = c.sym;
  s.max_shift = c.shifts;
  s.ctf = c.ctf;
  s.noise = c.noise;
  s.seed = 7;
  const vell::synth::synthetic_set set = vell::synth::make_synthetic_set(s);
  const vell::synth::set_files files =
      vell::synth::write_synthetic_set((dir_ / "p").string(), set, s);
  const std::string map_name = (dir_ / "out.map").string();

  std::vector<std::string> args = {files.stack, files.orientations, map_name};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::ostringstream out, err;
  ASSERT_EQ(vell::quorvex_main(args, out, err), 0) << out.str() << err.str();

  const vell::synth::cube_map map = vell::synth::read_cube_map(map_name);
  ASSERT_EQ(map.n, c.n);
  const vell::synth::map_agreement a =
      vell::synth::compare_maps(map.values, vell::synth::sample_map(set.ph), c.n, c.n / 2 - 2);
  const int sign = expected_sign(c.n);
  std::cout << "[ result   ] " << c.name << ": correlation " << a.correlation << ", scale "
            << a.scale << " (n " << c.n << ")\n";
  EXPECT_GT(sign * a.correlation, c.min_correlation);
  // The amplitude is n times the phantom's, a little less where the
  // interpolation and the CTF weighting damp it.
  EXPECT_GT(sign * a.scale, 0.85 * c.n);
  EXPECT_LT(sign * a.scale, 1.05 * c.n);
}

const e2e_case cases[] = {
    {"c1", 40, 150, '\0', 0, false, 0, {}, 0.99},
    {"c1_shifts", 40, 150, '\0', 3, false, 0, {}, 0.99},
    {"c1_shifts_n42", 42, 150, '\0', 3, false, 0, {}, 0.99},
    {"c1_noise", 40, 200, '\0', 2, false, 1.0, {}, 0.96},
    {"icos", 40, 30, 'I', 0, false, 0, {"sym=I", "maxFR=16"}, 0.985},
    {"icos_shifts_n38", 38, 30, 'I', 2, false, 0, {"sym=I", "maxFR=15"}, 0.985},
    {"ctf_shifts", 40, 200, '\0', 2, true, 0, {"applyCTF=y"}, 0.99},
};

INSTANTIATE_TEST_SUITE_P(Synthetic, EndToEnd, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<e2e_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
