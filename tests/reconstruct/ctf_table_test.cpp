// Tests of the CTF table, its first-peak step and contrast flip.
#include "reconstruct/ctf_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vell {
namespace {

ctf_params microscope(std::int32_t n) {
  ctf_params s;
  s.n = n;
  s.vol = 300.0f;
  s.Cs = 2.7f;
  s.ampw = 0.07f;
  s.bfactor = 0.0f;
  s.apix = 2.392f;
  return s;
}

// The CTF of centred frequency (x, y) from the physics, in double precision.
double reference_ctf(std::int32_t x, std::int32_t y, double defocus, const ctf_params& s) {
  const double v = s.vol;
  const double lambda = 0.387818 / std::sqrt(v * (9.78459e-4 * v + 1.0));
  const double sf = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y) /
                    (static_cast<double>(s.n) * s.apix);
  const double chi = 2.0 * std::numbers::pi *
                     (0.5 * lambda * defocus * 1e4 * sf * sf -
                      0.25 * std::pow(lambda, 3) * s.Cs * 1e7 * std::pow(sf, 4));
  const double a = s.ampw;
  return -(std::sqrt(1.0 - a * a) * std::sin(chi) + a * std::cos(chi)) *
         std::exp(-0.25 * s.bfactor * sf * sf);
}

float at(const std::vector<float>& t, std::int32_t x, std::int32_t y, std::int32_t n) {
  return t[static_cast<std::size_t>(x + n / 2) + static_cast<std::size_t>(n) * (y + n / 2)];
}

TEST(CtfTable, ElectronWavelength) {
  EXPECT_NEAR(electron_wavelength(300.0f), 0.0196869f, 1e-7f);
  EXPECT_NEAR(electron_wavelength(200.0f), 0.0250786f, 1e-7f);
  EXPECT_NEAR(electron_wavelength(120.0f), 0.0334912f, 1e-7f);
}

// n = 256, apix 2.392, Cs 2.7, ampw 0.07, B 0, defocus 2.0.
TEST(CtfTable, ReferenceValuesAndFirstPeakWalk) {
  const std::int32_t n = 256;
  ctf_params s = microscope(n);
  first_peak_state peak;
  peak.first_peak_radius = 5;  // state that a build without the step leaves alone
  peak.first_peak_value = 0.25f;
  std::vector<float> t(n * n, 1.0f);
  make_ctf_table(t, 2.0f, s, peak);
  EXPECT_FLOAT_EQ(at(t, 0, 0, n), -0.07f);
  const float along_x[] = {-0.0733f, -0.0832f, -0.0996f, -0.1225f};
  for (std::int32_t x = 1; x <= 4; ++x) {
    EXPECT_NEAR(at(t, x, 0, n), along_x[x - 1], 5e-5f) << x;
    EXPECT_EQ(at(t, 0, x, n), at(t, x, 0, n)) << x;
    EXPECT_EQ(at(t, -x, 0, n), at(t, x, 0, n)) << x;
  }
  EXPECT_NEAR(at(t, 21, 0, n), -0.9989f, 1e-4f);
  EXPECT_EQ(peak.first_peak_radius, 5);
  EXPECT_EQ(peak.first_peak_value, 0.25f);

  const std::vector<float> plain = t;
  s.firstpeak = true;
  make_ctf_table(t, 2.0f, s, peak);
  EXPECT_EQ(peak.first_peak_radius, 22);
  EXPECT_EQ(peak.first_peak_value, at(plain, 22, 0, n));
  EXPECT_NEAR(peak.first_peak_value, -0.9955f, 1e-4f);
  // The walk stopped at the first rise: the values fell all the way to 21.
  for (std::int32_t x = 1; x <= 21; ++x) EXPECT_LT(at(plain, x, 0, n), at(plain, x - 1, 0, n));
}

