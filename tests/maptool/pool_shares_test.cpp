// Shares of a run of items among a pool's members: every item once, in order, the whole on one
// thread.
#include "maptool/pool_shares.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vell {
namespace {

// The shares are checked here without a pool. Each member's share must begin where the one before
// it ended, and its size must lie between count / members and one more than that. For example, 7
// items among 3 members give shares of 2 or 3 items each, and the last share ends at 7.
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
      // After the last member the run must end exactly at count. With 0 items every share is
      // empty, and this still holds.
      EXPECT_EQ(expected_begin, count) << count << " items, " << members << " members";
    }
  }
}

TEST(PoolShares, EveryItemVisitedOnceOnAnyPool) {
  for (const std::int32_t threads : {1, 3, 8}) {
    worker_pool pool(threads);
    for (const std::int64_t count : {0, 2, 37}) {
      std::vector<std::int32_t> visits(static_cast<std::size_t>(count), 0);
      // An empty share must never reach the callback, since begin < end is asserted. With 0 items
      // the callback is never called, and with 2 items on 8 threads only members holding an item
      // are called.
      for_each_share(pool, count, [&](std::int64_t begin, std::int64_t end) {
        ASSERT_LT(begin, end);
        for (std::int64_t j = begin; j < end; ++j) ++visits[static_cast<std::size_t>(j)];
      });
      // visits counts the calls that covered each item. An entry of 1 everywhere means no item was
      // skipped by the members and none was covered twice.
      EXPECT_EQ(visits, std::vector<std::int32_t>(static_cast<std::size_t>(count), 1))
          << threads << " threads, " << count << " items";
    }
  }
}

TEST(PoolShares, OneMemberRunsOnTheCallingThread) {
  worker_pool pool(1);
  std::thread::id ran_on;
  // With one member the whole run is handed to the calling thread, so the callback records that
  // thread's id and no other.
  for_each_share(pool, 10,
                 [&](std::int64_t, std::int64_t) { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vell
