// The synthetic particle generator: rotation, symmetry, projection geometry, CTF and files.
#include "synth/phantom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "reconstruct/ctf_table.hpp"
#include "reconstruct/particle_pass.hpp"
#include "reconstruct/run_settings.hpp"
#include "shared/binary_file.hpp"
#include "shared/euler.hpp"
#include "shared/free_format.hpp"
#include "shared/map_header.hpp"
#include "shared/orientation_record.hpp"
#include "shared/sym_ops.hpp"
#include "support/test_files.hpp"
#include "synth/ctf_modulation.hpp"
#include "synth/map_compare.hpp"
#include "synth/synthetic_set.hpp"

namespace {

using vell::synth::phantom;
using vell::synth::vec3;
using cplx = std::complex<double>;

// One particle's Euler angles and centre shift; centred_dft takes the particle centre to be (n/2 +
// shift_x, n/2 + shift_y).
struct orientation {
  double theta, phi, psi, shift_x, shift_y;
};

// The first two rows are simple rotations with no shift. The others are general angles, and the
// last two carry fractional shifts of both signs, so a wrong shift sign or a rounded shift shows
// up.
const orientation orientations[] = {
    {0, 0, 0, 0, 0},
    {90, 0, 0, 0, 0},
    {37.5, 112.25, 301.75, 0, 0},
    {140.125, 250.5, 12.5, 2.5, -1.25},
    {63.0, 300.0, 170.0, -3.0, 3.5},
};

// The transform of an image about its particle centre (n/2 + sx, n/2 + sy):
// sum img(x, y) exp(-2 pi i (m X + k Y) / n), X, Y measured from that centre.
cplx centred_dft(const std::vector<float>& img, int n, const orientation& o, int m, int k) {
  // Plain O(n²) sum for each frequency, which is slow but has no FFT layout or centring
  // conventions to get wrong.
  cplx sum = 0;
  // n / 2 is integer division before the conversion to double; every caller here passes an even n.
  const double h = n / 2;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Phase of exp(-2 pi i (m X + k Y) / n) with X = x - h - shift_x. For example, n 32, shift_x
      // 2.5 and x 20 give X = 20 - 16 - 2.5 = 1.5.
      const double a =
          -2 * std::numbers::pi * (m * (x - h - o.shift_x) + k * (y - h - o.shift_y)) / n;
      // Pixel (x, y) sits at x + n y, with x fastest, which is the layout project writes.
      sum += static_cast<double>(img[static_cast<std::size_t>(x + n * y)]) *
             cplx(std::cos(a), std::sin(a));
    }
  return sum;
}

// The continuous transform of the phantom at frequency f (cycles per n pixels):
// integral rho(y) exp(-2 pi i f.y / n) dy, summed blob by blob.
cplx phantom_transform(const phantom& ph, const vec3& f) {
  // Frequencies are in cycles per n pixels, so the Gaussian damping below divides |f|² by n².
  cplx sum = 0;
  const double f2 = f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
  for (const auto& b : ph.blobs) {
    const double s2 = b.sigma * b.sigma;
    // Closed-form transform of a blob amplitude·exp(-|y - centre|²/(2 sigma²)): the integral A (2
    // pi sigma²)^{3/2}, damped by exp(-2 pi² sigma² |f/n|²).
    const double mag = b.amplitude * std::pow(2 * std::numbers::pi * s2, 1.5) *
                       std::exp(-2 * std::numbers::pi * std::numbers::pi * s2 * f2 / (ph.n * ph.n));
    // Translating a blob to its centre multiplies its transform by exp(-2 pi i f·centre / n).
    const double a = -2 * std::numbers::pi *
                     (f[0] * b.centre[0] + f[1] * b.centre[1] + f[2] * b.centre[2]) / ph.n;
    sum += mag * cplx(std::cos(a), std::sin(a));
  }
  return sum;
}

