// One line of an orientation file: its 11 fields, free-format reading and fixed-form writing.
#pragma once

#include <cstdint>
#include <string>

#include "shared/free_format.hpp"

namespace vell {

struct orientation_record {
  std::int32_t particle_no = 0;
  float theta = 0;  // degrees
  float phi = 0;
  float psi = 0;
  float shift_x = 0;  // pixels
  float shift_y = 0;
  float cc = 0;
  std::int32_t aux_no = 0;
  float defocus1 = 0;  // micrometres
  float defocus2 = 0;
  float astig_angle = 0;
};

// Reads the next record's 11 values into r (fields not reached keep their values).
free_format_file::status try_read_orientation_record(free_format_file& f, orientation_record& r);
void read_orientation_record(free_format_file& f, orientation_record& r);

// The fixed form: widths 7,10,10,10,9,9,9,7,9,9,9, integers in fields 1 and
// 8, 4 decimals elsewhere; no line end. A line whose values fit has 98
// characters. A value that fills or overflows its field (after the first) is
// written whole after one blank, so the line grows but reads back as the
// same 11 values.
std::string format_orientation_record(const orientation_record& r);

}  // namespace vell
