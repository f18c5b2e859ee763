// Tests of the thread count: the affinity mask by default, OMP_NUM_THREADS when it names a count.
#include "shared/thread_count.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vell {
namespace {

TEST(ThreadCount, EnvironmentValueOrAffinity) {
  struct count_case {
    const char* value;  // null: unset
    std::int32_t affinity;
    std::int32_t expected;
  };
  // Blanks around the digits are accepted (" 4\t" gives 4) and "007" reads as decimal 7, but a
  // sign, separator, fraction, embedded blank, zero or empty value falls back to the affinity. A
  // count past 1024, even one too large for 64 bits, expects max_threads, and an affinity of 0 or
  // below expects 1.
  const count_case cases[] = {
      {nullptr, 6, 6},
      {"3", 6, 3},
      {"1", 6, 1},
      {"12", 6, 12},
      {" 4\t", 6, 4},
      {"0", 6, 6},
      {"abc", 6, 6},
      {"", 6, 6},
      {"  ", 6, 6},
      {"-2", 6, 6},
      {"+3", 6, 6},
      {"3,2", 6, 6},
      {"2.5", 6, 6},
      {"3 4", 6, 6},
      {"007", 6, 7},
      {"1024", 6, 1024},
      {"1025", 6, max_threads},
      {"99999999999999999999999", 6, max_threads},
      {nullptr, 0, 1},
      {"abc", -3, 1},
  };
  for (const count_case& c : cases) {
    EXPECT_EQ(thread_count_from(c.value, c.affinity), c.expected)
        << "value [" << (c.value ? c.value : "unset") << "] with " << c.affinity << " CPUs";
  }
}

// Restores the calling thread's affinity mask and OMP_NUM_THREADS.
struct saved_state {
  cpu_set_t mask;
  std::optional<std::string> omp;
  saved_state() {
    CPU_ZERO(&mask);
    // Pid 0 names the calling thread, so the saved mask is the one the checks below narrow and the
    // destructor puts back.
    EXPECT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (const char* v = std::getenv("OMP_NUM_THREADS")) omp = v;
  }
  // Restores even when an ASSERT leaves the test early, so later tests see the original mask and
  // environment.
  ~saved_state() {
    sched_setaffinity(0, sizeof mask, &mask);
    if (omp) {
      setenv("OMP_NUM_THREADS", omp->c_str(), 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
  }
};

TEST(ThreadCount, FollowsTheAffinityMask) {
  saved_state saved;
  const int granted = CPU_COUNT(&saved.mask);
  ASSERT_GE(granted, 1);
  EXPECT_EQ(affinity_cpu_count(), granted);
  // One CPU only, as a scheduler granting a single core would leave it.
  int first = 0;
  while (!CPU_ISSET(first, &saved.mask)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Keeping the first CPU of the saved mask ensures the new mask is one this thread was already
  // granted.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(affinity_cpu_count(), 1);
  // With the variable unset, the one-CPU mask alone decides the count.
  unsetenv("OMP_NUM_THREADS");
  EXPECT_EQ(thread_count_from_environment(), 1);
  setenv("OMP_NUM_THREADS", "3", 1);
  EXPECT_EQ(thread_count_from_environment(), 3);
  // A value that names no count, or a zero, falls back to the mask's single CPU rather than the 3
  // set before.
  setenv("OMP_NUM_THREADS", "abc", 1);
  EXPECT_EQ(thread_count_from_environment(), 1);
  setenv("OMP_NUM_THREADS", "0", 1);
  EXPECT_EQ(thread_count_from_environment(), 1);
}

}  // namespace
}  // namespace vell
