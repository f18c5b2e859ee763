// Contrast transfer function tables of the microscope for one defocus.
#pragma once

#include <cstdint>
#include <span>

namespace vell {

// The microscope and the table's options: edge n, pixel size apix
// (angstrom), voltage vol (kV), spherical aberration Cs (mm), amplitude
// weight ampw, B-factor bfactor; firstpeak replaces the square inside the
// first extremum (by -1 with firstpeak_y1), contrast_flip negates the table.
struct ctf_params {
  std::int32_t n = 0;
  float apix = 0;
  float vol = 0;
  float Cs = 0;
  float ampw = 0;
  float bfactor = 0;
  bool firstpeak = false;
  bool firstpeak_y1 = false;
  bool contrast_flip = false;
};

// What one first-peak step leaves for the next: the radius of the first
// extremum it found (0 when it found none) and the table's value there.
struct first_peak_state {
  std::int32_t first_peak_radius = 0;
  float first_peak_value = 0;
};

// Relativistic electron wavelength in angstrom for an accelerating voltage in kV.
float electron_wavelength(float kv);

// Fills the n x n table (x varying first) with the CTF for `defocus`
// (micrometres): the value of frequency (x, y) sits at element
// (x + n/2) + n (y + n/2), for x and y from -(n/2) to n - 1 - n/2. With
// `firstpeak` on, the square inside the first extremum is replaced (ramp, or
// -1 with `firstpeak_y1`) and `peak` is updated; with `contrast_flip` on, the
// finished table is negated.
void make_ctf_table(std::span<float> table, float defocus, const ctf_params& p,
                    first_peak_state& peak);

// The CTF values alone for every element, without the first-peak step;
// `contrast_flip` stores them with the opposite sign.
void ctf_table_plain(std::span<float> table, float defocus, const ctf_params& p);

// Value for the centred frequency (x, y): the first-peak ramp of `peak` when
// the frequency lies closer to 0 than its radius, else the CTF; negated with
// `contrast_flip`.
float ctf_at_pixel(std::int32_t x, std::int32_t y, float defocus, const ctf_params& p,
                   const first_peak_state& peak);

}  // namespace vell
