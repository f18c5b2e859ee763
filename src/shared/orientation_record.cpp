// One line of an orientation file: its 11 fields, free-format reading and fixed-form writing.
#include "shared/orientation_record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vell {

namespace {

std::array<ff_target, 11> targets_of(orientation_record& r) {
  return {&r.particle_no, &r.theta,  &r.phi,      &r.psi,      &r.shift_x,    &r.shift_y,
          &r.cc,          &r.aux_no, &r.defocus1, &r.defocus2, &r.astig_angle};
}

// Right-aligns `text` in a field of `width`. A value that would fill its
// field or run past it is written whole after one blank, in the width it
// needs, so that it never runs into the previous value and the line still
// reads back as the same 11 values. The first field has nothing before it
// and only grows.
void put_field(std::string& line, std::string_view text, std::size_t width) {
  if (text.size() < width) {
    line.append(width - text.size(), ' ');
  } else if (!line.empty()) {
    line += ' ';
  }
  line.append(text);
}

void put_int(std::string& line, std::int32_t v, std::size_t width) {
  char buf[16];  // the longest 32-bit integer, -2147483648, has 11 characters
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  put_field(line, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), width);
}

// Four decimals, rounded to nearest (ties to even) from the float's exact
// binary value; a negative value that rounds to zero keeps its minus sign.
// Not-a-number and the infinities are spelled so that the reader takes them;
// "-Infinity" is shortened to "-Inf" where it would fill its field, which
// keeps the line in its fixed width.
void put_real(std::string& line, float v, std::size_t width) {
  if (std::isnan(v)) return put_field(line, "NaN", width);
  if (std::isinf(v)) {
    std::string_view word = v < 0 ? "-Infinity" : "Infinity";
    if (word.size() >= width) word = v < 0 ? "-Inf" : "Inf";
    return put_field(line, word, width);
  }
  char buf[64];  // the largest float has 39 integer digits: 45 characters at most
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  put_field(line, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), width);
}

}  // namespace

free_format_file::status try_read_orientation_record(free_format_file& f, orientation_record& r) {
  const auto targets = targets_of(r);
  return f.try_read_record(targets);
}

void read_orientation_record(free_format_file& f, orientation_record& r) {
  const auto targets = targets_of(r);
  f.read_record(targets);
}

std::string format_orientation_record(const orientation_record& r) {
  std::string line;
  line.reserve(98);
  put_int(line, r.particle_no, 7);
  put_real(line, r.theta, 10);
  put_real(line, r.phi, 10);
  put_real(line, r.psi, 10);
  put_real(line, r.shift_x, 9);
  put_real(line, r.shift_y, 9);
  put_real(line, r.cc, 9);
  put_int(line, r.aux_no, 7);
  put_real(line, r.defocus1, 9);
  put_real(line, r.defocus2, 9);
  put_real(line, r.astig_angle, 9);
  return line;
}

}  // namespace vell
