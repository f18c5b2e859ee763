// Reading cubic map files and comparing two maps inside a sphere.
#include "synth/map_compare.hpp"

#include <cmath>

#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"

namespace vell::synth {

cube_map read_cube_map(const std::string& path) {
  binary_file f(path, binary_file::mode::read);
  const map_header h = read_map_header(f);
  // The upper bound keeps the allocation and the byte count below within range: edge 2048 needs 4
  // * 2048^3 bytes of data, which fits in int64.
  if (h.nx < 1 || h.nx > 2048) fail(path, "implausible map edge " + std::to_string(h.nx));
  cube_map m;
  m.n = h.nx;
  const std::size_t count =
      static_cast<std::size_t>(m.n) * static_cast<std::size_t>(m.n) * static_cast<std::size_t>(m.n);
  // One 4-byte float per voxel after the header; for edge 64 that is 262144 floats, 1048576 bytes.
  const std::int64_t expected = static_cast<std::int64_t>(map_header_bytes + 4 * count);
  if (f.size() != expected) {
    fail(path, "holds " + std::to_string(f.size()) + " bytes; a map of edge " +
                   std::to_string(m.n) + " has " + std::to_string(expected));
  }
  m.values.resize(count);
  f.read_floats(m.values.data(), count, "map data");
  return m;
}

map_agreement compare_maps(std::span<const float> map, std::span<const float> reference,
                           std::int32_t n, double radius) {
  const std::size_t edge = static_cast<std::size_t>(n);
  if (map.size() != edge * edge * edge || reference.size() != map.size()) {
    fail_internal("compare_maps", "the two maps must both hold n^3 values");
  }
  // The centre voxel sits at index n/2 on each axis; for n = 64 it is (32, 32, 32), for odd n = 5
  // it is (2, 2, 2).
  const std::int32_t h = n / 2;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  std::int64_t count = 0;
  for (std::int32_t k = 0; k < n; ++k)
    for (std::int32_t j = 0; j < n; ++j)
      for (std::int32_t i = 0; i < n; ++i) {
        const double x = i - h, y = j - h, z = k - h;
        // The squared distances are compared, so no square root is taken, and voxels exactly at
        // `radius` are counted.
        if (x * x + y * y + z * z > radius * radius) continue;
        const std::size_t e =
            static_cast<std::size_t>(i) +
            edge * (static_cast<std::size_t>(j) + edge * static_cast<std::size_t>(k));
        const double a = map[e], b = reference[e];
        sa += a;
        sb += b;
        saa += a * a;
        sbb += b * b;
        sab += a * b;
        ++count;
      }
  map_agreement r;
  r.voxels = count;
  // With no voxel inside the sphere, for instance at a negative radius, both statistics stay 0.
  if (count == 0) return r;
  const double c = static_cast<double>(count);
  // These are sums of squared deviations, each `count` times the true variance or covariance; that
  // factor cancels in both ratios below.
  const double va = saa - sa * sa / c, vb = sbb - sb * sb / c, cov = sab - sa * sb / c;
  // If either map is constant inside the sphere, its variance is 0 and the correlation stays 0.
  if (va > 0 && vb > 0) r.correlation = cov / std::sqrt(va * vb);
  if (vb > 0) r.scale = cov / vb;
  return r;
}

}  // namespace vell::synth
