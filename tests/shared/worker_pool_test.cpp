// Tests of the worker team: every member runs the job, barriers hold, failures reach the caller.
#include "shared/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shared/error.hpp"

namespace vell {
namespace {

TEST(WorkerPool, EveryMemberRunsTheJobOnceTheCallerAsMemberZero) {
  for (std::int32_t size : {1, 2, 3, 8}) {
    worker_pool pool(size);
    EXPECT_EQ(pool.size(), size);
    for (int round = 0; round < 3; ++round) {
      std::vector<int> runs(static_cast<std::size_t>(size), 0);
      std::vector<std::thread::id> ids(static_cast<std::size_t>(size));
      pool.run([&](std::int32_t member) {
        ++runs[static_cast<std::size_t>(member)];
        ids[static_cast<std::size_t>(member)] = std::this_thread::get_id();
      });
      for (int r : runs) EXPECT_EQ(r, 1) << "size " << size;
      EXPECT_EQ(ids[0], std::this_thread::get_id());
      EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(),
                static_cast<std::size_t>(size));
    }
  }
  EXPECT_EQ(worker_pool(0).size(), 1);
}

// Each step reads what every member wrote in the step before: without the
// barrier some read would see a value of an older step.
TEST(WorkerPool, SyncSeparatesSteps) {
  const std::int32_t size = 4;
  worker_pool pool(size);
  std::vector<std::atomic<int>> slots(size);
  std::atomic<int> stale{0};
  pool.run([&](std::int32_t member) {
    for (int step = 1; step <= 2000; ++step) {
      slots[static_cast<std::size_t>(member)].store(step, std::memory_order_relaxed);
      pool.sync();
      for (const std::atomic<int>& s : slots) {
        if (s.load(std::memory_order_relaxed) != step) ++stale;
      }
      pool.sync();
    }
  });
  EXPECT_EQ(stale.load(), 0);
}

TEST(WorkerPool, AwaitSeesEveryAdvance) {
  const std::int32_t size = 3;
  worker_pool pool(size);
  std::atomic<std::int64_t> counter{0};
  std::atomic<int> early{0};
  pool.run([&](std::int32_t member) {
    for (std::int64_t round = 0; round < 500; ++round) {
      pool.advance(counter);
      pool.await(counter, size * (round + 1));
      if (counter.load() < size * (round + 1)) ++early;
      pool.sync();  // nobody starts the next round before all have seen this one
    }
    (void)member;
  });
  EXPECT_EQ(counter.load(), size * 500);
  EXPECT_EQ(early.load(), 0);
}

// A member that fails while the others wait at a barrier or on a counter:
// they leave, the caller gets the failure, and the team works again.
TEST(WorkerPool, AFailureReachesTheCallerAndFreesTheOthers) {
  for (const bool on_counter : {false, true}) {
    worker_pool pool(4);
    std::atomic<std::int64_t> never{0};
    try {
      pool.run([&](std::int32_t member) {
        if (member == 2) fail("member 2", "gives up");
        if (on_counter) {
          pool.await(never, 1);
        } else {
          pool.sync();
        }
      });
      FAIL() << "no exception";
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find("member 2"), std::string::npos) << e.what();
    }
    std::atomic<int> runs{0};
    pool.run([&](std::int32_t) {
      pool.sync();
      ++runs;
    });
    EXPECT_EQ(runs.load(), 4);
  }
}

TEST(WorkerPool, TheLowestFailingMemberIsReported) {
  worker_pool pool(5);
  try {
    pool.run([&](std::int32_t member) {
      if (member == 1 || member == 3) throw std::runtime_error("member " + std::to_string(member));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "member 1");
  }
  // The caller's own failure comes back as it is.
  EXPECT_THROW(pool.run([&](std::int32_t member) {
    if (member == 0) throw std::logic_error("caller");
  }),
               std::logic_error);
}

}  // namespace
}  // namespace vell
