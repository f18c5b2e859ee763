// Timings of the map tool's symmetry averaging on 1 to 8 threads, against the voxel-by-voxel order
// it must match.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "maptool/symmetrize_map.hpp"
#include "maptool/symmetrize_reference.hpp"
#include "shared/worker_pool.hpp"

namespace {

std::vector<float> random_map(std::int64_t n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(n * n * n));
  for (auto& x : v) x = dist(gen);
  return v;
}

// Each round averages a fresh copy of the same map (the copy is timed too),
// so every call does the same work on the same values. Arguments: the edge,
// then the pool's threads.
void symmetrize_icos(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  vell::worker_pool pool(static_cast<std::int32_t>(state.range(1)));
  const std::vector<float> before = random_map(n);
  std::vector<float> map(before.size());
  for (auto _ : state) {
    map = before;
    vell::symmetrize_map(map, n, 'I', pool);
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(symmetrize_icos)->Args({128, 1})->Iterations(3)->Unit(benchmark::kMillisecond);
// Wall time: with threads, the CPU time of the calling thread alone says nothing.
BENCHMARK(symmetrize_icos)
    ->ArgsProduct({{256}, {1, 2, 4, 8}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The straightforward order: one voxel at a time, every operator recomputed in full.
void symmetrize_icos_voxel_by_voxel(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<float> before = random_map(n);
  for (auto _ : state) {
    std::vector<float> map = vell::testing::symmetrize_reference(before, n, 'I');
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(symmetrize_icos_voxel_by_voxel)
    ->Arg(128)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
