// Tests of the spreading loop: its two paths and every way of splitting it give the same bits.
#include "reconstruct/spread_kernel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/sym_ops.hpp"
#include "support/error_message.hpp"

namespace vell {
namespace {

struct grids_of {
  std::int32_t edge;
  std::vector<cfloat> fourier;
  std::vector<float> weight;
  explicit grids_of(std::int32_t n)
      : edge(n),
        fourier(static_cast<std::size_t>(n) * n * n, cfloat{0.0f, 0.0f}),
        weight(static_cast<std::size_t>(n) * n * n, 0.01f) {}
  fourier_grids view() { return fourier_grids{fourier.data(), weight.data(), edge}; }
};

// Bit for bit, any two NaNs alike (arithmetic does not keep their payloads).
::testing::AssertionResult same_bits(const grids_of& a, const grids_of& b) {
  auto same = [](const float* x, const float* y, std::size_t n) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(x[i]) && std::isnan(y[i])) continue;
      if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  };
  const auto f = same(&a.fourier[0].re, &b.fourier[0].re, 2 * a.fourier.size());
  if (f >= 0) return ::testing::AssertionFailure() << "Fourier float " << f << " differs";
  const auto w = same(a.weight.data(), b.weight.data(), a.weight.size());
  if (w >= 0) return ::testing::AssertionFailure() << "weight " << w << " differs";
  return ::testing::AssertionSuccess();
}

// Samples inside radius `reach`, some near the limit, one NaN and one with
// an infinite CTF factor: the plain loop leaves a trace of both.
std::vector<rotated_sample> random_samples(std::size_t count, float reach, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<rotated_sample> s(count);
  for (rotated_sample& x : s) {
    float v[3];
    do {
      for (float& c : v) c = reach * u(rng);
    } while (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > reach * reach);
    x = rotated_sample{v[0], v[1], v[2], u(rng), u(rng), u(rng)};
  }
  s[3].f_re = std::numeric_limits<float>::quiet_NaN();
  s[7].c = std::numeric_limits<float>::infinity();
  s[11] = rotated_sample{0.0f, 0.0f, 0.0f, 1.0f, -1.0f, -1.0f};
  s[13].vx = reach;  // the limit itself under the identity
  return s;
}

struct kernel_case {
  const char* what;
  std::int32_t wfun;
  float param;
  char sym;
};

const kernel_case kernel_cases[] = {
    {"sinc 0.02, icosahedral", 0, 0.4f, 'I'},
    {"linear, icosahedral", 1, 0.4f, 'I'},
    {"linear, C1", 1, 0.4f, '\0'},
    {"power of two, octahedral", 2, 0.5f, 'O'},
    {"exponential, 32", 3, 0.7f, 'T'},
    {"cubic, 222", 4, 0.4f, 'D'},
    {"sinc tiny, icosahedral", 5, 0.4f, 'I'},
    {"weight 0", 7, 0.4f, 'O'},
};

constexpr std::int32_t edge = 24;
constexpr float limit = 10.0f;

// The vector path, the plain path, a spread in plane pieces and located
// cells applied per owner all leave the grids alike.
TEST(SpreadKernel, PathsAndSplitsGiveTheSameBits) {
  std::mt19937 rng(5);
  for (const kernel_case& c : kernel_cases) {
    SCOPED_TRACE(c.what);
    sym_ops ops;
    fill_driver_sym_ops(ops, c.sym);
    const spread_kernel kernel(ops, nsym_for_letter(c.sym), limit,
                               weight_function{c.wfun, 1.3f, c.param});
    const std::vector<rotated_sample> samples = random_samples(600, limit + 0.5f, 17);

    grids_of whole(edge);
    kernel.spread(whole.view(), samples, plane_range{0, edge});
    std::size_t touched = 0;
    for (float w : whole.weight) touched += !(w == 0.01f);
    if (c.wfun == 7) {
      EXPECT_GT(touched, 0u);  // only the NaN and the infinite sample leave a trace
      EXPECT_LT(touched, 1000u);
    } else {
      EXPECT_GT(touched, 1000u);
    }

    grids_of plain(edge);
    kernel.spread(plain.view(), samples, plane_range{0, edge}, kernel_path::plain);
    EXPECT_TRUE(same_bits(plain, whole)) << "plain path";

    for (const std::int32_t owners : {1, 2, 3, 5}) {
      SCOPED_TRACE("owners " + std::to_string(owners));
      // Random contiguous slabs, some of them empty.
      std::vector<std::int64_t> cut{0, edge};
      std::uniform_int_distribution<std::int64_t> at(0, edge);
      for (std::int32_t i = 1; i < owners; ++i) cut.push_back(at(rng));
      std::sort(cut.begin(), cut.end());
      std::vector<std::int32_t> owner(edge + 1, owners - 1);
      for (std::int32_t o = 0; o < owners; ++o) {
        for (std::int64_t p = cut[o]; p < cut[o + 1]; ++p) owner[static_cast<std::size_t>(p)] = o;
      }

      grids_of pieces(edge);
      for (std::int32_t o = 0; o < owners; ++o) {
        kernel.spread(pieces.view(), samples, plane_range{cut[o], cut[o + 1]});
      }
      EXPECT_TRUE(same_bits(pieces, whole)) << "plane pieces";

      // Three shares of the samples, each located into one list per owner,
      // then each owner applies the shares' lists in order.
      grids_of located(edge);
      const std::size_t shares = 3;
      std::vector<std::vector<located_cells>> lists(shares);
      for (std::vector<located_cells>& share : lists) share.resize(owners);
      for (std::size_t sh = 0; sh < shares; ++sh) {
        const std::size_t first = samples.size() * sh / shares;
        const std::size_t end = samples.size() * (sh + 1) / shares;
        kernel.locate(edge, std::span(samples).subspan(first, end - first),
                      static_cast<std::int32_t>(first), owner, lists[sh]);
      }
      for (std::int32_t o = 0; o < owners; ++o) {
        for (std::size_t sh = 0; sh < shares; ++sh) {
          kernel.apply(located.view(), samples, lists[sh][static_cast<std::size_t>(o)],
                       plane_range{cut[o], cut[o + 1]});
        }
      }
      EXPECT_TRUE(same_bits(located, whole)) << "located cells";
    }
  }
}

