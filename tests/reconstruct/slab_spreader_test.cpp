// Tests of spreading with a team: slabs that tile the grid, and the same bits for any team size.
#include "reconstruct/slab_spreader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/sym_ops.hpp"
#include "support/error_message.hpp"

namespace vell {
namespace {

// Each plane is charged its own count plus the count of the plane below it, and a slab's work is
// summed the same way, so the bound checked below uses the same measure as the slabs.
TEST(SlabSpreader, SlabsTileTheGridWithEvenShares) {
  std::mt19937 rng(8);
  std::uniform_int_distribution<std::int64_t> count(0, 50);
  for (int trial = 0; trial < 40; ++trial) {
    // Edges run 1, 4, 7 … 118 over the forty trials, so some grids have fewer planes than the team
    // of 13 has members.
    const std::size_t edge = 1 + static_cast<std::size_t>(trial) * 3;
    std::vector<std::int64_t> counts(edge);
    // Every fifth trial has no work at all, and the slabs must still tile the grid.
    for (std::int64_t& c : counts) c = trial % 5 == 0 ? 0 : count(rng);
    // Trial 3 has edge 10 and puts 1000 on plane 5, so planes 5 and 6 each carry 1000 of the 2000
    // total; a team of two may then hold up to 1000 + 1000 + 1.
    if (trial % 7 == 3) counts.assign(edge, 0), counts[edge / 2] = 1000;  // one busy plane
    std::int64_t total = 0, biggest = 0;
    for (std::size_t p = 0; p < edge; ++p) {
      const std::int64_t work = counts[p] + (p > 0 ? counts[p - 1] : 0);
      total += work;
      biggest = std::max(biggest, work);
    }
    // Teams larger than the edge leave some members an empty slab, where first equals end.
    for (std::int32_t members : {1, 2, 3, 8, 13}) {
      // Each slab must start where the previous member's slab ended, beginning at plane 0.
      std::int64_t next = 0;
      for (std::int32_t m = 0; m < members; ++m) {
        const plane_range r = slab_spreader::slab_of(counts, m, members);
        EXPECT_EQ(r.first, next) << "edge " << edge << " member " << m << " of " << members;
        EXPECT_LE(r.first, r.end);
        next = r.end;
        std::int64_t work = 0;
        for (std::int64_t p = r.first; p < r.end; ++p) {
          work += counts[static_cast<std::size_t>(p)] +
                  (p > 0 ? counts[static_cast<std::size_t>(p - 1)] : 0);
        }
        // A slab holds its even share to within one plane's work.
        EXPECT_LE(work, total / members + biggest + 1)
            << "edge " << edge << " member " << m << " of " << members;
      }
      // The last slab ends at the edge, so the slabs cover every plane once, in member order.
      EXPECT_EQ(next, static_cast<std::int64_t>(edge));
    }
  }
}

// Positions fill the cube of half side `reach` and are not clipped to a sphere, so corners lie up
// to about 1.73 times reach out; with reach 13 that is about 22.5, past the radius 14 given to the
// kernel below.
std::vector<rotated_sample> random_samples(std::size_t count, float reach, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<rotated_sample> s(count);
  for (rotated_sample& x : s) {
    x = rotated_sample{reach * u(rng), reach * u(rng), reach * u(rng), u(rng), u(rng), u(rng)};
  }
  return s;
}

// Raw byte comparison: NaNs must match in payload too, and +0 differs from -0; the callers pass
// vectors of equal size.
bool same_bits(const std::vector<cfloat>& f1, const std::vector<float>& w1,
               const std::vector<cfloat>& f2, const std::vector<float>& w2) {
  return std::memcmp(f1.data(), f2.data(), f1.size() * sizeof(cfloat)) == 0 &&
         std::memcmp(w1.data(), w2.data(), w1.size() * sizeof(float)) == 0;
}

// Several blocks per call (4000 icosahedral samples make four), calls one
// after another, and teams larger than useful: the grids end as one thread
// leaves them.
TEST(SlabSpreader, AnyTeamGivesTheOneThreadBits) {
  const std::int32_t edge = 32;
  for (const char sym : {'I', '\0'}) {
    SCOPED_TRACE(sym == 'I' ? "icosahedral" : "C1");
    sym_ops ops;
    fill_driver_sym_ops(ops, sym);
    const std::int32_t nsym = nsym_for_letter(sym);
    const spread_kernel kernel(ops, nsym, 14.0f, weight_function{1, 1.0f, 0.4f});
    const std::vector<rotated_sample> first = random_samples(4000, 9.0f, 1);
    const std::vector<rotated_sample> second = random_samples(1500, 13.0f, 2);
    const auto cells = static_cast<std::size_t>(edge) * edge * edge;
    std::vector<cfloat> want_f(cells, cfloat{0.0f, 0.0f});
    // Both sides start from the same nonzero weight 0.01, so any cell written differently shows
    // up.
    std::vector<float> want_w(cells, 0.01f);
    const fourier_grids want{want_f.data(), want_w.data(), edge};
    // Reference bits come from one thread over all planes, with the two sample sets spread in
    // order.
    kernel.spread(want, first, plane_range{0, edge});
    kernel.spread(want, second, plane_range{0, edge});
    // A team of 40 has more members than the 32 planes.
    for (const std::int32_t team : {1, 2, 3, 8, 40}) {
      worker_pool pool(team);
      slab_spreader spreader(nsym, edge, team);
      std::vector<cfloat> f(cells, cfloat{0.0f, 0.0f});
      std::vector<float> w(cells, 0.01f);
      const fourier_grids got{f.data(), w.data(), edge};
      // Two calls on one spreader check that its lists give the same result when reused after the
      // first call.
      spreader.spread(pool, kernel, got, first);
      spreader.spread(pool, kernel, got, second);
      EXPECT_TRUE(same_bits(f, w, want_f, want_w)) << "team of " << team;
    }
  }
}

// A caller that hands the spreader a team, kernel or grid other than it was
// made for breaks the program's own bookkeeping, not the user's input.
TEST(SlabSpreader, RefusesAMismatchedTeamOrGridAsAnInternalError) {
  sym_ops ops;
  fill_driver_sym_ops(ops, 'I');
  const spread_kernel kernel(ops, 60, 6.0f, weight_function{});
  const std::vector<rotated_sample> samples = random_samples(10, 3.0f, 4);
  std::vector<cfloat> f(16 * 16 * 16);
  std::vector<float> w(16 * 16 * 16);
  worker_pool two(2), three(3);
  // Made for 60 operators, edge 16 and a team of two; each refusal below breaks one of these.
  slab_spreader spreader(60, 16, 2);
  // Its lists are made for 4 operators while the kernel has 60.
  slab_spreader too_few(4, 16, 2);
  const test::refusal refusals[] = {
      {"team of three",
       [&] {
         spreader.spread(three, kernel, fourier_grids{f.data(), w.data(), 16}, samples);
       },
       "a team of 3 threads for lists made for 2"},
      {"grid of edge 14",
       [&] {
         spreader.spread(two, kernel, fourier_grids{f.data(), w.data(), 14}, samples);
       },
       "grid edge 14 does not match the expected 16"},
      {"lists for 4 operators",
       [&] {
         too_few.spread(two, kernel, fourier_grids{f.data(), w.data(), 16}, samples);
       },
       "lists made for 4 operators, not 60"},
      {"edge beyond the plane index", [] { slab_spreader(60, 40000, 2); },
       "grid edge 40000 is outside 1..32767"},
  };
  // Every refusal must throw, and its message must begin with the spreader's internal-error
  // prefix.
  for (const test::refusal& r : refusals) {
    EXPECT_EQ(test::error_message_of(r.call),
              std::string("internal error: slab spreader: ") + r.cause)
        << r.what;
  }
}

}  // namespace
}  // namespace vell