// Checks the generator's rotation against the reconstruction program's own Euler matrix, so
// synthetic records mean to the program what the generator used.
TEST(SynthRotation, MatchesTheProgramsRotationOfTheInsertion) {
  for (const orientation& o : orientations) {
    const vell::synth::dmat3 r = vell::synth::insertion_rotation(o.theta, o.phi, o.psi);
    vell::mat3 p{};
    // The program's matrix matches once phi is negated and psi is turned by 180; the float angles
    // are why the tolerance is 2e-6.
    float theta = static_cast<float>(o.theta), phi = static_cast<float>(-o.phi),
          psi = static_cast<float>(o.psi + 180);
    vell::euler_to_matrix(p, theta, phi, psi);
    // vell::at takes 1-based row and column, while r is a row-major array indexed from 0.
    for (int row = 1; row <= 3; ++row)
      for (int col = 1; col <= 3; ++col)
        EXPECT_NEAR(r[3 * (row - 1) + (col - 1)], vell::at(p, row, col), 2e-6)
            << "theta " << o.theta << " phi " << o.phi << " psi " << o.psi << " R(" << row << ","
            << col << ")";
  }
}

TEST(SynthPhantom, IcosahedralPhantomIsInvariantUnderEveryOperator) {
  const phantom ph = vell::synth::make_phantom(40, 'I', 11);
  // The test expects the icosahedral phantom to be built from exactly 120 blobs.
  EXPECT_EQ(ph.blobs.size(), 120u);
  vell::sym_ops ops;
  vell::fill_driver_sym_ops(ops, 'I');
  // Points away from the origin and off any obvious axis, so an operator that fixes them by chance
  // is unlikely.
  const vec3 points[] = {{3.0, -2.0, 7.5}, {-8.25, 4.0, 1.0}, {0.5, 9.0, -6.0}};
  for (const vec3& x : points) {
    const double rho = vell::synth::density_at(ph, x);
    // A point in empty space would pass trivially, and the relative tolerance below needs rho
    // above zero.
    ASSERT_GT(rho, 1e-6);
    for (int s = 1; s <= 60; ++s) {
      vec3 sx{};
      // sx = S x, using the 1-based accessor of sym_ops.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sx[r] += ops.at(s, r + 1, c + 1) * x[c];
      EXPECT_NEAR(vell::synth::density_at(ph, sx), rho, 1e-5 * rho) << "operator " << s;
    }
  }
}

TEST(SynthPhantom, AsymmetricPhantomIsNotInvariant) {
  // Without this the symmetric runs would prove nothing about the operators.
  const phantom ph = vell::synth::make_phantom(40, '\0', 11);
  vell::sym_ops ops;
  vell::fill_driver_sym_ops(ops, 'I');
  // A blob centre is sure to hold density, so a large change under some operator is measurable.
  const vec3 x = ph.blobs[0].centre;
  const double rho = vell::synth::density_at(ph, x);
  double largest_change = 0;
  // Operator 1 is left out of the search; the test needs only one of the other operators to move
  // the point onto a clearly different density.
  for (int s = 2; s <= 60; ++s) {
    vec3 sx{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) sx[r] += ops.at(s, r + 1, c + 1) * x[c];
    largest_change = std::max(largest_change, std::abs(vell::synth::density_at(ph, sx) - rho));
  }
  // The threshold asks for at least one operator to change the density by 30 % of rho.
  EXPECT_GT(largest_change, 0.3 * rho);
}

TEST(SynthPhantom, SampledMapHoldsTheDensityAboutTheCentreVoxel) {
  const int n = 24;
  // With n 24 the centre voxel is (12, 12, 12), so voxel (i, j, k) must hold the density at (i -
  // 12, j - 12, k - 12).
  const phantom ph = vell::synth::make_phantom(n, '\0', 3);
  const std::vector<float> map = vell::synth::sample_map(ph);
  ASSERT_EQ(map.size(), static_cast<std::size_t>(n * n * n));
  // Besides the centre, the list includes the corner (0, 0, 0), which lies far out, and two
  // off-centre voxels with unequal coordinates, which would catch swapped axes.
  const int voxels[][3] = {{12, 12, 12}, {0, 0, 0}, {15, 9, 13}, {5, 20, 11}};
  for (const auto& v : voxels) {
    const double expected = vell::synth::density_at(ph, {v[0] - 12.0, v[1] - 12.0, v[2] - 12.0});
    // Map index x + n (y + n z): x fastest, z slowest.
    EXPECT_NEAR(map[static_cast<std::size_t>(v[0] + n * (v[1] + n * v[2]))], expected,
                1e-6 + 1e-6 * expected);
  }
}