TEST(CtfTable, TableMatchesThePhysics) {
  struct tc {
    float ampw, bfactor, defocus;
    std::int32_t n;
  };
  const tc cases[] = {
      {0.07f, 0.0f, 1.5f, 64},   {0.0f, 0.0f, 1.5f, 64},     {1.0f, 0.0f, 1.5f, 64},
      {0.07f, 100.0f, 2.5f, 64}, {0.07f, -100.0f, 2.5f, 64}, {0.1f, 0.0f, 3.0f, 32},
  };
  for (const auto& c : cases) {
    ctf_params s = microscope(c.n);
    s.ampw = c.ampw;
    s.bfactor = c.bfactor;
    std::vector<float> t(c.n * c.n, 1.0f);
    first_peak_state peak;
    make_ctf_table(t, c.defocus, s, peak);
    for (std::int32_t y = -c.n / 2; y < c.n / 2; ++y)
      for (std::int32_t x = -c.n / 2; x < c.n / 2; ++x) {
        ASSERT_NEAR(at(t, x, y, c.n), reference_ctf(x, y, c.defocus, s), 2e-4)
            << "ampw " << c.ampw << " B " << c.bfactor << " at " << x << "," << y;
      }
    // Frequency 0 holds -A: 0 without amplitude contrast, -1 with amplitude contrast only.
    EXPECT_FLOAT_EQ(at(t, 0, 0, c.n), -c.ampw);
  }
}

TEST(CtfTable, BFactorScalesByItsEnvelope) {
  const std::int32_t n = 64;
  const ctf_params s0 = microscope(n);
  std::vector<float> t0(n * n), tb(n * n);
  first_peak_state peak;
  make_ctf_table(t0, 2.0f, s0, peak);
  for (float b : {80.0f, -80.0f}) {
    ctf_params sb = microscope(n);
    sb.bfactor = b;
    make_ctf_table(tb, 2.0f, sb, peak);
    for (std::int32_t x : {0, 5, 17, 31}) {
      const double sf = x / (n * 2.392);
      EXPECT_NEAR(at(tb, x, 0, n), at(t0, x, 0, n) * std::exp(-0.25 * b * sf * sf), 1e-5)
          << "B " << b << " x " << x;
    }
    // A positive B-factor damps the highest frequency, a negative one amplifies it.
    const float ratio = at(tb, -32, -32, n) / at(t0, -32, -32, n);
    if (b > 0) {
      EXPECT_LT(ratio, 1.0f);
    } else {
      EXPECT_GT(ratio, 1.0f);
    }
  }
}

// With the step on, the square -22..21 is replaced by the ramp toward p.
TEST(CtfTable, FirstPeakRampOverTheSquare) {
  const std::int32_t n = 256;
  ctf_params s = microscope(n);
  std::vector<float> plain(n * n), t(n * n);
  first_peak_state peak;
  make_ctf_table(plain, 2.0f, s, peak);
  s.firstpeak = true;
  make_ctf_table(t, 2.0f, s, peak);
  const float p = peak.first_peak_value;
  ASSERT_EQ(peak.first_peak_radius, 22);

  EXPECT_NEAR(at(t, 0, 0, n), 0.5677f * p, 1e-4f);
  EXPECT_EQ(at(t, 0, 0, n), (std::exp(-2.0f) * 0.5f + 0.5f) * p);
  EXPECT_FLOAT_EQ(at(t, -22, 0, n), p);  // r = a on the axis
  EXPECT_FLOAT_EQ(at(t, 0, -22, n), p);
  EXPECT_NEAR(at(t, -22, -22, n), 1.6449f * p, 1e-4f);  // corner of the square
  EXPECT_NEAR(at(t, 21, 21, n),
              (0.5 * std::exp(-2.0 * (22.0 - std::hypot(21.0, 21.0)) / 22.0) + 0.5) * p, 1e-5);
  // Outside the square the table is the plain CTF.
  for (auto [x, y] : {std::pair{22, 0}, {0, 22}, {-23, 0}, {21, -23}, {22, 21}, {100, -100}}) {
    EXPECT_EQ(at(t, x, y, n), at(plain, x, y, n)) << x << "," << y;
  }
}

TEST(CtfTable, FirstPeakMinusOneAndContrastFlip) {
  const std::int32_t n = 256;
  for (bool flip : {false, true}) {
    ctf_params s = microscope(n);
    std::vector<float> plain(n * n), t(n * n);
    first_peak_state peak;
    make_ctf_table(plain, 2.0f, s, peak);
    s.firstpeak = true;
    s.firstpeak_y1 = true;
    s.contrast_flip = flip;
    make_ctf_table(t, 2.0f, s, peak);
    EXPECT_EQ(peak.first_peak_radius, 22);
    const float inside = flip ? 1.0f : -1.0f;
    const float sign = flip ? -1.0f : 1.0f;
    for (std::int32_t y = -n / 2; y < n / 2; ++y)
      for (std::int32_t x = -n / 2; x < n / 2; ++x) {
        const bool in_square = x >= -22 && x <= 21 && y >= -22 && y <= 21;
        const float want = in_square ? inside : sign * at(plain, x, y, n);
        ASSERT_EQ(at(t, x, y, n), want) << "flip " << flip << " at " << x << "," << y;
      }
  }
}

