// Particles per second of insert_particle into full-size grids (n = 128), and the time per
// neighbour update.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/insertion.hpp"
#include "reconstruct/run_settings.hpp"
#include "reconstruct/slab_spreader.hpp"
#include "shared/euler.hpp"
#include "shared/sym_ops.hpp"
#include "shared/worker_pool.hpp"

namespace {

using namespace vell;

// Neighbour updates one particle makes in the normal variant: eight for every
// sample inside the 2D cut and every operator that passes the 3D limit.
std::int64_t neighbour_updates(const orientation_record& p, const sym_ops& ops, std::int32_t nsym,
                               std::int32_t maxFR) {
  mat3 r;
  float theta = p.theta, phi = -p.phi, psi = p.psi + 180.0f;
  euler_to_matrix(r, theta, phi, psi);
  const float limit = static_cast<float>(maxFR);
  std::int64_t count = 0;
  for (std::int32_t k = -maxFR; k < maxFR; ++k) {
    for (std::int32_t m = -maxFR; m < maxFR; ++m) {
      if (!(limit >= std::sqrt(static_cast<float>(m * m + k * k)))) continue;
      const float mf = static_cast<float>(m), kf = static_cast<float>(k);
      const float v[3] = {at(r, 1, 1) * mf + at(r, 1, 2) * kf, at(r, 2, 1) * mf + at(r, 2, 2) * kf,
                          at(r, 3, 1) * mf + at(r, 3, 2) * kf};
      for (std::int32_t op = 1; op <= nsym; ++op) {
        float q[3];
        for (int i = 1; i <= 3; ++i) {
          q[i - 1] = ops.at(op, i, 1) * v[0] + ops.at(op, i, 2) * v[1] + ops.at(op, i, 3) * v[2];
        }
        if (std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) < limit) count += 8;
      }
    }
  }
  return count;
}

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
  aligned_vector<cfloat> work(pixels);
  std::vector<float> ctf(pixels, 1.0f);
  fft_plan_cache fft;
  fft.fft2d_plan(work.data(), work.data(), n, n);

  std::mt19937 rng(2024);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_real_distribution<float> angle(0.0f, 360.0f);
  std::uniform_real_distribution<float> shift(-3.0f, 3.0f);
  std::vector<float> image(pixels);
  for (float& x : image) x = noise(rng);
  std::vector<orientation_record> particles(64);
  for (orientation_record& p : particles) {
    p.theta = angle(rng) * 0.5f;
    p.phi = angle(rng);
    p.psi = angle(rng);
    p.shift_x = shift(rng);
    p.shift_y = shift(rng);
  }

  std::vector<std::int64_t> updates;
  for (const orientation_record& p : particles) {
    updates.push_back(neighbour_updates(p, ops, s.nsym, s.maxFR));
  }

  // What a driver pass does per particle on one thread: the transform and
  // rotation, then the spreading, block by block.
  const fourier_grids grids{fourier.data(), weight.data(), n};
  const insertion_workspace ws{work, ctf, &ops, &fft};
  const particle_inserter inserter(s, insertion_variant::normal, ops, n);
  std::vector<rotated_sample> samples(inserter.sample_count());
  worker_pool one(1);
  slab_spreader spreader(s.nsym, n, 1);
  std::size_t next = 0;
  double total_updates = 0;
  for (auto _ : state) {
    inserter.rotate_samples(image, particles[next], ws, samples);
    spreader.spread(one, inserter.kernel(), grids, samples);
    total_updates += static_cast<double>(updates[next]);
    next = (next + 1) % particles.size();
    benchmark::DoNotOptimize(weight.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Seconds per update (printed with an SI prefix, n for nanoseconds): the
  // whole particle, its transform included, divided by its neighbour updates.
  state.counters["per_update"] =
      benchmark::Counter(total_updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(s.nsym == 1 ? "C1" : "I");
}

BENCHMARK(insert_particle_n128)
    ->ArgNames({"maxFR", "icos"})
    ->Args({32, 0})
    ->Args({60, 0})
    ->Args({32, 1})
    ->Args({60, 1})
    ->Args({63, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
