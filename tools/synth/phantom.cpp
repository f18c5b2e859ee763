// Gaussian-blob phantoms: the density, its sampled map and its analytic projections.
//
// Why the projection looks the way it does: quorvex turns an image into
// Fourier samples and back into a map as follows (pixel (x, y) 0-based,
// h = n/2, u = (m, k) a 2D frequency, f a 3D one):
//
//  1. Centring flip, then the forward transform divided by n^2: since
//     (-1)^(x+y) = exp(+i pi (x+y)), the element at (m + h, k + h) holds
//       (1/n^2) sum_x,y img(x, y) exp(-2 pi i (m x + k y) / n).
//  2. Conjugation: the image is real, so the sign of the exponent flips.
//  3. The phase shift multiplies by exp(-2 pi i (m (sx + h) + k (sy + h)) / n),
//     which refers the phase to the particle centre (h + sx, h + sy):
//       G(u) = (1/n^2) sum img(x, y) exp(+2 pi i u.X / n),
//       X = (x - h - sx, y - h - sy);
//     that is G(u) = conj(I(u)) / n^2 with I(u) = sum img exp(-2 pi i u.X / n),
//     the image's transform about the particle centre.
//  4. G(u) is added at v = S R (m, k, 0) for every operator S, with
//     R = Rz(-phi) Ry(theta) Rz(psi + 180), as (w c) G next to the weight
//     (w c) c: c = -1 without CTF, the CTF value of u with it. After the
//     division the grid holds V(R u) = G(u) / c wherever all samples agree.
//  5. V is conjugated, flipped, transformed backward (+2 pi i) and flipped:
//       map(x) = (-1)^h sum_f conj(V(f)) exp(+2 pi i f.x / n).
//
// With rhohat(f) = sum_x rho(x) exp(-2 pi i f.x / n), so that
// rho(x) = (1/n^3) sum_f rhohat(f) exp(+2 pi i f.x / n), step 5 gives
// map = (-1)^h n rho exactly when conj(V(f)) = rhohat(f) / n^2, i.e. by steps
// 3 and 4 when I(u) = c(u) rhohat(R u).
//
// Fourier slice theorem: the projection P(X, Y) = integral of rho(R (X, Y, t)) dt
// has the transform P^(u) = integral rho(y) exp(-2 pi i (u, 0).R^T y / n) dy
// = rhohat(R (u, 0)). So the image must be the projection along the third
// column of R, multiplied in Fourier space by c: without CTF img = -P (the
// dark particles of the microscope), with CTF img = inverse transform of
// CTF(u) P^(u) (the CTF is even in u, so the image stays real). The map then
// comes out as (-1)^(n/2) n rho: the phantom's sign for n a multiple of 4,
// negated for n twice an odd number.
//
// For a Gaussian blob at b, |R (X, Y, t) - b| = |(X, Y, t) - R^T b|, so its
// projection is a 2D Gaussian of the same width centred at the first two
// components of R^T b, with amplitude multiplied by sqrt(2 pi) sigma.
#include "synth/phantom.hpp"

#include <cmath>
#include <numbers>
#include <random>

#include "shared/sym_ops.hpp"
#include "synth/random_source.hpp"