// A defocus so small that the values fall all the way to the edge: the walk
// finds no turn and this table keeps its plain values, whatever an earlier
// table found.
TEST(CtfTable, WalkWithoutTurnLeavesTableUnreplaced) {
  const std::int32_t n = 256;
  ctf_params s = microscope(n);
  std::vector<float> t(n * n), plain(n * n);
  s.firstpeak = true;
  first_peak_state peak;
  make_ctf_table(t, 2.0f, s, peak);
  ASSERT_EQ(peak.first_peak_radius, 22);

  ctf_table_plain(plain, 0.05f, s);
  for (std::int32_t x = 1; x < n / 2; ++x) {
    ASSERT_LT(at(plain, x, 0, n), at(plain, x - 1, 0, n)) << "values must fall to the edge";
  }
  for (bool y1 : {false, true}) {
    peak.first_peak_radius = 22;
    s.firstpeak_y1 = y1;
    make_ctf_table(t, 0.05f, s, peak);
    EXPECT_EQ(t, plain);
    EXPECT_EQ(peak.first_peak_radius, 0);
    EXPECT_EQ(peak.first_peak_value, at(plain, n / 2 - 1, 0, n));
  }
}

// One state object through a pass's builds in stack order: each build with
// the step leaves the radius and value of its own first extremum (radius 0 and
// the value at the edge when the walk finds no turn), its table is the one a
// build from a fresh state makes, and ctf_at_pixel reading the state gives the
// table's ramp bit for bit within the disc of that radius.
TEST(CtfTable, FirstPeakStateCarriesFromOneBuildToTheNext) {
  const std::int32_t n = 256;
  ctf_params s = microscope(n);
  s.firstpeak = true;
  struct build {
    float defocus;
    std::int32_t radius;  // 0: the walk finds no turn
  };
  const build builds[] = {{2.0f, 22}, {0.05f, 0}, {1.5f, 26}, {3.0f, 18}, {2.0f, 22}};
  first_peak_state carried;
  for (bool flip : {false, true}) {
    s.contrast_flip = flip;
    for (const build& b : builds) {
      SCOPED_TRACE("defocus " + std::to_string(b.defocus) + (flip ? " flipped" : ""));
      std::vector<float> t(n * n), fresh_table(n * n), plain(n * n);
      make_ctf_table(t, b.defocus, s, carried);
      first_peak_state fresh;
      make_ctf_table(fresh_table, b.defocus, s, fresh);
      EXPECT_EQ(t, fresh_table);
      EXPECT_EQ(carried.first_peak_radius, fresh.first_peak_radius);
      EXPECT_EQ(std::memcmp(&carried.first_peak_value, &fresh.first_peak_value, sizeof(float)), 0);
      ctf_table_plain(plain, b.defocus, s);
      const float sign = flip ? -1.0f : 1.0f;
      const std::int32_t a = carried.first_peak_radius;
      EXPECT_EQ(a, b.radius);
      EXPECT_EQ(carried.first_peak_value, sign * at(plain, a > 0 ? a : n / 2 - 1, 0, n));
      for (std::int32_t y = -a; y < a; ++y) {
        for (std::int32_t x = -a; x < a; ++x) {
          if (x * x + y * y >= a * a) continue;
          const float v = ctf_at_pixel(x, y, b.defocus, s, carried);
          ASSERT_EQ(std::memcmp(&v,
                                &t[static_cast<std::size_t>(x + n / 2) +
                                   static_cast<std::size_t>(n) * (y + n / 2)],
                                sizeof(float)),
                    0)
              << x << "," << y;
        }
      }
    }
  }
}

