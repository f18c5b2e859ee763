// Contrast transfer function tables of the microscope for one defocus.
#include "reconstruct/ctf_table.hpp"

#include <cmath>
#include <cstddef>

#include "shared/error.hpp"

namespace vell {

namespace {

// The per-table factors, everything in single precision.
struct ctf_factors {
  float c2;       // 0.5 lambda defocus, defocus in angstrom
  float c4;       // 0.25 lambda^3 Cs, Cs in angstrom
  float q;        // 0.25 B
  float s_amp;    // sqrt(1 - A^2)
  float a_amp;    // A
  float divisor;  // n apix: pixels to 1/angstrom
};

ctf_factors make_factors(float defocus, const ctf_params& p) {
  const float lambda = electron_wavelength(p.vol);
  ctf_factors f{};
  f.c2 = 0.5f * lambda * (10000.0f * defocus);
  f.c4 = 0.25f * (lambda * lambda * lambda) * (10000000.0f * p.Cs);
  f.q = 0.25f * p.bfactor;
  f.a_amp = p.ampw;
  f.s_amp = std::sqrt(1.0f - p.ampw * p.ampw);
  f.divisor = static_cast<float>(p.n) * p.apix;
  return f;
}

// The CTF of the centred frequency (x, y) in pixels.
float ctf_value(std::int32_t x, std::int32_t y, const ctf_factors& f) {
  const float sf = std::sqrt(static_cast<float>(x * x + y * y)) / f.divisor;
  const float s2 = sf * sf;
  const float chi = 6.2831855f * (f.c2 * s2 - f.c4 * (s2 * s2));
  const float envelope = std::exp(-f.q * s2);
  return -(f.s_amp * std::sin(chi) + f.a_amp * std::cos(chi)) * envelope;
}

// The first-peak ramp at radius r for peak radius a and peak value p: 0.5677 p
// at r = 0, p at r = a.
float ramp_value(float r, std::int32_t a, float p) {
  const float af = static_cast<float>(a);
  return (std::exp((af - r) * 2.0f / (-af)) * 0.5f + 0.5f) * p;
}

std::size_t index_of(std::int32_t x, std::int32_t y, std::int32_t n) {
  const std::int32_t h = n / 2;
  return static_cast<std::size_t>(x + h) + static_cast<std::size_t>(n) * (y + h);
}

void check_table(std::span<float> table, std::int32_t n) {
  if (n < 1 || table.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
    fail_internal("CTF table", "the table holds fewer than n x n values for n = ", n);
  }
}

void fill_plain(std::span<float> table, const ctf_factors& f, std::int32_t n, float sign) {
  const std::int32_t lo = -(n / 2);
  const std::int32_t hi = n - 1 - n / 2;
  float* out = table.data();
  for (std::int32_t y = lo; y <= hi; ++y) {
    for (std::int32_t x = lo; x <= hi; ++x) *out++ = sign * ctf_value(x, y, f);
  }
}

}  // namespace

float electron_wavelength(float kv) {
  return 0.387818f / std::sqrt(kv * (9.78459e-4f * kv + 1.0f));
}

void make_ctf_table(std::span<float> table, float defocus, const ctf_params& p,
                    first_peak_state& peak) {
  const std::int32_t n = p.n;
  check_table(table, n);
  const ctf_factors f = make_factors(defocus, p);
  fill_plain(table, f, n, 1.0f);

  if (p.firstpeak) {
    const std::int32_t g = n / 2;
    // Walk out along +x at y = 0 until the values stop falling.
    std::int32_t radius = 0;
    for (std::int32_t m = 1; m < g; ++m) {
      if (table[index_of(m, 0, n)] >= table[index_of(m - 1, 0, n)]) {
        radius = m;
        break;
      }
    }
    if (g >= 1) {
      peak.first_peak_value = table[index_of(radius > 0 ? radius : g - 1, 0, n)];
    }
    // A walk that finds no turn leaves this table without replacement: a
    // radius of an earlier table must not be paired with this table's value.
    peak.first_peak_radius = radius;

    const std::int32_t a = radius;
    const float value = peak.first_peak_value;
    for (std::int32_t y = -a; y < a; ++y) {
      for (std::int32_t x = -a; x < a; ++x) {
        const float r = std::sqrt(static_cast<float>(x * x + y * y));
        table[index_of(x, y, n)] = p.firstpeak_y1 ? -1.0f : ramp_value(r, a, value);
      }
    }
  }

  if (p.contrast_flip) {
    const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < total; ++i) table[i] = -table[i];
  }
}

void ctf_table_plain(std::span<float> table, float defocus, const ctf_params& p) {
  const std::int32_t n = p.n;
  check_table(table, n);
  fill_plain(table, make_factors(defocus, p), n, p.contrast_flip ? -1.0f : 1.0f);
}

float ctf_at_pixel(std::int32_t x, std::int32_t y, float defocus, const ctf_params& p,
                   const first_peak_state& peak) {
  const float r = std::sqrt(static_cast<float>(x * x + y * y));
  const float value = r < static_cast<float>(peak.first_peak_radius)
                          ? ramp_value(r, peak.first_peak_radius, peak.first_peak_value)
                          : ctf_value(x, y, make_factors(defocus, p));
  return p.contrast_flip ? -value : value;
}

}  // namespace vell