namespace vell::synth {

namespace {

vec3 random_direction(random_source& rng) {
  // Uniform on the sphere: z uniform in [-1, 1], azimuth uniform.
  double z = 2 * rng.uniform() - 1;
  double a = 2 * std::numbers::pi * rng.uniform();
  double r = std::sqrt(1 - z * z);
  return {r * std::cos(a), r * std::sin(a), z};
}

vec3 scaled(const vec3& v, double s) {
  return {v[0] * s, v[1] * s, v[2] * s};
}

dmat3 multiply(const dmat3& a, const dmat3& b) {
  dmat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}

dmat3 rot_z(double deg) {
  double a = deg * std::numbers::pi / 180;
  double c = std::cos(a), s = std::sin(a);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

dmat3 rot_y(double deg) {
  double a = deg * std::numbers::pi / 180;
  double c = std::cos(a), s = std::sin(a);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}

// exp(-(i - centre)^2 / (2 sigma^2)) for i = 0 .. n-1.
void gaussian_profile(double centre, double sigma, std::vector<double>& out) {
  double inv = 1.0 / (2 * sigma * sigma);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double d = static_cast<double>(i) - centre;
    out[i] = std::exp(-d * d * inv);
  }
}

}  // namespace

phantom make_phantom(std::int32_t n, char sym_letter, std::uint32_t seed) {
  random_source rng(seed);
  phantom ph;
  ph.n = n;
  double quarter = n / 4.0;
  if (sym_letter == 'I') {
    // Two shells of lumps: 60 copies of each base blob.
    sym_ops ops;
    fill_driver_sym_ops(ops, 'I');
    const blob base[2] = {{scaled(random_direction(rng), 1.2 * quarter), n / 26.0, 1.0},
                          {scaled(random_direction(rng), 0.6 * quarter), n / 24.0, 0.7}};
    for (const blob& b : base) {
      for (int s = 1; s <= nsym_for_letter('I'); ++s) {
        blob c = b;
        for (int r = 0; r < 3; ++r) {
          c.centre[r] = 0;
          for (int k = 0; k < 3; ++k) c.centre[r] += ops.at(s, r + 1, k + 1) * b.centre[k];
        }
        ph.blobs.push_back(c);
      }
    }
  } else {
    for (int i = 0; i < 6; ++i) {
      blob b;
      b.centre = scaled(random_direction(rng), quarter * (0.3 + 0.7 * rng.uniform()));
      b.sigma = n / 22.0 + (n / 14.0 - n / 22.0) * rng.uniform();
      b.amplitude = 0.6 + 0.8 * rng.uniform();
      ph.blobs.push_back(b);
    }
  }
  return ph;
}

double density_at(const phantom& ph, const vec3& x) {
  double sum = 0;
  for (const blob& b : ph.blobs) {
    double d2 = 0;
    for (int r = 0; r < 3; ++r) d2 += (x[r] - b.centre[r]) * (x[r] - b.centre[r]);
    sum += b.amplitude * std::exp(-d2 / (2 * b.sigma * b.sigma));
  }
  return sum;
}

std::vector<float> sample_map(const phantom& ph) {
  const std::size_t n = static_cast<std::size_t>(ph.n);
  const double h = ph.n / 2;
  std::vector<double> sum(n * n * n, 0.0);
  std::vector<double> ex(n), ey(n), ez(n);
  for (const blob& b : ph.blobs) {
    gaussian_profile(h + b.centre[0], b.sigma, ex);
    gaussian_profile(h + b.centre[1], b.sigma, ey);
    gaussian_profile(h + b.centre[2], b.sigma, ez);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j) {
        double a = b.amplitude * ez[k] * ey[j];
        double* row = sum.data() + n * (j + n * k);
        for (std::size_t i = 0; i < n; ++i) row[i] += a * ex[i];
      }
  }
  return std::vector<float>(sum.begin(), sum.end());
}

dmat3 insertion_rotation(double theta, double phi, double psi) {
  return multiply(multiply(rot_z(-phi), rot_y(theta)), rot_z(psi + 180));
}

void project(const phantom& ph, double theta, double phi, double psi, double shift_x,
             double shift_y, std::span<float> image) {
  const std::size_t n = static_cast<std::size_t>(ph.n);
  const double h = ph.n / 2;
  const dmat3 r = insertion_rotation(theta, phi, psi);
  std::vector<double> sum(n * n, 0.0);
  std::vector<double> ex(n), ey(n);
  for (const blob& b : ph.blobs) {
    // First two components of R^T b: the blob's place in the particle's frame.
    double qx = r[0] * b.centre[0] + r[3] * b.centre[1] + r[6] * b.centre[2];
    double qy = r[1] * b.centre[0] + r[4] * b.centre[1] + r[7] * b.centre[2];
    gaussian_profile(h + shift_x + qx, b.sigma, ex);
    gaussian_profile(h + shift_y + qy, b.sigma, ey);
    double a = b.amplitude * std::sqrt(2 * std::numbers::pi) * b.sigma;
    for (std::size_t y = 0; y < n; ++y) {
      double ay = a * ey[y];
      double* row = sum.data() + n * y;
      for (std::size_t x = 0; x < n; ++x) row[x] += ay * ex[x];
    }
  }
  for (std::size_t i = 0; i < n * n; ++i) image[i] = static_cast<float>(sum[i]);
}

}  // namespace vell::synth
