// Contrast transfer function tables of the microscope for one defocus.
#pragma once

#include <cstdint>
#include <span>

#include "reconstruct/run_settings.hpp"

namespace vell {

// Relativistic electron wavelength in angstrom for an accelerating voltage in kV.
float electron_wavelength(float kv);

// Fills the n x n table (n = box_size, x varying first) with the CTF for
// `defocus` (micrometres): the value of frequency (x, y) sits at element
// (x + n/2) + n (y + n/2), for x and y from -(n/2) to n - 1 - n/2. With
// `firstpeak` on, the square inside the first extremum is replaced (ramp, or
// -1 with `firstpeak_y1`) and first_peak_radius / first_peak_value are
// updated; with `contrast_flip` on, the finished table is negated.
void make_ctf_table(std::span<float> table, float defocus, run_settings& s);

// The CTF values alone for every element, without the first-peak step;
// `contrast_flip` stores them with the opposite sign.
void ctf_table_plain(std::span<float> table, float defocus, const run_settings& s);

// Value for the centred frequency (x, y): the first-peak ramp of the run's
// current first_peak_radius and first_peak_value when the frequency lies
// closer to 0 than that radius, else the CTF; negated with `contrast_flip`.
float ctf_at_pixel(std::int32_t x, std::int32_t y, float defocus, const run_settings& s);

}  // namespace vell