// The image's transform about the particle centre must equal the phantom's
// transform on the plane R (u, 0): the Fourier slice relation that the
// insertion relies on. A wrong rotation, transpose, centre or shift sign
// moves the blobs and breaks it.
TEST(SynthProjection, TransformAboutTheCentreIsTheRotatedCentralSlice) {
  const int n = 32;
  const phantom ph = vell::synth::make_phantom(n, '\0', 5);
  const int freqs[][2] = {{0, 0}, {1, 0}, {0, 1}, {2, -3}, {-4, 1}, {5, 5}};
  std::vector<float> img(static_cast<std::size_t>(n * n));
  for (const orientation& o : orientations) {
    // project overwrites img for each orientation, so img is reused across the loop.
    vell::synth::project(ph, o.theta, o.phi, o.psi, o.shift_x, o.shift_y, img);
    const vell::synth::dmat3 r = vell::synth::insertion_rotation(o.theta, o.phi, o.psi);
    // The zero-frequency magnitude is the phantom's total mass; tolerances are relative to it.
    const double dc = std::abs(phantom_transform(ph, {0, 0, 0}));
    for (const auto& u : freqs) {
      // f = R (u0, u1, 0)ᵀ, so only the first two columns of the row-major r are used.
      const vec3 f{r[0] * u[0] + r[1] * u[1], r[3] * u[0] + r[4] * u[1], r[6] * u[0] + r[7] * u[1]};
      const cplx expected = phantom_transform(ph, f);
      const cplx got = centred_dft(img, n, o, u[0], u[1]);
      // At 1e-4 of the mass, a blob displaced by the wrong rotation, transpose or shift sign fails
      // clearly.
      EXPECT_LT(std::abs(got - expected), 1e-4 * dc)
          << "theta " << o.theta << " phi " << o.phi << " psi " << o.psi << " shift " << o.shift_x
          << "," << o.shift_y << " u (" << u[0] << "," << u[1] << "): got " << got << " expected "
          << expected;
    }
  }
}

TEST(SynthCtf, ModulatedImageTransformIsTheCtfTimesTheProjectionTransform) {
  const int n = 32;
  const phantom ph = vell::synth::make_phantom(n, '\0', 9);
  vell::run_settings microscope;
  // Only the box size, pixel count and pixel size are set here; every other CTF setting keeps its
  // default, and both the table and the modulator read the same settings.
  microscope.box_size = n;
  microscope.pixel_count = n * n;
  microscope.apix = 3.0f;
  const float defocus = 1.7f;
  std::vector<float> table(static_cast<std::size_t>(n * n));
  vell::ctf_table_plain(table, defocus, vell::ctf_params_of(microscope));

  const orientation o{50, 20, 200, 1.5, -2};
  std::vector<float> plain(static_cast<std::size_t>(n * n));
  vell::synth::project(ph, o.theta, o.phi, o.psi, o.shift_x, o.shift_y, plain);
  std::vector<float> modulated = plain;
  // The modulator is built from the same ctf_params as the table, so both should yield the same
  // CTF values.
  vell::synth::ctf_modulator ctf(vell::ctf_params_of(microscope));
  ctf.apply(modulated, defocus);

  // The tolerance is scaled by the plain image's zero-frequency magnitude.
  const double dc = std::abs(centred_dft(plain, n, o, 0, 0));
  const int freqs[][2] = {{0, 0}, {3, 0}, {0, -5}, {4, 6}, {-7, 2}, {9, -9}};
  for (const auto& u : freqs) {
    // The table is centred, with frequency (u0, u1) at (u0 + n/2) + n (u1 + n/2). For example, n
    // 32 and u (-7, 2) give 9 + 32 · 18 = 585.
    const double c = table[static_cast<std::size_t>((u[0] + n / 2) + n * (u[1] + n / 2))];
    // Measuring both transforms about the particle centre multiplies each by the same phase, so
    // the ratio is still the CTF value.
    const cplx expected = c * centred_dft(plain, n, o, u[0], u[1]);
    EXPECT_LT(std::abs(centred_dft(modulated, n, o, u[0], u[1]) - expected), 1e-5 * dc)
        << "u (" << u[0] << "," << u[1] << ") ctf " << c;
  }
}