TEST(SpreadKernel, ListsGrowAndAreReused) {
  sym_ops ops;
  fill_driver_sym_ops(ops, 'I');
  const spread_kernel kernel(ops, 60, limit, weight_function{});
  const std::vector<rotated_sample> samples = random_samples(200, limit - 1.0f, 3);
  std::vector<std::int32_t> owner(edge + 1, 0);
  std::vector<located_cells> one(1);
  kernel.locate(edge, samples, 0, owner, one);
  const std::size_t cells = one[0].size();
  EXPECT_EQ(cells, 200u * 60u);  // every operator passes, the NaN sample's too
  // Located again into the emptied list: the same cells in the same memory.
  const std::vector<located_cell> before(one[0].cells(), one[0].cells() + cells);
  const std::vector<std::int16_t> planes(one[0].planes(), one[0].planes() + cells);
  const located_cell* memory = one[0].cells();
  one[0].clear();
  kernel.locate(edge, samples, 0, owner, one);
  ASSERT_EQ(one[0].size(), cells);
  EXPECT_EQ(one[0].cells(), memory);
  EXPECT_EQ(std::memcmp(one[0].cells(), before.data(), cells * sizeof(located_cell)), 0);
  EXPECT_EQ(std::memcmp(one[0].planes(), planes.data(), cells * sizeof(std::int16_t)), 0);
  // Each cell's sample index, offset and plane point at its sample's neighbours.
  for (std::size_t k = 0; k < cells; k += 997) {
    const located_cell& c = one[0].cells()[k];
    EXPECT_EQ(static_cast<std::size_t>(c.sample), k / 60) << k;
    EXPECT_GE(c.offset, 0);
    EXPECT_LT(c.offset, edge * edge);
    EXPECT_GE(one[0].planes()[k], 0);
    EXPECT_LT(one[0].planes()[k], edge - 1);
  }
}

TEST(SpreadKernel, CountPlanesSurveysEveryStrideThSample) {
  sym_ops ops;
  fill_driver_sym_ops(ops, '\0');
  const spread_kernel kernel(ops, 1, limit, weight_function{});
  const std::vector<rotated_sample> samples = {{0.0f, 0.0f, 3.5f, 1, 0, -1},
                                               {0.0f, 0.0f, -0.25f, 1, 0, -1},
                                               {0.0f, 0.0f, -2.0f, 1, 0, -1},
                                               {1.0f, 0.0f, 40.0f, 1, 0, -1}};
  std::vector<std::int64_t> counts(edge, 0);
  kernel.count_planes(edge, samples, 1, counts);
  EXPECT_EQ(counts[3 + edge / 2], 1);
  EXPECT_EQ(counts[-1 + edge / 2], 1);
  EXPECT_EQ(counts[-2 + edge / 2], 1);
  std::int64_t total = 0;
  for (std::int64_t c : counts) total += c;
  EXPECT_EQ(total, 3);  // the sample beyond the grid counts nowhere
  std::vector<std::int64_t> every_other(edge, 0);
  kernel.count_planes(edge, samples, 2, every_other);
  EXPECT_EQ(every_other[3 + edge / 2], 1);
  EXPECT_EQ(every_other[-1 + edge / 2], 0);
  EXPECT_EQ(every_other[-2 + edge / 2], 1);
}

// Edges, owners and operator counts come from the spreader and the inserter,
// never straight from a file: a bad one is the program's own fault.
TEST(SpreadKernel, LocateRefusesWhatItCannotAddressAsAnInternalError) {
  sym_ops ops;
  fill_driver_sym_ops(ops, '\0');
  const spread_kernel kernel(ops, 1, limit, weight_function{});
  const std::vector<rotated_sample> samples = random_samples(20, 5.0f, 1);
  std::vector<located_cells> lists(2);
  std::vector<std::int32_t> owner(edge + 1, 0);
  std::vector<std::int32_t> no_third = owner;
  no_third[5] = 2;
  const test::refusal refusals[] = {
      {"edge beyond the plane index",
       [&] { kernel.locate(40000, samples, 0, std::vector<std::int32_t>(40001, 0), lists); },
       "grid edge 40000 is outside 1..32767"},
      {"owners one short",
       [&] { kernel.locate(edge, samples, 0, std::span(owner).first(edge), lists); },
       "24 plane owners for a grid of edge 24, not 25"},
      {"owner without a list", [&] { kernel.locate(edge, samples, 0, no_third, lists); },
       "plane owner 2 has no list"},
      {"61 operators", [&] { spread_kernel(ops, 61, limit, weight_function{}); },
       "operator count 61 is outside 0..60"},
  };
  for (const test::refusal& r : refusals) {
    EXPECT_EQ(test::error_message_of(r.call),
              std::string("internal error: spread kernel: ") + r.cause)
        << r.what;
  }
}

}  // namespace
}  // namespace vell
