// FFT plans per transform rank, made once and reused, plus the centring flips.
#pragma once

#include <array>
#include <cstdint>

namespace vell {

// One complex sample: real part first, the layout of fftwf_complex.
struct cfloat {
  float re;
  float im;
};
static_assert(sizeof(cfloat) == 8);

// One forward and one backward single-precision plan per rank (1, 2, 3),
// re-planned only when a transform meets other sizes. Forward results are
// divided by the element count; backward results are unscaled. Owned by the
// run; plans are destroyed with the object.
class fft_plan_cache {
 public:
  fft_plan_cache() = default;
  ~fft_plan_cache();
  fft_plan_cache(const fft_plan_cache&) = delete;
  fft_plan_cache& operator=(const fft_plan_cache&) = delete;

  // Forgets every plan (destroying them) and marks all ranks unplanned.
  void fft_plans_reset();

  void fft1d_plan(cfloat* in, cfloat* out, std::int32_t count);
  void fft1d_forward(cfloat* in, cfloat* out, std::int32_t count);
  void fft1d_backward(cfloat* in, cfloat* out, std::int32_t count);
  void fft1d_release();

  // 2D: size_b is the innermost extent, size_a the other.
  void fft2d_plan(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b);
  void fft2d_forward(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b);
  void fft2d_backward(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b);
  void fft2d_release();

  // 3D: size1 is the innermost extent.
  void fft3d_plan(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                  std::int32_t size3);
  void fft3d_forward(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                     std::int32_t size3);
  void fft3d_backward(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                      std::int32_t size3);
  void fft3d_release();

  // Recorded sizes of a rank (1, 2 or 3), zeros when unplanned; for tests and checks.
  bool planned(int rank) const;
  std::array<std::int32_t, 3> recorded_sizes(int rank) const;

 private:
  struct rank_plans {
    void* forward = nullptr;  // fftwf_plan
    void* backward = nullptr;
    bool planned = false;
    std::array<std::int32_t, 3> sizes{};
  };
  std::array<rank_plans, 3> ranks_{};
};

// Centring flips: element (i, j[, k]) (0-based, i innermost) times (-1)^(i+j[+k]).
void checker_cplx2d(cfloat* grid, std::int32_t size1, std::int32_t size2);
void checker_cplx3d(cfloat* grid, std::int32_t size1, std::int32_t size2, std::int32_t size3);

}  // namespace vell
