// Orientation records: the fixed written form and reading records back from a file.
#include "shared/orientation_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

constexpr std::array<std::size_t, 11> widths = {7, 10, 10, 10, 9, 9, 9, 7, 9, 9, 9};

// The real field at a 0-based position; positions 0 and 7 are integers.
float* real_field(orientation_record& r, std::size_t field) {
  const std::array<float*, 11> f = {nullptr,     &r.theta,    &r.phi,        &r.psi,
                                    &r.shift_x,  &r.shift_y,  &r.cc,         nullptr,
                                    &r.defocus1, &r.defocus2, &r.astig_angle};
  return f[field];
}

constexpr float inf = std::numeric_limits<float>::infinity();

struct fixed_case {
  std::size_t field;  // 0-based; 0 and 7 are the integer fields
  float real;
  std::int32_t integer;
  const char* want;  // the whole field, padding included
};

const std::vector<fixed_case> fixed_cases = {
    // Rounding from the float's exact value, not from the decimal it was
    // written as: 0.00005f lies just below 0.00005, 2.00005f just above.
    {1, 0.00005f, 0, "    0.0000"},
    {1, 0.000051f, 0, "    0.0001"},
    {1, 0.00015f, 0, "    0.0002"},
    {1, 1.00005f, 0, "    1.0000"},
    {1, 2.00005f, 0, "    2.0001"},
    {1, 123.45678f, 0, "  123.4568"},
    {1, 999.99995f, 0, "  999.9999"},  // the float is 999.99993896...
    // exact ties go to the even last digit
    {4, 0.03125f, 0, "   0.0312"},
    {4, 0.09375f, 0, "   0.0938"},
    {4, -0.03125f, 0, "  -0.0312"},
    {9, 1.03125f, 0, "   1.0312"},
    // negative values that round to zero keep their sign
    {5, -0.00001f, 0, "  -0.0000"},
    {5, -0.00005f, 0, "  -0.0000"},
    {5, -0.00006f, 0, "  -0.0001"},
    {5, -0.0f, 0, "  -0.0000"},
    {6, 0.0f, 0, "   0.0000"},
    // values that exactly fill their field, and values too wide for it, are
    // written whole after one blank; the first field has nothing to keep apart
    {4, -100.0f, 0, " -100.0000"},
    {4, 9999.9999f, 0, " 10000.0000"},  // the float is 10000
    {4, -1000.0f, 0, " -1000.0000"},
    {2, -1000.0f, 0, " -1000.0000"},
    {3, 99999.99f, 0, " 99999.9922"},
    {3, -10000.0f, 0, " -10000.0000"},
    {10, -135.0f, 0, " -135.0000"},
    {10, 3.0e38f, 0, " 300000000549775575777803994281145270272.0000"},
    {0, 0, 9999999, "9999999"},
    {0, 0, -999999, "-999999"},
    {0, 0, 10000000, "10000000"},
    {0, 0, -1000000, "-1000000"},
    {7, 0, 0, "      0"},
    {7, 0, 999999, " 999999"},
    {7, 0, 1234567, " 1234567"},
    {7, 0, std::numeric_limits<std::int32_t>::min(), " -2147483648"},
    // not-a-number and the infinities, spelled for the reader and never
    // filling a field, so that they stay apart from the previous value
    {6, std::numeric_limits<float>::quiet_NaN(), 0, "      NaN"},
    {1, inf, 0, "  Infinity"},
    {2, -inf, 0, " -Infinity"},
    {4, inf, 0, " Infinity"},
    {8, -inf, 0, "     -Inf"},
};

TEST(OrientationRecord, FixedFormFields) {
  for (const fixed_case& c : fixed_cases) {
    SCOPED_TRACE("field " + std::to_string(c.field + 1) + ", expecting \"" + c.want + "\"");
    orientation_record r;
    if (c.field == 0) {
      r.particle_no = c.integer;
    } else if (c.field == 7) {
      r.aux_no = c.integer;
    } else {
      *real_field(r, c.field) = c.real;
    }
    // Every other field holds its zero, right-aligned in its width.
    std::string want;
    for (std::size_t f = 0; f < 11; ++f) {
      const std::string zero = (f == 0 || f == 7) ? "0" : "0.0000";
      want += f == c.field ? std::string(c.want) : std::string(widths[f] - zero.size(), ' ') + zero;
    }
    const std::string line = format_orientation_record(r);
    EXPECT_EQ(line, want);
    // A value that fits leaves the line at its fixed length.
    if (std::string_view(c.want).size() <= widths[c.field]) {
      EXPECT_EQ(line.size(), 98u);
    }
  }
}

TEST(OrientationRecord, WholeLine) {
  const orientation_record r{12,      45.5f, -120.25f, 300.125f, 1.5f, -2.75f,
                             0.8123f, 3,     1.2345f,  1.3f,     45.0f};
  EXPECT_EQ(format_orientation_record(r),
            "     12   45.5000 -120.2500  300.1250   1.5000  -2.7500   0.8123      3   1.2345"
            "   1.3000  45.0000");
}

