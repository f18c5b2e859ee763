// Shares of a run of items among a pool's members: every item once, in order, the exact bounds
// of each member, the same split from the pool's own entry, the whole on one thread.
#include "shared/pool_shares.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vell {
namespace {

TEST(PoolShares, SharesCoverEveryItemOnceInOrder) {
  for (const std::int64_t count : {0, 1, 5, 7, 64, 1000003}) {
    for (const std::int32_t members : {1, 2, 3, 8, 13}) {
      std::int64_t expected_begin = 0;
      for (std::int32_t m = 0; m < members; ++m) {
        const item_range r = member_share(count, m, members);
        EXPECT_EQ(r.begin, expected_begin) << count << " items, member " << m << " of " << members;
        EXPECT_LE(r.end - r.begin, count / members + 1);
        EXPECT_GE(r.end - r.begin, count / members);
        expected_begin = r.end;
      }
      EXPECT_EQ(expected_begin, count) << count << " items, " << members << " members";
    }
  }
}

TEST(PoolShares, EveryItemVisitedOnceOnAnyPool) {
  for (const std::int32_t threads : {1, 3, 8}) {
    worker_pool pool(threads);
    for (const std::int64_t count : {0, 2, 37}) {
      std::vector<std::int32_t> visits(static_cast<std::size_t>(count), 0);
      for_each_share(pool, count, [&](std::int64_t begin, std::int64_t end) {
        ASSERT_LT(begin, end);
        for (std::int64_t j = begin; j < end; ++j) ++visits[static_cast<std::size_t>(j)];
      });
      EXPECT_EQ(visits, std::vector<std::int32_t>(static_cast<std::size_t>(count), 1))
          << threads << " threads, " << count << " items";
    }
  }
}

TEST(PoolShares, OneMemberRunsOnTheCallingThread) {
  worker_pool pool(1);
  std::thread::id ran_on;
  for_each_share(pool, 10,
                 [&](std::int64_t, std::int64_t) { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Results that are summed per share depend on where the shares start, so the
// bounds are pinned: floor(count m / members), here formed in 128 bits, also
// for counts whose product with m does not fit in 64 bits.
TEST(PoolShares, BoundsAreCountTimesMemberOverMembers) {
  const std::int64_t big = std::int64_t{1} << 61;
  for (const std::int64_t count : {std::int64_t{1}, std::int64_t{10}, std::int64_t{1000003},
                                   std::int64_t{74088}, big + 5, big * 3 + 1}) {
    for (const std::int32_t members : {1, 2, 3, 7, 8, 13, 1024}) {
      for (std::int32_t m = 0; m < members; ++m) {
        const item_range r = member_share(count, m, members);
        const auto bound = [&](std::int32_t k) {
          return static_cast<std::int64_t>(static_cast<__int128>(count) * k / members);
        };
        ASSERT_EQ(r.begin, bound(m)) << count << " items, member " << m << " of " << members;
        ASSERT_EQ(r.end, bound(m + 1)) << count << " items, member " << m << " of " << members;
      }
    }
  }
}

using range_list = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The ranges the calls received, in order of their start.
template <class Run>
range_list ranges_called(Run&& run) {
  std::mutex mutex;
  range_list got;
  run([&](std::int64_t begin, std::int64_t end) {
    std::lock_guard lock(mutex);
    got.emplace_back(begin, end);
  });
  std::sort(got.begin(), got.end());
  return got;
}

// Both forms of for_each_share hand out exactly the non-empty shares of
// member_share, each once.
TEST(PoolShares, EveryEntryGivesTheSameShares) {
  for (const std::int32_t threads : {1, 3, 8}) {
    worker_pool pool(threads);
    for (const std::int64_t count : {0, 1, 2, 7, 37, 1000}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << count << " items");
      range_list want;
      for (std::int32_t m = 0; m < threads; ++m) {
        const item_range r = member_share(count, m, threads);
        if (r.begin < r.end) want.emplace_back(r.begin, r.end);
      }
      EXPECT_EQ(ranges_called([&](auto f) { for_each_share(pool, count, f); }), want);
      EXPECT_EQ(ranges_called([&](auto f) { for_each_share(&pool, count, f); }), want);
    }
  }
}

TEST(PoolShares, WithoutATeamTheWholeRangeRunsOnTheCallingThread) {
  worker_pool* const no_team = nullptr;
  for (const std::int64_t count : {0, 1, 37}) {
    range_list got;
    std::thread::id ran_on;
    for_each_share(no_team, count, [&](std::int64_t begin, std::int64_t end) {
      got.emplace_back(begin, end);
      ran_on = std::this_thread::get_id();
    });
    if (count == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, range_list({{0, count}}));
      EXPECT_EQ(ran_on, std::this_thread::get_id());
    }
  }
}

}  // namespace
}  // namespace vell
