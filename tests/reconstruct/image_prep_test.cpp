// Tests of the particle image mask and normalisation.
#include "reconstruct/image_prep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "shared/error.hpp"

namespace vell {
namespace {

image_mask_params image_settings(std::int32_t n, float imgmask) {
  return image_mask_params{.n = n, .radius = imgmask};
}

std::vector<float> random_image(std::int32_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-3.0f, 5.0f);
  std::vector<float> v(static_cast<std::size_t>(n) * n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Distance of pixel (x, y) from the mask centre, as the mask measures it.
float distance(std::int32_t x, std::int32_t y, float cx, float cy) {
  const float dy = static_cast<float>(y) - cy;
  const float dx = static_cast<float>(x) - cx;
  return std::sqrt(dy * dy + dx * dx);
}

struct mask_case {
  const char* name;
  std::int32_t n;
  float imgmask, shift_x, shift_y;
};

// Every pixel against the rule, with the ring mean and the cosine edge worked
// out here in double precision: within `inner` unchanged, beyond `outer` the
// ring mean, between the two the blend with C = (cos(pi (d - inner) / 6) + 1) / 2.
TEST(MaskImage, EveryPixelFollowsTheEdgeRule) {
  const mask_case cases[] = {
      {"centred, bounds not clamped", 32, 8.0f, 0.0f, 0.0f},
      {"inner clamped to 0", 32, 1.0f, 0.0f, 0.0f},
      {"outer clamped to h", 32, 15.0f, 0.0f, 0.0f},
      {"fractional shifts", 32, 6.5f, 1.25f, -2.5f},
      {"centre near the border", 16, 4.0f, 7.0f, -6.0f},
      {"odd edge", 15, 4.0f, 0.0f, 0.0f},
      {"odd edge, shifted", 21, 5.0f, -3.0f, 2.0f},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image_mask_params s = image_settings(c.n, c.imgmask);
    const std::vector<float> before = random_image(c.n, seed++);
    std::vector<float> image = before;
    mask_image(image, c.shift_x, c.shift_y, s);

    const float h = static_cast<float>(c.n / 2);
    const float cx = c.shift_x + h, cy = c.shift_y + h;
    const float inner = std::max(0.0f, c.imgmask - 3.0f);
    const float outer = std::min(h, c.imgmask + 3.0f);
    double sum = 0;
    int count = 0;
    for (std::int32_t y = 0; y < c.n; ++y)
      for (std::int32_t x = 0; x < c.n; ++x) {
        const float d = distance(x, y, cx, cy);
        if (d > inner && d <= outer) {
          sum += before[x + c.n * y];
          ++count;
        }
      }
    ASSERT_GT(count, 0);
    const double m = sum / count;
    int unchanged = 0, blended = 0, outside = 0;
    for (std::int32_t y = 0; y < c.n; ++y)
      for (std::int32_t x = 0; x < c.n; ++x) {
        const float d = distance(x, y, cx, cy);
        const float v = before[x + c.n * y];
        const float got = image[x + c.n * y];
        if (d <= inner) {
          ASSERT_EQ(got, v) << x << "," << y;
          ++unchanged;
        } else if (d > outer) {
          ASSERT_EQ(got, static_cast<float>(m)) << x << "," << y;
          ++outside;
        } else {
          const double cw = (std::cos(std::numbers::pi * (d - inner) / 6.0) + 1.0) * 0.5;
          ASSERT_NEAR(got, v * cw + (1.0 - cw) * m, 2e-6 * (1.0 + std::abs(v)))
              << x << "," << y << " d " << d;
          ++blended;
        }
      }
    // Each case has pixels of all three kinds, so all three rules were checked.
    EXPECT_GT(unchanged, 0);
    EXPECT_GT(blended, 0);
    EXPECT_GT(outside, 0);
  }
}

// The mask written out step by step in the precision each step asks for:
// distances, bounds and the cosine weight C in single precision, the ring
// mean in double, the blend's product v C in single precision and its sum
// v C + (1 - C) m in double, rounded once to single precision.
std::vector<float> mask_by_steps(const std::vector<float>& before, std::int32_t n, float imgmask,
                                 float shift_x, float shift_y) {
  const float h = static_cast<float>(n / 2);
  const float cx = shift_x + h, cy = shift_y + h;
  const float inner = std::max(0.0f, imgmask - 3.0f);
  const float outer = std::min(h, imgmask + 3.0f);
  double sum = 0;
  std::int64_t count = 0;
  for (std::int32_t y = 0; y < n; ++y)
    for (std::int32_t x = 0; x < n; ++x) {
      const float d = distance(x, y, cx, cy);
      if (inner < d && d <= outer) {
        sum += before[x + n * y];
        ++count;
      }
    }
  const double m = count > 0 ? sum / static_cast<double>(count) : 0.0;
  std::vector<float> after = before;
  for (std::int32_t y = 0; y < n; ++y)
    for (std::int32_t x = 0; x < n; ++x) {
      const float d = distance(x, y, cx, cy);
      float& v = after[x + n * y];
      if (d > outer) {
        v = static_cast<float>(m);
      } else if (d > inner) {
        const float C = (std::cos(3.1415927f * (d - inner) / 6.0f) + 1.0f) * 0.5f;
        const float vC = v * C;
        const float one_minus_C = 1.0f - C;
        v = static_cast<float>(static_cast<double>(vC) + static_cast<double>(one_minus_C) * m);
      }
    }
  return after;
}

// Bit for bit against the steps above: a blend summed in single precision,
// or a mean rounded to single precision before the blend, changes the last
// bit of many ring pixels.
TEST(MaskImage, BlendSumsInDoubleBitForBit) {
  const mask_case cases[] = {
      {"centred", 32, 10.0f, 0.0f, 0.0f},         {"inner clamped", 32, 2.0f, 0.0f, 0.0f},
      {"outer clamped", 32, 14.0f, 0.0f, 0.0f},   {"shifted, odd edge", 31, 12.0f, 2.5f, 1.0f},
      {"near the border", 20, 6.0f, 9.0f, -9.0f},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    const image_mask_params s = image_settings(c.n, c.imgmask);
    std::vector<float> image = random_image(c.n, seed++);
    const std::vector<float> want = mask_by_steps(image, c.n, c.imgmask, c.shift_x, c.shift_y);
    mask_image(image, c.shift_x, c.shift_y, s);
    ASSERT_EQ(image.size(), want.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
      ASSERT_EQ(std::memcmp(&image[i], &want[i], sizeof(float)), 0)
          << c.name << ": pixel " << i << " is " << image[i] << ", steps give " << want[i];
    }
  }
}

// n = 32, imgmask 8: inner 5, outer 11, centre pixel (16, 16).
TEST(MaskImage, PixelsOnTheBounds) {
  const std::int32_t n = 32;
  const image_mask_params s = image_settings(n, 8.0f);
  std::vector<float> image(n * n);
  for (std::int32_t y = 0; y < n; ++y)
    for (std::int32_t x = 0; x < n; ++x) image[x + n * y] = static_cast<float>(x + 2 * y);
  const std::vector<float> before = image;
  mask_image(image, 0.0f, 0.0f, s);
  // The ring mean: the image is linear, the ring symmetric about (16, 16).
  const float m = 16.0f + 2.0f * 16.0f;
  auto px = [&](const std::vector<float>& im, std::int32_t x, std::int32_t y) {
    return im[x + n * y];
  };
  // Exactly at d = inner: left as it is.
  EXPECT_EQ(px(image, 21, 16), px(before, 21, 16));
  EXPECT_EQ(px(image, 16, 11), px(before, 16, 11));
  EXPECT_EQ(px(image, 19, 20), px(before, 19, 20));  // (3, 4) from the centre
  // Exactly at d = outer: C is 0, the value becomes the ring mean.
  EXPECT_NEAR(px(image, 27, 16), m, 1e-5f);
  EXPECT_NEAR(px(image, 16, 5), m, 1e-5f);
  // Half way (d = inner + 3): C is one half.
  EXPECT_NEAR(px(image, 24, 16), 0.5f * px(before, 24, 16) + 0.5f * m, 1e-5f);
  // Beyond outer: the ring mean.
  EXPECT_NEAR(px(image, 28, 16), m, 1e-5f);
  EXPECT_NEAR(px(image, 0, 0), m, 1e-5f);
}

// With inner clamped to 0 (imgmask 1: inner 0, outer 4) the divisor stays 6:
// at d = outer, C = (cos(4 pi / 6) + 1) / 2 = 1/4, and just beyond the value
// steps to the mean.
TEST(MaskImage, ClampedBoundKeepsTheFixedDivisor) {
  const std::int32_t n = 16;
  const image_mask_params s = image_settings(n, 1.0f);
  std::vector<float> image(n * n, 2.0f);
  image[8 + n * 8] = 100.0f;  // the centre, d = inner = 0: unchanged
  image[12 + n * 8] = 10.0f;  // d = 4 = outer
  mask_image(image, 0.0f, 0.0f, s);
  EXPECT_EQ(image[8 + n * 8], 100.0f);
  // The ring holds every pixel with 0 < d <= 4 except the centre: 48 pixels,
  // one of them 10, the rest 2.
  const double m = (47 * 2.0 + 10.0) / 48.0;
  EXPECT_NEAR(image[12 + n * 8], 0.25 * 10.0 + 0.75 * m, 1e-5);
  EXPECT_NEAR(image[13 + n * 8], m, 1e-6);
}

// imgmask at least h + 3: the ring is empty, its mean 0; pixels farther than
// h from the centre become 0 and all others keep their values.
TEST(MaskImage, EmptyRing) {
  for (float imgmask : {11.0f, 12.5f, 40.0f}) {
    const std::int32_t n = 16;
    const image_mask_params s = image_settings(n, imgmask);
    const std::vector<float> before = random_image(n, 7);
    std::vector<float> image = before;
    mask_image(image, 0.0f, 0.0f, s);
    for (std::int32_t y = 0; y < n; ++y)
      for (std::int32_t x = 0; x < n; ++x) {
        const float d = distance(x, y, 8.0f, 8.0f);
        const float want = d > 8.0f ? 0.0f : before[x + n * y];
        ASSERT_EQ(image[x + n * y], want) << "imgmask " << imgmask << " at " << x << "," << y;
      }
  }
}

// A centre far beyond the border: no pixel lies in the ring, every pixel lies
// beyond it and becomes 0.
TEST(MaskImage, CentreBeyondTheBorder) {
  const std::int32_t n = 16;
  const image_mask_params s = image_settings(n, 4.0f);
  std::vector<float> image = random_image(n, 8);
  mask_image(image, 30.0f, 0.0f, s);
  for (float v : image) ASSERT_EQ(v, 0.0f);
}

// For odd n the centre with zero shifts is pixel ((n - 1) / 2, (n - 1) / 2).
TEST(MaskImage, OddEdgeCentre) {
  const std::int32_t n = 15;
  const image_mask_params s = image_settings(n, 4.0f);  // inner 1, outer 7
  std::vector<float> image(n * n);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 7) - 3.0f;
  const std::vector<float> before = image;
  mask_image(image, 0.0f, 0.0f, s);
  EXPECT_EQ(image[7 + n * 7], before[7 + n * 7]);
  EXPECT_EQ(image[8 + n * 7], before[8 + n * 7]);  // d = 1 = inner
  EXPECT_EQ(image[7 + n * 6], before[7 + n * 6]);
  // d = 7 = outer on both sides: both take the ring mean.
  EXPECT_EQ(image[0 + n * 7], image[14 + n * 7]);
  EXPECT_EQ(image[7 + n * 0], image[14 + n * 7]);
  EXPECT_EQ(image[0], image[14 + n * 7]);  // a corner, beyond outer
}

TEST(NormalizeImage, OneTwoThreeFour) {
  for (std::int32_t n : {4, 6}) {
    std::vector<float> image(n * n);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(1 + i % 4);
    normalize_image(image, n);
    // n = 6 holds 36 values, nine of each: mean 2.5, population sd sqrt(1.25).
    const float want[4] = {-1.3416408f, -0.4472136f, 0.4472136f, 1.3416408f};
    for (std::size_t i = 0; i < image.size(); ++i) ASSERT_NEAR(image[i], want[i % 4], 1e-6f) << i;
    double s1 = 0, s2 = 0;
    for (float v : image) {
      s1 += v;
      s2 += static_cast<double>(v) * v;
    }
    EXPECT_NEAR(s1 / image.size(), 0.0, 1e-7);
    EXPECT_NEAR(std::sqrt(s2 / image.size()), 1.0, 1e-6);
  }
}

TEST(NormalizeImage, MatchesMeanAndPopulationSd) {
  const std::int32_t n = 24;
  const std::vector<float> before = random_image(n, 11);
  std::vector<float> image = before;
  normalize_image(image, n);
  double s1 = 0, s2 = 0;
  for (float v : before) {
    s1 += v;
    s2 += static_cast<double>(v) * v;
  }
  const double mean = s1 / before.size();
  const double sd = std::sqrt(s2 / before.size() - mean * mean);
  for (std::size_t i = 0; i < image.size(); ++i) {
    ASSERT_NEAR(image[i], (before[i] - mean) / sd, 1e-6) << i;
  }
}

// Bit for bit against the steps: each square formed in single precision and
// summed in double, mean, deviation and every (v - mean) / sd in double,
// rounded once. Squares formed in double, or the quotient formed in single
// precision, move the last bit of some pixels.
TEST(NormalizeImage, SquaresInSingleQuotientsInDoubleBitForBit) {
  for (std::int32_t n : {16, 24, 31}) {
    std::vector<float> image = random_image(n, 60 + static_cast<unsigned>(n));
    double s1 = 0, s2 = 0;
    for (float v : image) {
      s1 += v;
      const float square = v * v;
      s2 += square;
    }
    const double count = static_cast<double>(n) * n;
    const double mean = s1 / count;
    const double sd = std::sqrt(s2 / count - mean * mean);
    std::vector<float> want(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
      want[i] = static_cast<float>((static_cast<double>(image[i]) - mean) / sd);
    }
    normalize_image(image, n);
    for (std::size_t i = 0; i < image.size(); ++i) {
      ASSERT_EQ(std::memcmp(&image[i], &want[i], sizeof(float)), 0)
          << "n " << n << ": pixel " << i << " is " << image[i] << ", steps give " << want[i];
    }
  }
}

// No spread: the image is only brought to mean 0, never to not-a-number. For
// 0.1 the single-precision square rounds, so the computed variance is not
// exactly 0.
TEST(NormalizeImage, ConstantImageBecomesZeros) {
  for (float c : {0.0f, 3.0f, 0.1f, -7250.5f, 1e-20f}) {
    std::vector<float> image(64, c);
    normalize_image(image, 8);
    for (float v : image) ASSERT_EQ(v, 0.0f) << "constant " << c;
  }
}

TEST(ImagePrep, BufferSmallerThanTheImageIsAnError) {
  const image_mask_params s = image_settings(8, 3.0f);
  std::vector<float> image(63);
  EXPECT_THROW(mask_image(image, 0.0f, 0.0f, s), error);
  EXPECT_THROW(normalize_image(image, s.n), error);
}

}  // namespace
}  // namespace vell