// For odd n every element holds the CTF of its centred frequency, x and y
// running from -(n/2) to n - 1 - n/2.
TEST(CtfTable, OddEdgeFillsEveryElement) {
  for (std::int32_t n : {5, 7, 33}) {
    ctf_params s = microscope(n);
    s.apix = 10.0f;
    std::vector<float> t(n * n, 1e9f), plain(n * n, 1e9f);
    first_peak_state peak;
    make_ctf_table(t, 1.0f, s, peak);
    ctf_table_plain(plain, 1.0f, s);
    for (std::int32_t y = -(n / 2); y <= n - 1 - n / 2; ++y)
      for (std::int32_t x = -(n / 2); x <= n - 1 - n / 2; ++x) {
        ASSERT_NEAR(at(t, x, y, n), reference_ctf(x, y, 1.0, s), 1e-5) << n << ":" << x << "," << y;
      }
    EXPECT_EQ(t, plain);
    // The last element is frequency (n - 1 - n/2, n - 1 - n/2), same as its mirror.
    EXPECT_EQ(t.back(), at(t, -(n / 2), -(n / 2), n));
  }
}

TEST(CtfTable, PlainTableAndItsContrastFlip) {
  const std::int32_t n = 64;
  ctf_params s = microscope(n);
  std::vector<float> made(n * n), plain(n * n), flipped(n * n);
  first_peak_state peak;
  make_ctf_table(made, 2.0f, s, peak);
  ctf_table_plain(plain, 2.0f, s);
  EXPECT_EQ(plain, made);
  s.contrast_flip = true;
  s.firstpeak = true;  // the plain table has no first-peak step
  ctf_table_plain(flipped, 2.0f, s);
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(flipped[i], -plain[i]) << i;
}

// One element: the ramp within the disc of the current first-peak radius, the
// CTF elsewhere (the table's square corners take the CTF here).
TEST(CtfTable, ValueAtOnePixel) {
  const std::int32_t n = 256;
  ctf_params s = microscope(n);
  std::vector<float> plain(n * n);
  ctf_table_plain(plain, 2.0f, s);
  first_peak_state peak;
  for (auto [x, y] : {std::pair{0, 0}, {3, -4}, {22, 0}, {-30, 100}}) {
    EXPECT_EQ(ctf_at_pixel(x, y, 2.0f, s, peak), at(plain, x, y, n)) << x << "," << y;
  }

  peak.first_peak_radius = 22;
  peak.first_peak_value = -0.9955f;
  const float p = peak.first_peak_value;
  auto ramp = [&](double r) { return (0.5 * std::exp(-2.0 * (22.0 - r) / 22.0) + 0.5) * p; };
  struct tc {
    std::int32_t x, y;
    bool on_ramp;
  };
  const tc cases[] = {{0, 0, true},      {3, -4, true},   {15, 16, true},
                      {-21, 0, true},    {22, 0, false},  {0, -22, false},
                      {-22, -22, false}, {16, 16, false}, {-100, 7, false}};
  for (bool flip : {false, true}) {
    s.contrast_flip = flip;
    const float sign = flip ? -1.0f : 1.0f;
    for (const auto& c : cases) {
      const double want =
          c.on_ramp ? ramp(std::hypot(double(c.x), double(c.y))) : at(plain, c.x, c.y, n);
      EXPECT_NEAR(ctf_at_pixel(c.x, c.y, 2.0f, s, peak), sign * want, 1e-6)
          << c.x << "," << c.y << " flip " << flip;
    }
  }
}

