// Particles per second of the insertion into full-size grids (n = 128) and the time per neighbour
// update, on one thread and with a team.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/insertion.hpp"
#include "reconstruct/particle_pass.hpp"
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

// A particle set-up of edge 128: grids, work arrays, 64 orientations of one
// noise image and the neighbour updates each makes.
struct particle_set {
  static constexpr std::int32_t n = 128;
  run_settings s;
  sym_ops ops;
  std::vector<cfloat> fourier;
  std::vector<float> weight;
  aligned_vector<cfloat> work;
  std::vector<float> ctf;
  fft_plan_cache fft;
  std::vector<float> image;
  std::vector<orientation_record> particles;
  std::vector<std::int64_t> updates;

  particle_set(std::int32_t maxFR, bool icos) {
    s.box_size = n;
    s.pixel_count = n * n;
    s.maxFR = maxFR;
    s.sym_letter = icos ? 'I' : '\0';
    s.nsym = nsym_for_letter(s.sym_letter);
    fill_driver_sym_ops(ops, s.sym_letter);
    const auto pixels = static_cast<std::size_t>(n) * n;
    fourier.assign(pixels * n, cfloat{0.0f, 0.0f});
    weight.assign(pixels * n, 0.01f);
    work.resize(pixels);
    ctf.assign(pixels, 1.0f);
    fft.fft2d_plan(work.data(), work.data(), n, n);

    std::mt19937 rng(2024);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> angle(0.0f, 360.0f);
    std::uniform_real_distribution<float> shift(-3.0f, 3.0f);
    image.resize(pixels);
    for (float& x : image) x = noise(rng);
    particles.resize(64);
    for (orientation_record& p : particles) {
      p.theta = angle(rng) * 0.5f;
      p.phi = angle(rng);
      p.psi = angle(rng);
      p.shift_x = shift(rng);
      p.shift_y = shift(rng);
    }
    for (const orientation_record& p : particles) {
      updates.push_back(neighbour_updates(p, ops, s.nsym, s.maxFR));
    }
  }
  fourier_grids grids() { return fourier_grids{fourier.data(), weight.data(), n}; }
  insertion_workspace workspace() { return insertion_workspace{work, ctf, &ops, &fft}; }
};

// Seconds per update (printed with an SI prefix, n for nanoseconds).
void count_updates(benchmark::State& state, double total_updates, const run_settings& s) {
  state.SetItemsProcessed(state.iterations());
  state.counters["per_update"] =
      benchmark::Counter(total_updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(s.nsym == 1 ? "C1" : "I");
}

// What a driver pass does per particle on one thread: the transform and
// rotation, then the spreading, block by block; the time per update is the
// whole particle's divided by its neighbour updates.
// Arguments: maxFR, then 0 for no symmetry or 1 for the icosahedral set.
void insert_particle_n128(benchmark::State& state) {
  particle_set p(static_cast<std::int32_t>(state.range(0)), state.range(1) != 0);
  const particle_inserter inserter(insertion_params_of(p.s), insertion_variant::normal, p.ops, p.n);
  std::vector<rotated_sample> samples(inserter.sample_count());
  worker_pool one(1);
  slab_spreader spreader(p.s.nsym, p.n, 1);
  const fourier_grids grids = p.grids();
  const insertion_workspace ws = p.workspace();
  std::size_t next = 0;
  double total_updates = 0;
  for (auto _ : state) {
    inserter.rotate_samples(p.image, p.particles[next], ws, samples);
    spreader.spread(one, inserter.kernel(), grids, samples);
    total_updates += static_cast<double>(p.updates[next]);
    next = (next + 1) % p.particles.size();
    benchmark::DoNotOptimize(p.weight.data());
  }
  count_updates(state, total_updates, p.s);
}

BENCHMARK(insert_particle_n128)
    ->ArgNames({"maxFR", "icos"})
    ->Args({32, 0})
    ->Args({60, 0})
    ->Args({32, 1})
    ->Args({60, 1})
    ->Args({63, 1})
    ->Unit(benchmark::kMillisecond);

// The spreading alone with a team of threads, samples rotated beforehand:
// how the insertion scales. Arguments: maxFR, icos, threads. Real time.
void spread_team_n128(benchmark::State& state) {
  particle_set p(static_cast<std::int32_t>(state.range(0)), state.range(1) != 0);
  const auto team = static_cast<std::int32_t>(state.range(2));
  const particle_inserter inserter(insertion_params_of(p.s), insertion_variant::normal, p.ops, p.n);
  const std::size_t per_particle = inserter.sample_count();
  std::vector<rotated_sample> samples(per_particle * p.particles.size());
  for (std::size_t i = 0; i < p.particles.size(); ++i) {
    inserter.rotate_samples(p.image, p.particles[i], p.workspace(),
                            std::span(samples.data() + i * per_particle, per_particle));
  }
  worker_pool pool(team);
  slab_spreader spreader(p.s.nsym, p.n, team);
  const fourier_grids grids = p.grids();
  std::size_t next = 0;
  double total_updates = 0;
  for (auto _ : state) {
    spreader.spread(pool, inserter.kernel(), grids,
                    std::span(samples.data() + next * per_particle, per_particle));
    total_updates += static_cast<double>(p.updates[next]);
    next = (next + 1) % p.particles.size();
    benchmark::DoNotOptimize(p.weight.data());
  }
  count_updates(state, total_updates, p.s);
}

BENCHMARK(spread_team_n128)
    ->ArgNames({"maxFR", "icos", "threads"})
    ->Args({63, 1, 1})
    ->Args({63, 1, 2})
    ->Args({63, 1, 4})
    ->Args({63, 1, 8})
    ->Args({63, 0, 1})
    ->Args({63, 0, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
