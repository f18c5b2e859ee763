// Timings of the map tool's own 3D transform against the FFT library on the same data, and of its
// low-pass filter, on one thread and on eight.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "maptool/fourier_filters.hpp"
#include "maptool/mixed_radix_fft.hpp"
#include "shared/worker_pool.hpp"

namespace {

std::vector<float> random_values(std::int64_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(count));
  for (float& x : v) x = u(gen);
  return v;
}

// Every round transforms the same data: the copy back to it is not timed.
// Arguments: the edge, then the pool's threads.
void own_fft_3d(benchmark::State& state) {
  const std::int64_t n = state.range(0), total = n * n * n;
  vell::worker_pool pool(static_cast<std::int32_t>(state.range(1)));
  const std::vector<float> re0 = random_values(total, 1), im0 = random_values(total, 2);
  std::vector<float> re = re0, im = im0;
  for (auto _ : state) {
    vell::fft(re.data(), im.data(), total, n, n, 1, pool);
    vell::fft(re.data(), im.data(), total, n, n * n, 1, pool);
    vell::fft(re.data(), im.data(), total, n, total, 1, pool);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    state.PauseTiming();
    std::copy(re0.begin(), re0.end(), re.begin());
    std::copy(im0.begin(), im0.end(), im.begin());
    state.ResumeTiming();
  }
}
BENCHMARK(own_fft_3d)
    ->Args({128, 1})
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The library on interleaved complex data, in place, positive exponent.
void library_fft_3d(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t total = std::int64_t{n} * n * n;
  const std::vector<float> re0 = random_values(total, 1), im0 = random_values(total, 2);
  auto* grid = fftwf_alloc_complex(static_cast<std::size_t>(total));
  fftwf_plan plan = fftwf_plan_dft_3d(n, n, n, grid, grid, FFTW_BACKWARD, FFTW_ESTIMATE);
  auto fill = [&] {
    for (std::int64_t j = 0; j < total; ++j) {
      grid[j][0] = re0[j];
      grid[j][1] = im0[j];
    }
  };
  fill();
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(grid);
    state.PauseTiming();
    fill();
    state.ResumeTiming();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(grid);
}
BENCHMARK(library_fft_3d)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library on the same split layout as the own transform (two float
// arrays, in place); its split transforms have a negative exponent, so the
// two arrays are swapped to get the positive one.
void library_split_fft_3d(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t total = std::int64_t{n} * n * n;
  const std::vector<float> re0 = random_values(total, 1), im0 = random_values(total, 2);
  std::vector<float> re = re0, im = im0;
  fftwf_iodim dims[3] = {{n, n * n, n * n}, {n, n, n}, {n, 1, 1}};
  fftwf_plan plan = fftwf_plan_guru_split_dft(3, dims, 0, nullptr, im.data(), re.data(), im.data(),
                                              re.data(), FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(re.data());
    state.PauseTiming();
    std::copy(re0.begin(), re0.end(), re.begin());
    std::copy(im0.begin(), im0.end(), im.begin());
    state.ResumeTiming();
  }
  fftwf_destroy_plan(plan);
}
BENCHMARK(library_split_fft_3d)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole low-pass: reserve, flip, three forward passes, weights, scaling,
// three inverse passes, flip. Arguments: the edge, then the pool's threads.
void lowpass(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  vell::worker_pool pool(static_cast<std::int32_t>(state.range(1)));
  const std::vector<float> map0 = random_values(n * n * n, 3);
  std::vector<float> map = map0;
  for (auto _ : state) {
    vell::lowpass_map(map, n, 0.25f * static_cast<float>(n), pool);
    benchmark::DoNotOptimize(map.data());
    state.PauseTiming();
    std::copy(map0.begin(), map0.end(), map.begin());
    state.ResumeTiming();
  }
}
BENCHMARK(lowpass)
    ->Args({128, 1})
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
