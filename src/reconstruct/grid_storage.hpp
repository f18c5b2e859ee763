// The drivers' pair of Fourier and weight grids, reserved before any image is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"

namespace vell {

struct grid_storage {
  std::vector<cfloat> fourier;  // edge^3 complex sums, all 0 at the start
  std::vector<float> weight;    // edge^3 weight sums, all `weight_start`
};

// A size the machine cannot hold ends the run, naming the output file.
grid_storage reserve_grids(std::int64_t edge, float weight_start, const std::string& output_name);

}  // namespace vell
