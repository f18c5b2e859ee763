// Tests of the normal driver: stack walk, progress records, CTF groups, the map file.
#include "reconstruct/normal_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/fft_plan_cache.hpp"
#include "reconstruct/fourier_to_map.hpp"
#include "reconstruct/image_prep.hpp"
#include "reconstruct/insertion.hpp"
#include "reconstruct/particle_pass.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"
#include "shared/sym_ops.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

using vell::test::temp_dir;
using image = std::vector<float>;

std::string progress(const char* field) {
  return std::string("\r        ") + field + "%";
}

TEST(Progress, RecordsOfSixteenCharacters) {
  struct progress_case {
    std::int32_t t, selected;
    const char* field;
  };
  const progress_case cases[] = {
      {1, 3, " 33.33"}, {2, 3, " 66.67"}, {3, 3, "100.00"},   {1, 8, " 12.50"},
      {1, 1, "100.00"}, {2, 7, " 28.57"}, {1, 200, "  0.50"}, {1, 3000, "  0.03"},
  };
  for (const progress_case& c : cases) {
    std::ostringstream out;
    write_progress(out, c.t, c.selected);
    EXPECT_EQ(out.str(), progress(c.field)) << c.t << " of " << c.selected;
    EXPECT_EQ(out.str().size(), 16u);
  }
}

// The mean of both defocus values is taken only when defocus2 exceeds 0.001. At exactly 0.001, at
// 0 and at a negative value, defocus1 alone is used. The expected values repeat the float
// expression, so the test compares bit for bit: (2 + 0.0011) * 0.5 for 0.0011, and 2.0 for 0.001.
TEST(CtfDefocus, MeanOnlyAboveTheThreshold) {
  struct defocus_case {
    float d1, d2, expected;
  };
  const defocus_case cases[] = {
      {2.0f, 0.001f, 2.0f}, {2.0f, 0.0011f, (2.0f + 0.0011f) * 0.5f},
      {2.0f, 0.0f, 2.0f},   {2.0f, -1.0f, 2.0f},
      {1.5f, 2.5f, 2.0f},   {3.1f, 2.9f, (3.1f + 2.9f) * 0.5f},
  };
  for (const defocus_case& c : cases) {
    orientation_record p;
    p.defocus1 = c.d1;
    p.defocus2 = c.d2;
    EXPECT_EQ(ctf_defocus(p), c.expected) << c.d1 << " " << c.d2;
  }
}

// Both parts divided by the weight, each a correctly rounded quotient: 5 / 3
// and -7 / 3 differ in their last bit from a product with the reciprocal
// 1 / 3. An element that received no sample stays 0 / 0.01 = 0.
TEST(DivideByWeights, EachPartIsAQuotient) {
  struct division_case {
    cfloat value;
    float weight;
  };
  // The weight 0.0099999998f sits just below 0.01, and the last case is an element that received
  // nothing and keeps its initial weight.
  const division_case cases[] = {
      {{5.0f, -7.0f}, 3.0f},    {{0.75f, -0.3f}, 0.07f},
      {{-2.25f, 1e-3f}, 1.01f}, {{1.5e-6f, 4.0f}, 0.0099999998f},
      {{0.0f, 0.0f}, 0.01f},
  };
  std::vector<cfloat> fourier;
  std::vector<float> weight;
  for (const division_case& c : cases) {
    fourier.push_back(c.value);
    weight.push_back(c.weight);
  }
  divide_by_weights(fourier.data(), weight.data(), static_cast<std::int64_t>(fourier.size()));
  for (std::size_t i = 0; i < fourier.size(); ++i) {
    const division_case& c = cases[i];
    EXPECT_EQ(fourier[i].re, c.value.re / c.weight) << c.value.re << " / " << c.weight;
    EXPECT_EQ(fourier[i].im, c.value.im / c.weight) << c.value.im << " / " << c.weight;
    EXPECT_EQ(weight[i], c.weight);
  }
  // 0 / 0.01 must give +0, not -0, so the empty element leaves no negative zero in the map.
  EXPECT_FALSE(std::signbit(fourier.back().re));
}

// ---------------------------------------------------------------------------
// Whole runs on small stacks

std::vector<image> random_images(std::int32_t n, int count, unsigned seed) {
  // A fixed seed makes each stack the same on every run, and each test uses its own seed so their
  // images differ.
  std::mt19937 rng(seed);
  std::normal_distribution<float> u(0.0f, 1.0f);
  std::vector<image> images(static_cast<std::size_t>(count),
                            image(static_cast<std::size_t>(n) * n));
  for (image& im : images) {
    for (float& x : im) x = u(rng);
  }
  return images;
}

