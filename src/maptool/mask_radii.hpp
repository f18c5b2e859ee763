// The inner and outer radius, in pixels, of the map tool's spherical shell masks.
#pragma once

namespace vell {

// Radii are measured from the map's centre voxel (n/2, n/2, n/2). A radius
// beyond every voxel (inner below 0, outer at least sqrt(3) n / 2) cuts nothing.
struct mask_radii {
  float inner;
  float outer;
};

}  // namespace vell