bool same_bits_or_nan(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

void expect_same(const orientation_record& got, const orientation_record& want) {
  EXPECT_EQ(got.particle_no, want.particle_no);
  EXPECT_EQ(got.aux_no, want.aux_no);
  for (std::size_t f : {1, 2, 3, 4, 5, 6, 8, 9, 10}) {
    orientation_record g = got, w = want;
    EXPECT_TRUE(same_bits_or_nan(*real_field(g, f), *real_field(w, f)))
        << "field " << f + 1 << ": got " << *real_field(g, f) << " want " << *real_field(w, f);
  }
}

// Values with at most four decimals and magnitudes below 1000 come back as
// the very same floats; so do the special values.
TEST(OrientationRecord, WrittenLinesReadBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<orientation_record> records = {
      {1, 12.3456f, -179.9999f, 359.5f, 0.25f, -31.0625f, 0.4567f, 1, 1.2345f, 1.3456f, 12.5f},
      {2, 0.0f, -0.0f, 90.0f, -99.9999f, 99.9999f, -0.0001f, -77, 2.0f, 0.0f, -45.0f},
      {9999999, 999.9999f, -999.9999f, 0.0001f, 0.0f, 0.0f, 1.0f, 999999, 9.9999f, 0.001f, 0.0f},
      {-999999, nan, inf, -inf, nan, -inf, inf, 0, nan, inf, -inf},
  };
  test::scratch_file file;
  std::string text;
  for (const auto& r : records) {
    const std::string line = format_orientation_record(r);
    EXPECT_EQ(line.size(), 98u);
    text += line + "\n";
  }
  file.write(text);

  free_format_file f(file.path());
  for (const auto& want : records) {
    SCOPED_TRACE("particle " + std::to_string(want.particle_no));
    orientation_record got;
    read_orientation_record(f, got);
    expect_same(got, want);
  }
  orientation_record extra;
  EXPECT_EQ(try_read_orientation_record(f, extra), free_format_file::status::end_of_file);
}

TEST(OrientationRecord, TenValuesThenElevenShiftEveryRecord) {
  test::scratch_file file;
  file.write(
      "1 10 20 30 0.5 0.5 0.9 1 1.5 1.6\n"
      "45 11 21 31 0.5 0.5 0.8 2 1.5 1.6 46\n"
      "3 12 22 32 0.5 0.5 0.7 3 1.5 1.6 47\n");
  free_format_file f(file.path());
  orientation_record r;
  ASSERT_EQ(try_read_orientation_record(f, r), free_format_file::status::ok);
  EXPECT_EQ(r.particle_no, 1);
  EXPECT_EQ(r.defocus2, 1.6f);
  EXPECT_EQ(r.astig_angle, 45.0f);  // the first value of line 2
  EXPECT_EQ(f.line_number(), 2);

  ASSERT_EQ(try_read_orientation_record(f, r), free_format_file::status::ok);
  EXPECT_EQ(r.particle_no, 3);  // line 2's remaining values were dropped
  EXPECT_EQ(r.theta, 12.0f);
  EXPECT_EQ(r.astig_angle, 47.0f);

  const orientation_record before = r;
  EXPECT_EQ(try_read_orientation_record(f, r), free_format_file::status::end_of_file);
  expect_same(r, before);
}

TEST(OrientationRecord, TwelfthValueIgnored) {
  test::scratch_file file;
  file.write(
      "1 10 20 30 1 2 0.9 5 1.5 1.6 7 999\n"
      "2,11,21,31,1,2,0.8,6,1.5,1.6,8,999\n");
  free_format_file f(file.path());
  orientation_record r;
  read_orientation_record(f, r);
  EXPECT_EQ(r.aux_no, 5);
  EXPECT_EQ(r.astig_angle, 7.0f);
  read_orientation_record(f, r);
  EXPECT_EQ(r.particle_no, 2);
  EXPECT_EQ(r.astig_angle, 8.0f);
}

// Values that fill their field or are too wide for it: the line grows, and
// every value reads back, the record split over two lines included.
TEST(OrientationRecord, FullAndWideFieldsReadBack) {
  const std::vector<orientation_record> records = {
      {12345678, 10.0f, 20.0f, 30.0f, -100.5f, 0.0f, 0.5f, 1234567, 1.0f, 1.0f, -135.0f},
      {2, -1000.0f, 20.0f, -99999.5f, -100.0f, 5000.25f, -999.5f, -999999, 1.0f, 1.0f, 0.0f},
      {std::numeric_limits<std::int32_t>::min(), 1.0e10f, 20.0f, 30.0f, 0.0f, 0.0f, 0.5f,
       std::numeric_limits<std::int32_t>::max(), -1000.0f, 12345.5f, 1.0f},
  };
  test::scratch_file file;
  std::string text;
  for (const auto& r : records) {
    const std::string line = format_orientation_record(r);
    EXPECT_GT(line.size(), 98u) << line;
    text += line + "\n";
  }
  EXPECT_NE(text.find("30.0000 -100.5000"), std::string::npos);
  EXPECT_NE(text.find(" 1234567"), std::string::npos);
  EXPECT_NE(text.find(" -135.0000\n"), std::string::npos);
  file.write(text);

  free_format_file f(file.path());
  for (const auto& want : records) {
    SCOPED_TRACE("particle " + std::to_string(want.particle_no));
    orientation_record got;
    read_orientation_record(f, got);
    expect_same(got, want);
  }
  orientation_record extra;
  EXPECT_EQ(try_read_orientation_record(f, extra), free_format_file::status::end_of_file);
}

}  // namespace
}  // namespace vell
