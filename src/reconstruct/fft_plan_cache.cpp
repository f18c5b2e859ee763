// FFT plans per transform rank over single-precision FFTW, and the centring flips.
#include "reconstruct/fft_plan_cache.hpp"

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "shared/error.hpp"

namespace vell {

namespace {

static_assert(sizeof(cfloat) == sizeof(fftwf_complex));

// Every plan is made by the estimating planner. The measuring one chooses
// among algorithms by timing trial runs, so two runs of the same job could
// round differently and write different maps; estimated plans are the same in
// every run, and the planner never touches the arrays.
constexpr unsigned planner_flags = FFTW_ESTIMATE;

fftwf_complex* as_fftw(cfloat* p) {
  return reinterpret_cast<fftwf_complex*>(p);
}

int alignment_of(cfloat* p) {
  return fftwf_alignment_of(reinterpret_cast<float*>(p));
}

std::size_t element_count(int rank, const std::array<std::int32_t, 3>& sizes) {
  std::size_t total = 1;
  for (int i = 0; i < rank; ++i) total *= static_cast<std::size_t>(sizes[i]);
  return total;
}

std::string describe(int rank, const std::array<std::int32_t, 3>& sizes) {
  std::string text = std::to_string(rank) + "D transform of ";
  for (int i = 0; i < rank; ++i) {
    if (i > 0) text += " x ";
    text += std::to_string(sizes[i]);
  }
  return text;
}

// Plan of one direction from `in` to `out`. The 2D sizes are (size_a, size_b)
// with size_b innermost, the 3D sizes (size1, size2, size3) with size1
// innermost; the row-major planner takes the outermost extent first.
fftwf_plan plan_one(int rank, const std::array<std::int32_t, 3>& sizes, cfloat* in, cfloat* out,
                    int sign, std::int32_t threads) {
  const unsigned flags = planner_flags;
  // The library's thread count is a setting of its planner: give it for every
  // plan, so that no plan depends on what an earlier one asked for.
  if (threads > 0) fftwf_plan_with_nthreads(threads);
  switch (rank) {
    case 1:
      return fftwf_plan_dft_1d(sizes[0], as_fftw(in), as_fftw(out), sign, flags);
    case 2:
      return fftwf_plan_dft_2d(sizes[0], sizes[1], as_fftw(in), as_fftw(out), sign, flags);
    default:
      return fftwf_plan_dft_3d(sizes[2], sizes[1], sizes[0], as_fftw(in), as_fftw(out), sign,
                               flags);
  }
}

}  // namespace

fft_plan_cache::~fft_plan_cache() {
  for (int rank = 1; rank <= 3; ++rank) release(rank);
}

void fft_plan_cache::fft_plans_reset() {
  for (int rank = 1; rank <= 3; ++rank) release(rank);
}

void fft_plan_cache::release(int rank) {
  rank_plans& r = ranks_[rank - 1];
  if (r.forward) fftwf_destroy_plan(static_cast<fftwf_plan>(r.forward));
  if (r.backward) fftwf_destroy_plan(static_cast<fftwf_plan>(r.backward));
  r = rank_plans{};
}

void fft_plan_cache::use_threads_3d(std::int32_t threads) {
  const std::int32_t wanted = threads < 1 ? 1 : threads;
  if (wanted > 1 && !threads_ready_) {
    if (fftwf_init_threads() == 0) fail("FFT", "the library cannot start its threads");
    threads_ready_ = true;
  }
  threads_3d_ = wanted;
}

std::int32_t fft_plan_cache::planner_threads(int rank) const {
  // 0: the library's threads were never started, so its default of one
  // thread holds and must not be set.
  if (!threads_ready_) return 0;
  return rank == 3 ? threads_3d_ : 1;
}

// The estimating planner never touches the arrays, so plans are made on the
// caller's arrays directly and whatever they hold is kept.
void fft_plan_cache::make_plans(int rank, cfloat* a, cfloat* b, std::array<std::int32_t, 3> sizes) {
  // The callers' sizes come from edges checked where they were read.
  for (int i = 0; i < rank; ++i) {
    if (sizes[i] < 1)
      fail_internal("FFT plan cache", "cannot make a plan for a ", describe(rank, sizes));
  }
  store_plans(rank, a, b, sizes, plan_one(rank, sizes, a, b, FFTW_FORWARD, planner_threads(rank)),
              plan_one(rank, sizes, b, a, FFTW_BACKWARD, planner_threads(rank)));
}

void fft_plan_cache::store_plans(int rank, cfloat* a, cfloat* b, std::array<std::int32_t, 3> sizes,
                                 void* forward_plan, void* backward_plan) {
  auto forward = static_cast<fftwf_plan>(forward_plan);
  auto backward = static_cast<fftwf_plan>(backward_plan);
  if (forward == nullptr || backward == nullptr) {
    if (forward) fftwf_destroy_plan(forward);
    if (backward) fftwf_destroy_plan(backward);
    fail("FFT", "cannot make a plan for a " + describe(rank, sizes));
  }

  rank_plans& r = ranks_[rank - 1];
  r.forward = forward;
  r.backward = backward;
  r.planned = true;
  r.sizes = sizes;
  r.align_a = alignment_of(a);
  r.align_b = alignment_of(b);
  r.in_place = a == b;
  ++plans_made_;
}

bool fft_plan_cache::serves(int rank, cfloat* a, cfloat* b,
                            const std::array<std::int32_t, 3>& sizes) const {
  const rank_plans& r = ranks_[rank - 1];
  return r.planned && r.sizes == sizes && r.in_place == (a == b) && r.align_a == alignment_of(a) &&
         r.align_b == alignment_of(b);
}

void fft_plan_cache::transform(int rank, bool forward, cfloat* in, cfloat* out,
                               std::array<std::int32_t, 3> sizes) {
  // The arrays in the roles of the forward plan's input (a) and output (b).
  cfloat* a = forward ? in : out;
  cfloat* b = forward ? out : in;
  if (ranks_[rank - 1].planned && !serves(rank, a, b, sizes)) release(rank);
  if (!ranks_[rank - 1].planned) make_plans(rank, a, b, sizes);
  execute(rank, forward, in, out, sizes);
}

void fft_plan_cache::execute(int rank, bool forward, cfloat* in, cfloat* out,
                             const std::array<std::int32_t, 3>& sizes) const {
  const rank_plans& r = ranks_[rank - 1];
  fftwf_execute_dft(static_cast<fftwf_plan>(forward ? r.forward : r.backward), as_fftw(in),
                    as_fftw(out));

  // The one place where forward results are scaled: divided by the element
  // count taken as a float. Backward results stay unscaled.
  if (forward) {
    const std::size_t total = element_count(rank, sizes);
    const float count = static_cast<float>(total);
    for (std::size_t i = 0; i < total; ++i) {
      out[i].re /= count;
      out[i].im /= count;
    }
  }
}

bool fft_plan_cache::fft2d_serves(cfloat* in, cfloat* out, std::int32_t size_a,
                                  std::int32_t size_b) const {
  return serves(2, in, out, {size_a, size_b, 0});
}

void fft_plan_cache::fft2d_forward_planned(cfloat* in, cfloat* out, std::int32_t size_a,
                                           std::int32_t size_b) const {
  const std::array<std::int32_t, 3> sizes{size_a, size_b, 0};
  if (!serves(2, in, out, sizes)) {
    fail_internal("FFT plan cache", "no plan made for this ", describe(2, sizes),
                  " and its arrays");
  }
  execute(2, true, in, out, sizes);
}

void fft_plan_cache::fft1d_plan(cfloat* in, cfloat* out, std::int32_t count) {
  if (!ranks_[0].planned) make_plans(1, in, out, {count, 0, 0});
}

void fft_plan_cache::fft1d_forward(cfloat* in, cfloat* out, std::int32_t count) {
  transform(1, true, in, out, {count, 0, 0});
}

void fft_plan_cache::fft1d_backward(cfloat* in, cfloat* out, std::int32_t count) {
  transform(1, false, in, out, {count, 0, 0});
}

void fft_plan_cache::fft1d_release() {
  release(1);
}

void fft_plan_cache::fft2d_plan(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b) {
  if (!ranks_[1].planned) make_plans(2, in, out, {size_a, size_b, 0});
}

void fft_plan_cache::fft2d_forward(cfloat* in, cfloat* out, std::int32_t size_a,
                                   std::int32_t size_b) {
  transform(2, true, in, out, {size_a, size_b, 0});
}

void fft_plan_cache::fft2d_backward(cfloat* in, cfloat* out, std::int32_t size_a,
                                    std::int32_t size_b) {
  transform(2, false, in, out, {size_a, size_b, 0});
}

void fft_plan_cache::fft2d_release() {
  release(2);
}

void fft_plan_cache::fft3d_plan(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                                std::int32_t size3) {
  if (!ranks_[2].planned) make_plans(3, in, out, {size1, size2, size3});
}

void fft_plan_cache::fft3d_forward(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                                   std::int32_t size3) {
  transform(3, true, in, out, {size1, size2, size3});
}

void fft_plan_cache::fft3d_backward(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                                    std::int32_t size3) {
  transform(3, false, in, out, {size1, size2, size3});
}

void fft_plan_cache::fft3d_release() {
  release(3);
}

// ---- centring flips ----

namespace {

// Negates the odd-indexed elements of a row of `count` elements; `odd_first`
// flips the sense when the row's index sum so far is odd.
template <typename T>
void flip_row(T* row, std::int32_t count, bool odd_first) {
  for (std::int32_t i = odd_first ? 0 : 1; i < count; i += 2) {
    if constexpr (std::is_same_v<T, cfloat>) {
      row[i].re = -row[i].re;
      row[i].im = -row[i].im;
    } else {
      row[i] = -row[i];
    }
  }
}

template <typename T>
void flip2d(T* grid, std::int32_t size1, std::int32_t size2) {
  for (std::int32_t j = 0; j < size2; ++j) {
    flip_row(grid + static_cast<std::size_t>(j) * size1, size1, (j & 1) != 0);
  }
}

template <typename T>
void flip3d(T* grid, std::int32_t size1, std::int32_t size2, std::int64_t first, std::int64_t end) {
  for (std::int64_t k = first; k < end; ++k) {
    for (std::int32_t j = 0; j < size2; ++j) {
      const std::size_t row = (static_cast<std::size_t>(k) * size2 + j) * size1;
      flip_row(grid + row, size1, ((j + k) & 1) != 0);
    }
  }
}

template <typename T>
void flip1d(T* data, std::int32_t count) {
  const std::int32_t half = count / 2;
  // Element e takes (-1)^(e - half): odd elements flip when half is even.
  flip_row(data, 2 * half, (half & 1) != 0);
}

void scale(cfloat& c, float f) {
  c.re *= f;
  c.im *= f;
}

// (-1)^e as an integer: the parity of e decides it (negative e included).
float integer_power_factor(std::int32_t exponent) {
  const std::int32_t p = (exponent & 1) != 0 ? -1 : 1;
  return static_cast<float>(p);
}

float real_power_factor(std::int32_t exponent) {
  return std::pow(-1.0f, static_cast<float>(exponent));
}

template <float (*factor)(std::int32_t)>
void grid2d(cfloat* grid, std::int32_t n) {
  const std::int32_t h = n / 2;
  for (std::int32_t y = -h; y < h; ++y) {
    for (std::int32_t x = -h; x < h; ++x) {
      scale(grid[static_cast<std::size_t>(x + h) + static_cast<std::size_t>(y + h) * n],
            factor(x + y));
    }
  }
}

template <float (*factor)(std::int32_t)>
void grid3d(cfloat* grid, std::int32_t n) {
  const std::int32_t h = n / 2;
  const std::size_t nn = static_cast<std::size_t>(n);
  for (std::int32_t z = -h; z < h; ++z) {
    for (std::int32_t y = -h; y < h; ++y) {
      for (std::int32_t x = -h; x < h; ++x) {
        const std::size_t at =
            static_cast<std::size_t>(x + h) +
            nn * (static_cast<std::size_t>(y + h) + nn * static_cast<std::size_t>(z + h));
        scale(grid[at], factor(x + y + z));
      }
    }
  }
}

}  // namespace

void checker_cplx2d(cfloat* grid, std::int32_t size1, std::int32_t size2) {
  flip2d(grid, size1, size2);
}

void checker_cplx3d(cfloat* grid, std::int32_t size1, std::int32_t size2, std::int32_t size3) {
  flip3d(grid, size1, size2, 0, size3);
}

void checker_cplx3d_planes(cfloat* grid, std::int32_t size1, std::int32_t size2, std::int64_t first,
                           std::int64_t end) {
  flip3d(grid, size1, size2, first, end);
}

void checker_real2d(float* grid, std::int32_t size1, std::int32_t size2) {
  flip2d(grid, size1, size2);
}

void checker_real3d(float* grid, std::int32_t size1, std::int32_t size2, std::int32_t size3) {
  flip3d(grid, size1, size2, 0, size3);
}

void checker_real1d(float* data, std::int32_t count) {
  flip1d(data, count);
}

void checker_cplx1d(cfloat* data, std::int32_t count) {
  flip1d(data, count);
}

void checker_grid2d_i(cfloat* grid, std::int32_t n) {
  grid2d<integer_power_factor>(grid, n);
}
void checker_grid2d_r(cfloat* grid, std::int32_t n) {
  grid2d<real_power_factor>(grid, n);
}
void checker_grid3d_i(cfloat* grid, std::int32_t n) {
  grid3d<integer_power_factor>(grid, n);
}
void checker_grid3d_r(cfloat* grid, std::int32_t n) {
  grid3d<real_power_factor>(grid, n);
}

}  // namespace vell
