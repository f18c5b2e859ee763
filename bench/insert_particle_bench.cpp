// Particles per second of insert_particle into full-size grids (n = 128).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/insertion.hpp"
#include "reconstruct/run_settings.hpp"
#include "shared/sym_ops.hpp"

namespace {

using namespace vell;

// Arguments: maxFR, then 0 for no symmetry or 1 for the icosahedral set.
void insert_particle_n128(benchmark::State& state) {
  const std::int32_t n = 128;
  run_settings s;
  s.box_size = n;
  s.pixel_count = n * n;
  s.maxFR = static_cast<std::int32_t>(state.range(0));
  s.sym_letter = state.range(1) ? 'I' : '\0';
  s.nsym = nsym_for_letter(s.sym_letter);

  sym_ops ops;
  fill_driver_sym_ops(ops, s.sym_letter);
  const auto pixels = static_cast<std::size_t>(n) * n;
  const auto cells = pixels * n;
  std::vector<cfloat> fourier(cells, cfloat{0.0f, 0.0f});
  std::vector<float> weight(cells, 0.01f);
  std::vector<cfloat> work(pixels);
  std::vector<float> ctf(pixels, 1.0f);
  fft_plan_cache fft;
  fft.fft2d_plan(work.data(), work.data(), n, n);

  std::mt19937 rng(2024);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_real_distribution<float> angle(0.0f, 360.0f);
  std::uniform_real_distribution<float> shift(-3.0f, 3.0f);
  std::vector<float> image(pixels);
  for (float& x : image) x = noise(rng);
  std::vector<particle_record> particles(64);
  for (particle_record& p : particles) {
    p.theta = angle(rng) * 0.5f;
    p.phi = angle(rng);
    p.psi = angle(rng);
    p.shift_x = shift(rng);
    p.shift_y = shift(rng);
  }

  const fourier_grids grids{fourier.data(), weight.data(), n};
  const insertion_workspace ws{work, ctf, &ops, &fft};
  std::size_t next = 0;
  for (auto _ : state) {
    insert_particle(image, particles[next], grids, insertion_variant::normal, ws, s);
    next = (next + 1) % particles.size();
    benchmark::DoNotOptimize(weight.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(s.nsym == 1 ? "C1" : "I");
}

BENCHMARK(insert_particle_n128)
    ->ArgNames({"maxFR", "icos"})
    ->Args({32, 0})
    ->Args({60, 0})
    ->Args({32, 1})
    ->Args({60, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
