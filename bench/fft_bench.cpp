// Timings of the per-particle and per-map transforms and of one CTF table build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "reconstruct/ctf_table.hpp"
#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/particle_pass.hpp"

namespace {

// Times one 2D forward transform of an n x n image of ones per round. The plan is made before the
// timed loop, on the same buffer as both input and output, so the loop's in-place calls do not
// include the planning.
void image_transform(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<vell::cfloat> image(static_cast<std::size_t>(n) * n, vell::cfloat{1.0f, 0.0f});
  std::vector<vell::cfloat> work(image.size());
  vell::fft_plan_cache cache;
  cache.fft2d_plan(work.data(), work.data(), n, n);
  // Each round starts from the same image (the copy is timed too), so the
  // values neither shrink toward denormals nor grow.
  for (auto _ : state) {
    std::copy(image.begin(), image.end(), work.begin());
    vell::checker_cplx2d(work.data(), n, n);
    cache.fft2d_forward(work.data(), work.data(), n, n);
    benchmark::DoNotOptimize(work.data());
  }
}
// The edges 128 and 256 give 16,384 and 65,536 complex values per transform.
BENCHMARK(image_transform)->Arg(128)->Arg(256);

// Times one 3D backward transform per round, with checker_cplx3d called before and after it. The
// copy that restores the volume is timed as well. At edge 128 the grid holds 2,097,152 complex
// values.
void map_transform(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<vell::cfloat> volume(static_cast<std::size_t>(n) * n * n,
                                         vell::cfloat{0.5f, 0.0f});
  std::vector<vell::cfloat> grid(volume.size());
  vell::fft_plan_cache cache;
  cache.fft3d_plan(grid.data(), grid.data(), n, n, n);
  for (auto _ : state) {
    std::copy(volume.begin(), volume.end(), grid.begin());
    vell::checker_cplx3d(grid.data(), n, n, n);
    cache.fft3d_backward(grid.data(), grid.data(), n, n, n);
    vell::checker_cplx3d(grid.data(), n, n, n);
    benchmark::DoNotOptimize(grid.data());
  }
}
BENCHMARK(map_transform)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// Times one CTF table build per round with firstpeak set. The same first_peak_state is passed to
// every round rather than a fresh one.
void ctf_build(benchmark::State& state) {
  vell::run_settings s;
  s.box_size = static_cast<std::int32_t>(state.range(0));
  s.firstpeak = true;
  // One float per pixel of the box: at 256 the table has 65,536 entries.
  std::vector<float> table(static_cast<std::size_t>(s.box_size) * s.box_size);
  vell::first_peak_state peak;
  for (auto _ : state) {
    vell::make_ctf_table(table, 2.0f, vell::ctf_params_of(s), peak);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(ctf_build)->Arg(256);

}  // namespace