map_header stack_header(std::int32_t n, std::int32_t nz) {
  map_header h;
  h.nx = h.ny = n;
  h.nz = nz;
  h.mode = 2;
  h.cella = {17.0f, 17.0f, 3.0f};
  h.dmean = 0.25f;
  h.machst = {68, 65, 66, 67};
  h.nlabl = 1;
  std::memcpy(h.label.data(), "a test stack", 12);
  return h;
}

void write_images(const std::string& path, std::int32_t n, const std::vector<image>& images) {
  binary_file f(path, binary_file::mode::write);
  write_map_header(f, stack_header(n, static_cast<std::int32_t>(images.size())));
  for (const image& im : images) f.write_floats(im.data(), im.size());
  f.close();
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> map_values(const std::string& bytes) {
  // Skips the fixed-size header and reads the rest as floats. Trailing bytes that do not make a
  // whole float are dropped by the integer division. The caller must pass at least
  // map_header_bytes bytes.
  std::vector<float> v((bytes.size() - map_header_bytes) / 4);
  std::memcpy(v.data(), bytes.data() + map_header_bytes, v.size() * 4);
  return v;
}

// One run's settings and particle table, as the main program hands them over.
struct run_case {
  run_settings s;
  particle_selection selection;
  particle_table t;

  run_case(std::int32_t n, const std::string& stack, const std::string& map) {
    s.img_name = stack;
    s.map3d_name = map;
    s.box_size = n;
    s.pixel_count = n * n;
    s.maxFR = n / 2 - 1;
    s.apix = 2.0f;
    s.first = t.first = 1;
    s.last = 0;
  }
  // Adds the record for the next stack image.
  particle_record& add(bool selected, float theta = 30.0f, float phi = 40.0f, float psi = 50.0f) {
    particle_record p;
    p.orientation.particle_no = s.first + static_cast<std::int32_t>(t.entries.size());
    p.selected = selected;
    p.orientation.theta = theta;
    p.orientation.phi = phi;
    p.orientation.psi = psi;
    p.orientation.shift_x = 0.5f;
    p.orientation.shift_y = -0.25f;
    p.ctf_group = 1;
    p.orientation.defocus1 = 2.0f;
    t.entries.push_back(p);
    s.last = s.first + static_cast<std::int32_t>(t.entries.size()) - 1;
    selection.selected_count += selected ? 1 : 0;
    return t.entries.back();
  }
  // Sets the first particle in both the settings and the table, so numbering starts at that image.
  void start_at(std::int32_t first) { s.first = t.first = first; }
  std::string run() {
    // A fresh plan cache per run keeps runs independent. The console text is returned for
    // comparison.
    fft_plan_cache fft;
    std::ostringstream out;
    reconstruct_full(s, selection, t, fft, out);
    return out.str();
  }
};

// Only selected particles count toward progress. The unselected second image prints nothing, and
// the three selected ones print 1, 2 and 3 of 3. The run closes with a newline and the IFFT line,
// and the map is a header plus n^3 floats.
TEST(NormalDriver, ThreeSelectedParticlesProgressAndClosingLines) {
  temp_dir dir;
  const std::int32_t n = 8;
  write_images(dir / "stack", n, random_images(n, 4, 1));
  run_case r(n, dir / "stack", dir / "map");
  r.add(true);
  r.add(false);
  r.add(true, 80.0f, -20.0f, 5.0f);
  r.add(true, 120.0f, 200.0f, 300.0f);
  EXPECT_EQ(r.run(),
            progress(" 33.33") + progress(" 66.67") + progress("100.00") + "\n perform IFFT ...\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "map"), map_header_bytes + 4u * n * n * n);
}

// Reaching image 3 by starting there, or by skipping two unselected records, must give bytes
// identical to a one-image stack holding that image. Since that run numbers the particle 1, the
// particle number affects the map only through which image it picks. The map from image 2 guards
// against a map that ignores the image.
TEST(NormalDriver, FirstThreeReadsTheThirdImage) {
  temp_dir dir;
  const std::int32_t n = 8;
  const std::vector<image> images = random_images(n, 4, 2);
  write_images(dir / "four", n, images);
  write_images(dir / "third", n, {images[2]});
  write_images(dir / "second", n, {images[1]});

  run_case from_three(n, dir / "four", dir / "from_three");
  from_three.start_at(3);
  from_three.add(true);
  from_three.run();

  run_case skipping(n, dir / "four", dir / "skipping");
  skipping.add(false);
  skipping.add(false);
  skipping.add(true);
  skipping.add(false);
  skipping.run();

  run_case alone(n, dir / "third", dir / "alone");
  alone.add(true);
  alone.run();

  run_case other(n, dir / "second", dir / "other");
  other.add(true);
  other.run();

  const std::string want = read_bytes(dir / "alone");
  ASSERT_EQ(want.size(), map_header_bytes + 4u * n * n * n);
  EXPECT_EQ(read_bytes(dir / "from_three"), want);
  EXPECT_EQ(read_bytes(dir / "skipping"), want);
  EXPECT_NE(read_bytes(dir / "other"), want);
}

TEST(NormalDriver, DefocusTwoDecidesTheCtfTable) {
  temp_dir dir;
  const std::int32_t n = 8;
  write_images(dir / "stack", n, random_images(n, 1, 3));
  auto run_with = [&](const std::string& name, float d1, float d2) {
    run_case r(n, dir / "stack", dir / name);
    r.s.applyCTF = true;
    particle_record& p = r.add(true);
    p.orientation.defocus1 = d1;
    p.orientation.defocus2 = d2;
    r.run();
    return read_bytes(dir / name);
  };
  const std::string d1_only = run_with("d1_only", 2.0f, 0.0f);
  // Defocus 1.00055 with defocus2 0 passes through unchanged, and it equals the mean that (2,
  // 0.0011) produces. So the at-threshold and above-threshold runs must each match one of these
  // two files.
  const std::string mean = run_with("mean", (2.0f + 0.0011f) * 0.5f, 0.0f);
  EXPECT_NE(d1_only, mean);
  EXPECT_EQ(run_with("at_threshold", 2.0f, 0.001f), d1_only);
  EXPECT_EQ(run_with("above_threshold", 2.0f, 0.0011f), mean);
}

TEST(NormalDriver, CtfTableRebuiltOnlyWhenTheGroupChanges) {
  temp_dir dir;
  const std::int32_t n = 8;
  write_images(dir / "stack", n, random_images(n, 2, 4));
  struct group {
    std::int32_t group;
    float defocus;
  };
  // The second particle's group is compared with the first's. shared equals same_defocus, so a
  // repeated group keeps the first particle's table at defocus 2.0. two_groups differs, showing
  // that defocus 3.0 would have changed the map.
  auto run_with = [&](const std::string& name, group a, group b) {
    run_case r(n, dir / "stack", dir / name);
    r.s.applyCTF = true;
    particle_record& pa = r.add(true);
    pa.ctf_group = a.group;
    pa.orientation.defocus1 = a.defocus;
    particle_record& pb = r.add(true, 70.0f, 10.0f, -30.0f);
    pb.ctf_group = b.group;
    pb.orientation.defocus1 = b.defocus;
    r.run();
    return read_bytes(dir / name);
  };
  const std::string two_groups = run_with("two_groups", {1, 2.0f}, {2, 3.0f});
  // Same group: the second particle reuses the first one's table.
  const std::string shared = run_with("shared", {1, 2.0f}, {1, 3.0f});
  const std::string same_defocus = run_with("same_defocus", {1, 2.0f}, {2, 2.0f});
  EXPECT_NE(two_groups, shared);
  EXPECT_EQ(shared, same_defocus);
}

TEST(NormalDriver, NoSelectedParticleGivesZeros) {
  temp_dir dir;
  const std::int32_t n = 8;
  write_images(dir / "stack", n, random_images(n, 2, 5));
  // Covers both ways to have nothing to insert: two unselected records, or an empty range with
  // first 3 and last 2. Neither prints a progress record, and every voxel is 0.
  for (bool empty_range : {false, true}) {
    run_case r(n, dir / "stack", dir / "map");
    if (!empty_range) {
      r.add(false);
      r.add(false);
    } else {
      r.start_at(3);
      r.s.last = 2;
    }
    EXPECT_EQ(r.run(), "\n perform IFFT ...\n");
    const std::string bytes = read_bytes(dir / "map");
    ASSERT_EQ(bytes.size(), map_header_bytes + 4u * n * n * n);
    for (float v : map_values(bytes)) ASSERT_EQ(v, 0.0f);
  }
}

TEST(NormalDriver, HeaderIsTheStackHeaderReset) {
  temp_dir dir;
  const std::int32_t n = 8;
  write_images(dir / "stack", n, random_images(n, 1, 6));
  run_case r(n, dir / "stack", dir / "map");
  r.s.apix = 1.7f;
  r.add(true);
  r.run();
  // The expected header is the stack header passed through reset_map_header with n and apix. The
  // encoded bytes must match exactly, and nz must become n although the stack held one image.
  map_header want = stack_header(n, 1);
  reset_map_header(want, n, 1.7f);
  const map_header_bytes_t want_bytes = encode_map_header(want);
  const std::string got = read_bytes(dir / "map");
  ASSERT_GE(got.size(), map_header_bytes);
  EXPECT_EQ(std::memcmp(got.data(), want_bytes.data(), map_header_bytes), 0);
  binary_file f(dir / "map", binary_file::mode::read);
  const map_header h = read_map_header(f);
  EXPECT_EQ(h.nx, n);
  EXPECT_EQ(h.nz, n);
  EXPECT_EQ(h.mode, 2);
  EXPECT_EQ(h.cella[0], 7 * 1.7f);
}

// A constant image has only frequency 0: the map is that sample divided by
// its weight 1 + 0.01, the same at every voxel, times -1 for the CTF factor
// and (-1)^(n/2) from the centring flips around the 3D transform.
TEST(NormalDriver, ConstantImageGivesAConstantMapWithTheSignRule) {
  struct sign_case {
    std::int32_t n;
    float sign;  // c = -1 times (-1)^(n/2)
  };
  // The sign is -1 times (-1)^(n/2). For n = 8, 4 is even, giving -1; for 6 and 10 it is +1; for
  // 12 it is -1. Each voxel is expected near ±2 / 1.01 ≈ ±1.980.
  for (const sign_case& c :
       {sign_case{8, -1.0f}, sign_case{6, 1.0f}, sign_case{10, 1.0f}, sign_case{12, -1.0f}}) {
    temp_dir dir;
    write_images(dir / "stack", c.n, {image(static_cast<std::size_t>(c.n) * c.n, 2.0f)});
    run_case r(c.n, dir / "stack", dir / "map");
    r.add(true, 33.0f, 12.0f, 250.0f);
    r.run();
    const float want = c.sign * 2.0f / 1.01f;
    for (float v : map_values(read_bytes(dir / "map"))) {
      ASSERT_NEAR(v, want, 1e-4) << "n " << c.n;
    }
  }
}

TEST(NormalDriver, MapEqualsMaskNormaliseInsertDivideAndInverseTransform) {
  temp_dir dir;
  const std::int32_t n = 12;
  const std::vector<image> images = random_images(n, 3, 7);
  write_images(dir / "stack", n, images);
  run_case r(n, dir / "stack", dir / "map");
  // Non-default weight form, symmetry, mask and normalisation are used so each step of the
  // hand-made pipeline must agree with the driver's. Only records 0 and 2 are selected.
  r.s.maxFR = 4;
  r.s.wfun = 2;
  r.s.sym_letter = 'D';
  r.s.nsym = nsym_for_letter('D');
  r.s.imgmask = 4.0f;
  r.s.imgmask_on = true;
  r.s.norm = true;
  r.add(true, 10.0f, 20.0f, 30.0f);
  r.add(false);
  r.add(true, 100.0f, 170.0f, -60.0f).orientation.shift_x = 1.5f;
  r.run();

  // The same steps by hand.
  const auto cells = static_cast<std::size_t>(n) * n * n;
  std::vector<cfloat> fourier(cells, cfloat{0.0f, 0.0f});
  // Weights start at 0.01 before any insertion, so the later division adds 0.01 exactly once per
  // element.
  std::vector<float> weight(cells, 0.01f);
  std::vector<cfloat> work(static_cast<std::size_t>(n) * n);
  // CTF factors of 1, since applyCTF is left off for this run.
  std::vector<float> ctf(work.size(), 1.0f);
  sym_ops ops;
  fill_driver_sym_ops(ops, 'D');
  fft_plan_cache fft;
  // Plans are made on the same buffers the insertion and the 3D transform use.
  fft.fft2d_plan(work.data(), work.data(), n, n);
  fft.fft3d_plan(fourier.data(), fourier.data(), n, n, n);
  const fourier_grids grids{fourier.data(), weight.data(), n};
  for (int i : {0, 2}) {
    const particle_record& p = r.t.entries[static_cast<std::size_t>(i)];
    image im = images[static_cast<std::size_t>(i)];
    mask_image(im, p.orientation.shift_x, p.orientation.shift_y, mask_params_of(r.s));
    normalize_image(im, n);
    insert_particle(im, p.orientation, grids, insertion_variant::normal,
                    insertion_workspace{work, ctf, &ops, &fft}, insertion_params_of(r.s));
  }
  divide_by_weights(fourier.data(), weight.data(), static_cast<std::int64_t>(cells));
  centred_grid_to_map(fourier.data(), weight.data(), n, fft);

  const std::vector<float> got = map_values(read_bytes(dir / "map"));
  ASSERT_EQ(got.size(), cells);
  EXPECT_EQ(std::memcmp(got.data(), weight.data(), cells * sizeof(float)), 0);
}

TEST(NormalDriver, MaskAndNormalisationApplyBeforeTheInsertion) {
  temp_dir dir;
  const std::int32_t n = 16;
  image a = random_images(n, 1, 8)[0];
  // The mask radius is 2, so the +50 in pixel 0 must vanish when masked but change the map
  // unmasked. This shows the mask acts before insertion.
  image corner = a;  // differs only far outside a mask of radius 2
  corner[0] += 50.0f;
  image scaled = a;  // the same after normalisation
  // 3x + 5 should normalise to the same image. With normalisation the maps agree within 1e-4 of
  // the largest value; without it they differ by more than 10 percent.
  for (float& x : scaled) x = 3.0f * x + 5.0f;
  write_images(dir / "stack", n, {a, corner, scaled});
  auto run_one = [&](const std::string& name, std::int32_t index, bool mask, bool norm) {
    run_case r(n, dir / "stack", dir / name);
    r.s.maxFR = 6;
    r.s.imgmask = 2.0f;
    r.s.imgmask_on = mask;
    r.s.norm = norm;
    for (std::int32_t i = 0; i < 3; ++i) r.add(i == index);
    r.run();
    return map_values(read_bytes(dir / name));
  };
  EXPECT_EQ(run_one("masked_a", 0, true, false), run_one("masked_corner", 1, true, false));
  EXPECT_NE(run_one("plain_a", 0, false, false), run_one("plain_corner", 1, false, false));

  const std::vector<float> norm_a = run_one("norm_a", 0, false, true);
  const std::vector<float> norm_scaled = run_one("norm_scaled", 2, false, true);
  const std::vector<float> plain_scaled = run_one("plain_scaled", 2, false, false);
  double diff_norm = 0, diff_plain = 0, size = 0;
  for (std::size_t i = 0; i < norm_a.size(); ++i) {
    diff_norm = std::max(diff_norm, double{std::fabs(norm_a[i] - norm_scaled[i])});
    diff_plain = std::max(diff_plain, double{std::fabs(norm_a[i] - plain_scaled[i])});
    size = std::max(size, double{std::fabs(norm_a[i])});
  }
  EXPECT_LT(diff_norm, 1e-4 * size);
  EXPECT_GT(diff_plain, 0.1 * size);
}

// Each failure must leave no map and must not replace an earlier one. The final count of two
// files, the stack and the earlier map, also shows that nothing temporary is left behind.
TEST(NormalDriver, FailedRunLeavesNoOutput) {
  temp_dir dir;
  const std::int32_t n = 8;
  write_images(dir / "stack", n, random_images(n, 2, 9));
  {
    // The third image is missing from the stack.
    run_case r(n, dir / "stack", dir / "map");
    r.add(true);
    r.add(true);
    r.add(true);
    EXPECT_THROW(r.run(), error);
    EXPECT_FALSE(std::filesystem::exists(dir / "map"));
  }
  {
    // An earlier map stays as it was.
    std::ofstream(dir / "map") << "earlier map";
    run_case r(n, dir / "stack", dir / "map");
    r.start_at(2);
    r.add(false);
    r.add(true);  // image 3: past the end
    EXPECT_THROW(r.run(), error);
    EXPECT_EQ(read_bytes(dir / "map"), "earlier map");
  }
  {
    // A maxFR beyond what the grid holds, which the command line refuses,
    // stops the driver as a fault of the program, before any output.
    run_case r(n, dir / "stack", dir / "wide");
    // n / 2 is 4 for n = 8, one above the constructor's maxFR. The error text must begin with
    // "internal error: ".
    r.s.maxFR = n / 2;
    r.add(true);
    try {
      r.run();
      ADD_FAILURE() << "maxFR " << r.s.maxFR << " accepted for n " << n;
    } catch (const error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("internal error: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "wide"));
  }
  {
    run_case r(n, dir / "missing_stack", dir / "none");
    r.add(true);
    EXPECT_THROW(r.run(), error);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  }
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // the stack and the earlier map: no temporary file left behind
}

}  // namespace
}  // namespace vell