class SynthFiles : public ::testing::Test {
 protected:
  // Builds a file name inside the fixture's scratch directory.
  std::string path(const std::string& name) const { return dir_ / name; }
  vell::test::temp_dir dir_;
};

TEST_F(SynthFiles, WrittenSetReadsBackAsWritten) {
  vell::synth::set_settings s;
  s.n = 20;
  s.count = 45;
  s.max_shift = 2;
  s.group_size = 10;
  // With 45 particles, a junk fraction of 0.2 makes it likely that some but not all particles are
  // junk; the checks at the end require that.
  s.junk_fraction = 0.2;
  s.apix = 1.5f;
  const vell::synth::synthetic_set set = vell::synth::make_synthetic_set(s);
  const vell::synth::set_files files = vell::synth::write_synthetic_set(path("t"), set, s);

  // 20 × 20 = 400 pixels per image.
  const std::size_t pixels = 20 * 20;
  {
    vell::binary_file f(files.stack, vell::binary_file::mode::read);
    // A 1024-byte header plus 4 bytes per float: 1024 + 4 · 400 · 45 = 73024 bytes.
    EXPECT_EQ(f.size(), static_cast<std::int64_t>(1024 + 4 * pixels * 45));
    const vell::map_header h = vell::read_map_header(f);
    EXPECT_EQ(h.nx, 20);
    EXPECT_EQ(h.ny, 20);
    EXPECT_EQ(h.nz, 45);
    // Mode 2 is the MRC code for 32-bit float data.
    EXPECT_EQ(h.mode, 2);
    std::vector<float> images(pixels * 45);
    f.read_floats(images.data(), images.size(), "images");
    EXPECT_EQ(images, set.images);
  }
  {
    const vell::synth::cube_map map = vell::synth::read_cube_map(files.phantom_map);
    EXPECT_EQ(map.n, 20);
    EXPECT_EQ(map.values, vell::synth::sample_map(set.ph));
  }

  // Records are read in file order and matched to set.records by index.
  vell::free_format_file ort(files.orientations);
  int junk = 0;
  for (std::size_t i = 0; i < set.records.size(); ++i) {
    const vell::orientation_record& w = set.records[i];
    vell::orientation_record r;
    vell::read_orientation_record(ort, r);
    // Particle numbers in the file start at 1.
    EXPECT_EQ(r.particle_no, static_cast<int>(i + 1));
    EXPECT_EQ(r.theta, w.theta);
    EXPECT_EQ(r.phi, w.phi);
    EXPECT_EQ(r.psi, w.psi);
    EXPECT_EQ(r.shift_x, w.shift_x);
    EXPECT_EQ(r.shift_y, w.shift_y);
    EXPECT_EQ(r.cc, w.cc);
    EXPECT_EQ(r.defocus1, w.defocus1);
    EXPECT_EQ(r.defocus2, w.defocus2);
    EXPECT_EQ(r.astig_angle, w.astig_angle);
    // Each shift stays within the max_shift of 2 set above.
    EXPECT_LE(std::abs(r.shift_x), 2.0f);
    EXPECT_LE(std::abs(r.shift_y), 2.0f);
    // Defocus groups: runs of group_size particles share one triple, and the
    // next run starts a different one.
    const vell::orientation_record& g = set.records[i - i % 10];
    EXPECT_TRUE(r.defocus1 == g.defocus1 && r.defocus2 == g.defocus2 &&
                r.astig_angle == g.astig_angle)
        << "particle " << i + 1;
    // At each group start after the first, the triple must differ from the previous group's.
    if (i % 10 == 0 && i > 0) {
      const vell::orientation_record& p = set.records[i - 1];
      EXPECT_FALSE(r.defocus1 == p.defocus1 && r.defocus2 == p.defocus2 &&
                   r.astig_angle == p.astig_angle)
          << "particle " << i + 1;
    }
    // A cc below 0.15 marks a junk particle; the others must lie in 0.45..0.55.
    if (r.cc < 0.15f) {
      ++junk;
    } else {
      EXPECT_GE(r.cc, 0.45f);
      EXPECT_LE(r.cc, 0.55f);
      // A good particle without CTF is the negated projection at its record.
      std::vector<float> expected(pixels);
      // Rebuilds the projection from the record as read back, so the angles and shifts in the
      // file, not just the ones in memory, describe the image.
      vell::synth::project(set.ph, r.theta, r.phi, r.psi, r.shift_x, r.shift_y, expected);
      for (std::size_t p = 0; p < pixels; ++p)
        ASSERT_FLOAT_EQ(set.images[i * pixels + p], -expected[p]) << "particle " << i + 1;
    }
  }
  // Both bounds together show the junk fraction was applied without swallowing the whole set.
  EXPECT_GT(junk, 0);
  EXPECT_LT(junk, 45);
}

