// Timings of the map tool's symmetry averaging, against the voxel-by-voxel order it must match.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "maptool/symmetrize_map.hpp"
#include "maptool/symmetrize_reference.hpp"

namespace {

std::vector<float> random_map(std::int64_t n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(n * n * n));
  for (auto& x : v) x = dist(gen);
  return v;
}

// Each round averages a fresh copy of the same map (the copy is timed too),
// so every call does the same work on the same values.
void symmetrize_icos(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<float> before = random_map(n);
  std::vector<float> map(before.size());
  for (auto _ : state) {
    map = before;
    vell::symmetrize_map(map, n, 'I');
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(symmetrize_icos)->Arg(128)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(symmetrize_icos)->Arg(256)->Iterations(2)->Unit(benchmark::kMillisecond);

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
