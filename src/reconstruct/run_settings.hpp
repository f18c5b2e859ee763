// Everything one quorvex run's command line decides, owned by the run and read-only after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/map_header.hpp"
#include "shared/orientation_record.hpp"

namespace vell {

// Option values, switches and the sizes of the image stack. Only the command
// line writes them; what the later steps work out (the selection, the CTF
// tables' first-peak state) lives with the step that works it out.
struct run_settings {
  std::string img_name;    // image stack
  std::string ort_name;    // orientation file
  std::string map3d_name;  // output map (partial mode: partial volume file)

  std::int32_t box_size = 0;      // n, the image edge (nx of the stack header)
  std::int32_t pixel_count = 0;   // n*n
  std::int32_t stack_images = 0;  // nz of the stack header

  std::int32_t maxFR = 0;  // maximum Fourier radius in pixels

  float imgmask = 0;
  bool imgmask_on = false;
  bool norm = false;
  bool applyCTF = false;

  float apix = 2.392f;  // angstrom
  float vol = 300.0f;   // kV
  float Cs = 2.7f;      // mm
  float ampw = 0.07f;
  float bfactor = 0;

  std::int32_t first = 1;
  std::int32_t last = 0;
  float mincc = 0;  // 0 asks for the automatic threshold

  char sym_letter = '\0';
  std::int32_t nsym = 1;

  bool reclargimg = false;
  std::int32_t bound = 0;
  float ridgeLen = 1.0f;
  std::int32_t wfun = 1;
  float wfun_param = 0.4f;

  bool ort2 = false;
  std::string ort2_name;

  bool contrast_flip = false;
  bool firstpeak = false;
  bool firstpeak_y1 = false;

  // Threads of the insertion and the transforms (the team of a pass).
  std::int32_t threads = 1;
};

// One orientation record as the run keeps it, with what the readers derive.
struct particle_record {
  orientation_record orientation;
  std::int32_t ctf_group = 0;
  bool selected = false;
};

// Entries for the records first..last; entry p lives at index p - first
// (formed in 64 bits: first may be far below 1). The readers append the
// entries as they read them, so a table holds only records actually read.
struct particle_table {
  std::int32_t first = 1;
  std::vector<particle_record> entries;
};

}  // namespace vell