TEST(SynthNoise, FixedSeedGivesTheSameImagesAndTheRequestedLevel) {
  vell::synth::set_settings s;
  s.n = 32;
  s.count = 12;
  // With no junk, every image is a particle, so the noise level is measured over real projections
  // only.
  s.junk_fraction = 0;
  vell::synth::set_settings noisy = s;
  noisy.noise = 0.5;
  const auto clean = vell::synth::make_synthetic_set(s);
  const auto a = vell::synth::make_synthetic_set(noisy);
  const auto b = vell::synth::make_synthetic_set(noisy);
  // The same seed must give bit-identical images, and a different seed different ones.
  EXPECT_EQ(a.images, b.images);
  noisy.seed = 8;
  EXPECT_NE(vell::synth::make_synthetic_set(noisy).images, a.images);

  double clean2 = 0, noise2 = 0, noise_sum = 0;
  for (std::size_t i = 0; i < clean.images.size(); ++i) {
    // The difference between the noisy and clean sets is the added noise alone, since both share
    // settings apart from noise.
    const double d = static_cast<double>(a.images[i]) - clean.images[i];
    clean2 += static_cast<double>(clean.images[i]) * clean.images[i];
    noise2 += d * d;
    noise_sum += d;
  }
  const double count = static_cast<double>(clean.images.size());
  // The ratio of noise rms to clean rms over the whole set should be the requested 0.5.
  EXPECT_NEAR(std::sqrt(noise2 / clean2), 0.5, 0.02);
  // The mean noise must stay within 5 % of its rms, so the noise adds no offset.
  EXPECT_NEAR(noise_sum / count, 0.0, 0.05 * std::sqrt(noise2 / count));
}

TEST(SynthCompare, CorrelationInsideTheSphere) {
  const int n = 16;
  const phantom ph = vell::synth::make_phantom(n, '\0', 2);
  const std::vector<float> ref = vell::synth::sample_map(ph);
  std::vector<float> neg(ref.size()), outside = ref;
  // A map of -3 ref + 0.25: the test expects correlation -1 and scale -3, with the 0.25 offset
  // having no effect on either.
  for (std::size_t i = 0; i < ref.size(); ++i) neg[i] = -3.0f * ref[i] + 0.25f;
  // Voxels beyond the radius may hold anything.
  outside[0] = 100.0f;
  // The opposite corner, also outside a radius of n/2 - 2 = 6.
  outside[ref.size() - 1] = -50.0f;

  struct row {
    const std::vector<float>* map;
    double correlation, scale;
  };
  // Each row gives a map with the correlation and scale expected against ref.
  const row rows[] = {{&ref, 1.0, 1.0}, {&neg, -1.0, -3.0}, {&outside, 1.0, 1.0}};
  for (const row& r : rows) {
    const auto a = vell::synth::compare_maps(*r.map, ref, n, n / 2 - 2);
    EXPECT_NEAR(a.correlation, r.correlation, 1e-9);
    EXPECT_NEAR(a.scale, r.scale, 1e-6);
  }
  // Radius 1 covers the centre voxel and its six neighbours.
  EXPECT_EQ(vell::synth::compare_maps(ref, ref, n, 1.0).voxels, 7);
  // The corner voxels do count when the sphere reaches them.
  EXPECT_LT(vell::synth::compare_maps(outside, ref, n, 2.0 * n).correlation, 0.5);
}

}  // namespace
