// Gaussian-blob phantoms: the density, its sampled map and its analytic projections.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vell::synth {

using vec3 = std::array<double, 3>;
// Row-major 3x3 matrix in double precision: m[3 * row + col], 0-based.
using dmat3 = std::array<double, 9>;

// rho(x) = amplitude * exp(-|x - centre|^2 / (2 sigma^2)), lengths in pixels,
// x measured from the box centre (voxel index n/2 on each axis).
struct blob {
  vec3 centre{};
  double sigma = 1;
  double amplitude = 1;
};

struct phantom {
  std::int32_t n = 0;  // box edge in pixels
  std::vector<blob> blobs;
};

// A few blobs inside radius n/4 at positions drawn from `seed`. With
// sym_letter 'I' every blob is repeated at S b for all 60 operators S of the
// shared icosahedral set, so that rho(S x) = rho(x) for each of them; any
// other letter gives an asymmetric phantom.
phantom make_phantom(std::int32_t n, char sym_letter, std::uint32_t seed);

// The density at a point given relative to the box centre.
double density_at(const phantom& ph, const vec3& x);

// The density sampled at every voxel of the n^3 box, x fastest: voxel (i, j, k)
// holds rho(i - n/2, j - n/2, k - n/2).
std::vector<float> sample_map(const phantom& ph);

// The rotation through which quorvex inserts a particle with Euler angles
// (theta, phi, psi) in degrees: Rz(-phi) Ry(theta) Rz(psi + 180), computed
// here in double precision and independently of the program's own routine.
dmat3 insertion_rotation(double theta, double phi, double psi);

// The positive projection of the phantom as seen by a particle of the given
// orientation and centre shift (see phantom.cpp for the derivation):
//   image(x, y) = integral over t of rho(R (X, Y, t)),
//   X = x - n/2 - shift_x, Y = y - n/2 - shift_y,
// with R = insertion_rotation(theta, phi, psi). `image` holds n * n values,
// x fastest; it is overwritten.
void project(const phantom& ph, double theta, double phi, double psi, double shift_x,
             double shift_y, std::span<float> image);

}  // namespace vell::synth
