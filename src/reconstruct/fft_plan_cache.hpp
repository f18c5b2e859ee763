// FFT plans per transform rank, made once and reused, plus the centring flips.
#pragma once

#include <array>
#include <cstdint>

#include "reconstruct/grid_types.hpp"

namespace vell {

namespace test {
struct fft_plan_cache_probe;
}

// One forward and one backward single-precision plan per rank (1, 2, 3),
// re-planned only when a transform meets other sizes (or arrays whose
// alignment or in-place arrangement the plans cannot serve). Forward results
// are divided by the element count; backward results are unscaled. Plans are
// made without touching the data the arrays hold. Owned by the run; plans are
// destroyed with the object. A plan the library cannot make ends the run.
class fft_plan_cache {
 public:
  fft_plan_cache() = default;
  ~fft_plan_cache();
  fft_plan_cache(const fft_plan_cache&) = delete;
  fft_plan_cache& operator=(const fft_plan_cache&) = delete;

  // Forgets every plan (destroying them) and marks all ranks unplanned.
  void fft_plans_reset();

  // The _plan operations plan an unplanned rank and do nothing on a planned
  // one, whatever the sizes; the transforms plan as they need to. The _release
  // operations destroy a rank's plans.
  void fft1d_plan(cfloat* in, cfloat* out, std::int32_t count);
  void fft1d_forward(cfloat* in, cfloat* out, std::int32_t count);
  void fft1d_backward(cfloat* in, cfloat* out, std::int32_t count);
  void fft1d_release();

  // 2D: size_b is the innermost extent, size_a the other.
  void fft2d_plan(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b);
  void fft2d_forward(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b);
  void fft2d_backward(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b);
  void fft2d_release();
  // fft2d_forward with the plans as they stand: fails unless the 2D rank is
  // planned for these sizes and for arrays of this arrangement. It changes
  // nothing in the cache, so several threads may call it at once.
  void fft2d_forward_planned(cfloat* in, cfloat* out, std::int32_t size_a,
                             std::int32_t size_b) const;
  // Whether the 2D plans, as they stand, serve these arrays and sizes.
  bool fft2d_serves(cfloat* in, cfloat* out, std::int32_t size_a, std::int32_t size_b) const;

  // 3D: size1 is the innermost extent.
  void fft3d_plan(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                  std::int32_t size3);
  void fft3d_forward(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                     std::int32_t size3);
  void fft3d_backward(cfloat* in, cfloat* out, std::int32_t size1, std::int32_t size2,
                      std::int32_t size3);
  void fft3d_release();

  // Threads for the 3D transforms planned from now on: they share each 3D
  // transform (the library's threads; its results do not depend on their
  // number). The 1D and 2D plans always run on the calling thread, which
  // lets several threads run the 2D plan at once.
  void use_threads_3d(std::int32_t threads);

 private:
  // Tests read which ranks are planned, at which sizes, and how many plans
  // were made, through this probe; the programs never ask.
  friend struct test::fft_plan_cache_probe;

  struct rank_plans {
    void* forward = nullptr;  // fftwf_plan
    void* backward = nullptr;
    bool planned = false;
    std::array<std::int32_t, 3> sizes{};
    // Arrangement of the arrays the plans were made on: the library may only
    // run a plan on arrays with the same alignment and in-place arrangement.
    int align_a = 0;  // forward input, backward output
    int align_b = 0;  // forward output, backward input
    bool in_place = false;
  };

  void release(int rank);
  // Makes both plans of a rank: forward from a to b, backward from b to a.
  void make_plans(int rank, cfloat* a, cfloat* b, std::array<std::int32_t, 3> sizes);
  // Records a pair of fftwf_plan handles made for arrays a (forward input) and b.
  void store_plans(int rank, cfloat* a, cfloat* b, std::array<std::int32_t, 3> sizes,
                   void* forward_plan, void* backward_plan);
  void transform(int rank, bool forward, cfloat* in, cfloat* out,
                 std::array<std::int32_t, 3> sizes);
  // Whether a rank's plans serve arrays a (forward input) and b at these sizes.
  bool serves(int rank, cfloat* a, cfloat* b, const std::array<std::int32_t, 3>& sizes) const;
  // Runs an existing plan; forward results are divided by the element count.
  void execute(int rank, bool forward, cfloat* in, cfloat* out,
               const std::array<std::int32_t, 3>& sizes) const;

  // The thread count to hand the planner for a rank, 0 for none.
  std::int32_t planner_threads(int rank) const;

  std::array<rank_plans, 3> ranks_{};
  std::int64_t plans_made_ = 0;  // forward/backward pairs made so far, over all ranks
  std::int32_t threads_3d_ = 1;
  bool threads_ready_ = false;
};

// Centring flips: element (i, j[, k]) (0-based, i innermost) times (-1)^(i+j[+k]).
void checker_cplx2d(cfloat* grid, std::int32_t size1, std::int32_t size2);
void checker_cplx3d(cfloat* grid, std::int32_t size1, std::int32_t size2, std::int32_t size3);
// checker_cplx3d on the planes k = first .. end - 1 alone, so that threads
// may share a grid's flip plane by plane.
void checker_cplx3d_planes(cfloat* grid, std::int32_t size1, std::int32_t size2, std::int64_t first,
                           std::int64_t end);
void checker_real2d(float* grid, std::int32_t size1, std::int32_t size2);
void checker_real3d(float* grid, std::int32_t size1, std::int32_t size2, std::int32_t size3);

// One-dimensional flips: element e of the first 2 (count/2) elements times
// (-1)^(e - count/2); with odd count the last element is left as it is.
void checker_real1d(float* data, std::int32_t count);
void checker_cplx1d(cfloat* data, std::int32_t count);

// Flips of a centred grid of edge n: for centred coordinates x, y[, z] in
// [-(n/2), n/2 - 1] the element at index (x + n/2, y + n/2[, z + n/2]) times
// (-1)^(x+y[+z]). The _i forms take the factor as an integer power, the _r
// forms as a real power; both give the same values. For odd n the last row,
// column (and plane) of the grid are not touched.
void checker_grid2d_i(cfloat* grid, std::int32_t n);
void checker_grid2d_r(cfloat* grid, std::int32_t n);
void checker_grid3d_i(cfloat* grid, std::int32_t n);
void checker_grid3d_r(cfloat* grid, std::int32_t n);

}  // namespace vell