// The table written out step by step in single precision, each product
// grouped as the steps group it: lambda, C2 = (0.5 lambda)(10000 defocus),
// C4 = (0.25 lambda^3)(10^7 Cs), chi = 2 pi (C2 s^2 - C4 s^4) with
// s^4 = s^2 s^2, the value -(S sin chi + A cos chi) E; then the first-peak
// walk and the ramp exp((a - r) 2 / (-a)) 0.5 + 0.5, times p; then the flip.
std::vector<float> ctf_by_steps(float defocus, const ctf_params& s, std::int32_t* radius) {
  const std::int32_t n = s.n, g = n / 2;
  const float V = s.vol;
  const float lambda = 0.387818f / std::sqrt(V * (9.78459e-4f * V + 1.0f));
  const float C2 = (0.5f * lambda) * (10000.0f * defocus);
  const float C4 = (0.25f * (lambda * lambda * lambda)) * (10000000.0f * s.Cs);
  const float Q = 0.25f * s.bfactor;
  const float A = s.ampw;
  const float S = std::sqrt(1.0f - A * A);
  std::vector<float> t(static_cast<std::size_t>(n) * n);
  for (std::int32_t y = -g; y < n - g; ++y)
    for (std::int32_t x = -g; x < n - g; ++x) {
      const float sf =
          std::sqrt(static_cast<float>(x * x + y * y)) / (static_cast<float>(n) * s.apix);
      const float s2 = sf * sf;
      const float chi = 6.2831855f * (C2 * s2 - C4 * (s2 * s2));
      const float E = std::exp(-Q * s2);
      t[static_cast<std::size_t>(x + g) + static_cast<std::size_t>(n) * (y + g)] =
          -(S * std::sin(chi) + A * std::cos(chi)) * E;
    }
  *radius = 0;
  if (s.firstpeak) {
    for (std::int32_t m = 1; m < g; ++m) {
      if (at(t, m, 0, n) >= at(t, m - 1, 0, n)) {
        *radius = m;
        break;
      }
    }
    const std::int32_t a = *radius;
    const float p = at(t, a, 0, n);
    for (std::int32_t y = -a; y < a; ++y)
      for (std::int32_t x = -a; x < a; ++x) {
        const float r = std::sqrt(static_cast<float>(x * x + y * y));
        const float af = static_cast<float>(a);
        const float ramp = (std::exp((af - r) * 2.0f / (-af)) * 0.5f + 0.5f) * p;
        t[static_cast<std::size_t>(x + g) + static_cast<std::size_t>(n) * (y + g)] =
            s.firstpeak_y1 ? -1.0f : ramp;
      }
  }
  if (s.contrast_flip) {
    for (float& v : t) v = -v;
  }
  return t;
}

// Bit for bit against the steps: regrouping a product (lambda times 10000
// before the defocus, C4 s^2 s^2 from the left, the ramp's 0.5 p taken
// into both terms) moves the last bit of many elements.
TEST(CtfTable, SinglePrecisionStepsBitForBit) {
  struct tc {
    std::int32_t n;
    float defocus, vol, Cs, ampw, bfactor, apix;
    bool firstpeak, y1, flip;
  };
  const tc cases[] = {
      {256, 2.0f, 300.0f, 2.7f, 0.07f, 0.0f, 2.392f, true, false, false},
      {64, 1.7f, 200.0f, 2.0f, 0.1f, 120.0f, 3.1f, true, false, true},
      {64, 3.3f, 300.0f, 2.7f, 0.07f, -40.0f, 1.9f, false, false, false},
      {33, 1.1f, 300.0f, 2.7f, 0.0f, 0.0f, 5.0f, true, false, false},
      {48, 2.2f, 120.0f, 1.4f, 1.0f, 30.0f, 4.0f, true, true, true},
  };
  for (const tc& c : cases) {
    ctf_params s = microscope(c.n);
    s.vol = c.vol;
    s.Cs = c.Cs;
    s.ampw = c.ampw;
    s.bfactor = c.bfactor;
    s.apix = c.apix;
    s.firstpeak = c.firstpeak;
    s.firstpeak_y1 = c.y1;
    s.contrast_flip = c.flip;
    std::int32_t radius = 0;
    const std::vector<float> want = ctf_by_steps(c.defocus, s, &radius);
    std::vector<float> t(want.size(), 1.0f);
    first_peak_state peak;
    make_ctf_table(t, c.defocus, s, peak);
    if (c.firstpeak) {
      EXPECT_GT(radius, 0) << "n " << c.n << ": the case should reach its first peak";
      EXPECT_EQ(peak.first_peak_radius, radius) << "n " << c.n;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      ASSERT_EQ(std::memcmp(&t[i], &want[i], sizeof(float)), 0)
          << "n " << c.n << " defocus " << c.defocus << ": element " << i << " is " << t[i]
          << ", steps give " << want[i];
    }
  }
}

TEST(CtfTable, TableSmallerThanTheEdgeIsAnError) {
  const ctf_params s = microscope(16);
  std::vector<float> t(16 * 16 - 1);
  first_peak_state peak;
  EXPECT_THROW(make_ctf_table(t, 2.0f, s, peak), error);
  EXPECT_THROW(ctf_table_plain(t, 2.0f, s), error);
}

}  // namespace
}  // namespace vell
