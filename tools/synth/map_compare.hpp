// Reading cubic map files and comparing two maps inside a sphere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vell::synth {

struct cube_map {
  std::int32_t n = 0;
  std::vector<float> values;  // n^3, x fastest
};

// Reads a map file of edge nx; fails unless the file holds exactly the
// header and nx^3 floats.
cube_map read_cube_map(const std::string& path);

struct map_agreement {
  double correlation = 0;   // Pearson correlation of the voxels inside the sphere
  double scale = 0;         // least-squares slope of `map` against `reference` there
  std::int64_t voxels = 0;  // voxels inside the sphere
};

// Compares two n^3 maps over the voxels whose distance from the centre voxel
// (n/2, n/2, n/2) is at most `radius`.
map_agreement compare_maps(std::span<const float> map, std::span<const float> reference,
                           std::int32_t n, double radius);

}  // namespace vell::synth
