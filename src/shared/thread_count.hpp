// How many threads a run uses: the CPUs it may run on, or what OMP_NUM_THREADS asks for.
#pragma once

#include <cstdint>

namespace vell {

// The most threads a run starts; a larger request is cut to this.
constexpr std::int32_t max_threads = 1024;

// The CPUs in this process's affinity mask (what a batch scheduler granted),
// at least 1.
std::int32_t affinity_cpu_count();

// The rule: `omp_num_threads` (the variable's text, null when unset) decides
// when it is a positive decimal integer, blanks around it allowed, cut to
// max_threads; anything else ("0", "abc", "", "3,2") leaves `affinity_cpus`.
std::int32_t thread_count_from(const char* omp_num_threads, std::int32_t affinity_cpus);

// The rule applied to this process's environment and affinity mask.
std::int32_t thread_count_from_environment();

}  // namespace vell
