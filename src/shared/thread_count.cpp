// How many threads a run uses: the CPUs it may run on, or what OMP_NUM_THREADS asks for.
#include "shared/thread_count.hpp"

#include <sched.h>

#include <cstdlib>
#include <string_view>

namespace vell {

std::int32_t affinity_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count;
}

std::int32_t thread_count_from(const char* omp_num_threads, std::int32_t affinity_cpus) {
  const std::int32_t fallback = affinity_cpus < 1 ? 1 : affinity_cpus;
  if (omp_num_threads == nullptr) return fallback;
  std::string_view text(omp_num_threads);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return fallback;
    value = value * 10 + (ch - '0');
    if (value > max_threads) value = max_threads + 1;  // stays small, still counts as above
  }
  if (value < 1) return fallback;
  return value > max_threads ? max_threads : static_cast<std::int32_t>(value);
}

std::int32_t thread_count_from_environment() {
  return thread_count_from(std::getenv("OMP_NUM_THREADS"), affinity_cpu_count());
}

}  // namespace vell
