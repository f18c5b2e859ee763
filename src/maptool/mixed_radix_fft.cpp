// Singleton's mixed-radix transform: one pass per factor over groups of lines, then the reordering.
#include "maptool/mixed_radix_fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shared/pool_shares.hpp"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace vell {

namespace {

// Lines are transformed a group at a time in a work area on the stack: the
// group's values are copied in with the line index running fastest, so every
// kernel loop runs over many lines at once with unit stride (the compiler
// vectorises it), and all passes of a group stay in cache. Lines longer than
// the area are transformed one at a time where they lie.
constexpr std::int64_t area_values = 32768;
constexpr std::int64_t max_width = 64;               // lines per group
constexpr std::int64_t max_odd = fft_largest_prime;  // largest factor with its own tables
constexpr int max_pairs = (max_odd - 1) / 2;
constexpr std::int64_t max_middle = fft_largest_middle;  // largest product of square-free factors

// The algorithm's constants, as 32-bit values; a negative isn negates the sines and 2 pi.
constexpr float two_pi = 6.2831855f;
constexpr float sin72 = 0.95105654f;
constexpr float cos72 = 0.309017f;
constexpr float sin120 = 0.8660254f;

// `width` lines of one group: value k of line i at re[k*step + i], im[k*step + i].
struct line_group {
  float* re;
  float* im;
  std::int64_t step;
  std::int64_t width;
};

struct work_area {
  alignas(64) float re[area_values];
  alignas(64) float im[area_values];
  // Sums and differences of the symmetric pairs of an odd factor, per line.
  alignas(64) float sum_re[max_pairs][max_width];
  alignas(64) float sum_im[max_pairs][max_width];
  alignas(64) float dif_re[max_pairs][max_width];
  alignas(64) float dif_im[max_pairs][max_width];
  alignas(64) float acc[4][max_width];
  // One row of values in transit while the square-free part is reordered.
  alignas(64) float move_re[max_width];
  alignas(64) float move_im[max_width];
  // cos and sin of 2 pi k/f for the odd factor f they were last built for.
  float cos_f[max_odd];
  float sin_f[max_odd];
  std::int64_t table_factor = 0;
};

// Powers of e^(i theta) by the recurrence c' = c - (cd c + sd s),
// s' = s + (sd c - cd s), each pair pulled back onto the unit circle by
// 2 - (c'^2 + s'^2). Kept in double: the twiddles are rounded once, at use.
struct rotation_walk {
  double cd;
  double sd;
  double c = 1.0;
  double s = 0.0;
  explicit rotation_walk(double theta) {
    const double h = std::sin(0.5 * theta);
    cd = 2.0 * h * h;
    sd = std::sin(theta);
  }
  void advance() {
    const double c1 = c - (cd * c + sd * s);
    const double s1 = s + (sd * c - cd * s);
    const double r = 2.0 - (c1 * c1 + s1 * s1);
    c = c1 * r;
    s = s1 * r;
  }
};

// (re, im) *= (c, s) for every line of one row.
inline void rotate_row(float* __restrict re, float* __restrict im, std::int64_t w, float c,
                       float s) {
  for (std::int64_t i = 0; i < w; ++i) {
    const float r = re[i];
    const float m = im[i];
    re[i] = r * c - m * s;
    im[i] = r * s + m * c;
  }
}

// ---- the loop every pass shares -----------------------------------------------

// The pass for factor f of the current length len: within each run of len
// rows, the f rows span = len/f apart at each position j < span make one
// butterfly, whose outputs are then rotated by powers of e^(i theta j).
// at_position(j, walk), called once per position with the walk at
// e^(i theta j), returns the position's butterfly: butterfly(re, im, d) with
// re, im at the first of its rows and d the distance between them.
//
// The butterflies themselves are kept out of line: each one's vector loop is
// then compiled on its own, and its register use no longer shifts with
// whatever else ends up inlined around the passes (a few per cent of the 3D
// transform's time either way).
template <class AtPosition>
void factor_pass(const line_group& g, std::int64_t n, std::int64_t len, std::int64_t f,
                 double theta, AtPosition&& at_position) {
  const std::int64_t span = len / f;
  const std::int64_t d = span * g.step;
  rotation_walk w(theta);
  for (std::int64_t j = 0; j < span; ++j, w.advance()) {
    const auto butterfly = at_position(j, w);
    for (std::int64_t b = j; b < n; b += len) butterfly(g.re + b * g.step, g.im + b * g.step, d);
  }
}

// ---- radix 2 ----------------------------------------------------------------

template <bool rotated>
[[gnu::noinline]] void butterfly2(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                  float* __restrict i1, std::int64_t w, float c, float s) {
  for (std::int64_t i = 0; i < w; ++i) {
    const float ar = r0[i], ai = i0[i], br = r1[i], bi = i1[i];
    r0[i] = ar + br;
    i0[i] = ai + bi;
    const float dr = ar - br, di = ai - bi;
    if (rotated) {
      r1[i] = dr * c - di * s;
      i1[i] = dr * s + di * c;
    } else {
      r1[i] = dr;
      i1[i] = di;
    }
  }
}

void radix2_pass(const line_group& g, std::int64_t n, std::int64_t len, double theta) {
  factor_pass(g, n, len, 2, theta, [&g](std::int64_t j, const rotation_walk& w) {
    const float c = static_cast<float>(w.c), s = static_cast<float>(w.s);
    return [&g, j, c, s](float* r, float* m, std::int64_t d) {
      // Where the rotation factor is exactly 1 the multiplications are skipped.
      if (j == 0) {
        butterfly2<false>(r, m, r + d, m + d, g.width, c, s);
      } else {
        butterfly2<true>(r, m, r + d, m + d, g.width, c, s);
      }
    };
  });
}

// ---- radix 4 ----------------------------------------------------------------

struct rot3 {
  float c1, s1, c2, s2, c3, s3;
};

// y_q = sum_p x_p (sigma i)^(pq); y1..y3 then rotated by e^(i phi), e^(2 i phi), e^(3 i phi).
template <int sigma, bool rotated>
[[gnu::noinline]] void butterfly4(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                  float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                  float* __restrict r3, float* __restrict i3, std::int64_t w,
                                  rot3 t) {
  for (std::int64_t i = 0; i < w; ++i) {
    const float a0r = r0[i] + r2[i], a0i = i0[i] + i2[i];
    const float a1r = r0[i] - r2[i], a1i = i0[i] - i2[i];
    const float a2r = r1[i] + r3[i], a2i = i1[i] + i3[i];
    const float a3r = r1[i] - r3[i], a3i = i1[i] - i3[i];
    // sigma i (a3r + i a3i) = (-sigma a3i, sigma a3r)
    const float y1r = sigma > 0 ? a1r - a3i : a1r + a3i;
    const float y1i = sigma > 0 ? a1i + a3r : a1i - a3r;
    const float y3r = sigma > 0 ? a1r + a3i : a1r - a3i;
    const float y3i = sigma > 0 ? a1i - a3r : a1i + a3r;
    const float y2r = a0r - a2r, y2i = a0i - a2i;
    r0[i] = a0r + a2r;
    i0[i] = a0i + a2i;
    if (rotated) {
      r1[i] = y1r * t.c1 - y1i * t.s1;
      i1[i] = y1r * t.s1 + y1i * t.c1;
      r2[i] = y2r * t.c2 - y2i * t.s2;
      i2[i] = y2r * t.s2 + y2i * t.c2;
      r3[i] = y3r * t.c3 - y3i * t.s3;
      i3[i] = y3r * t.s3 + y3i * t.c3;
    } else {
      r1[i] = y1r;
      i1[i] = y1i;
      r2[i] = y2r;
      i2[i] = y2i;
      r3[i] = y3r;
      i3[i] = y3i;
    }
  }
}

template <int sigma>
void radix4_pass(const line_group& g, std::int64_t n, std::int64_t len, double theta) {
  factor_pass(g, n, len, 4, theta, [&g](std::int64_t j, const rotation_walk& w) {
    const double c2 = w.c * w.c - w.s * w.s, s2 = 2.0 * w.c * w.s;
    const double c3 = c2 * w.c - s2 * w.s, s3 = c2 * w.s + s2 * w.c;
    const rot3 t{static_cast<float>(w.c), static_cast<float>(w.s), static_cast<float>(c2),
                 static_cast<float>(s2),  static_cast<float>(c3),  static_cast<float>(s3)};
    return [&g, j, t](float* r, float* m, std::int64_t d) {
      // Where the rotation factor is exactly 1 the multiplications are skipped.
      if (j == 0) {
        butterfly4<sigma, false>(r, m, r + d, m + d, r + 2 * d, m + 2 * d, r + 3 * d, m + 3 * d,
                                 g.width, t);
      } else {
        butterfly4<sigma, true>(r, m, r + d, m + d, r + 2 * d, m + 2 * d, r + 3 * d, m + 3 * d,
                                g.width, t);
      }
    };
  });
}

// ---- odd factors: the butterfly, then the rotation of rows 1..f-1 -----------

// The rotation factors e^(i r theta j), r = 1..f-1, of position j of an odd
// factor's pass, as successive products of e^(i theta j).
struct odd_rotations {
  float c[max_odd];
  float s[max_odd];
};

void powers(const rotation_walk& w, std::int64_t f, odd_rotations& t) {
  double c = w.c, s = w.s;
  for (std::int64_t r = 1; r < f; ++r) {
    t.c[r] = static_cast<float>(c);
    t.s[r] = static_cast<float>(s);
    const double cn = c * w.c - s * w.s;
    s = c * w.s + s * w.c;
    c = cn;
  }
}

// butterfly(re, im, d) transforms the f rows d apart from re, im; at every
// position but the first, rows 1..f-1 are then rotated.
template <class Butterfly>
void odd_factor_pass(const line_group& g, std::int64_t n, std::int64_t len, std::int64_t f,
                     double theta, Butterfly&& butterfly) {
  odd_rotations t;
  factor_pass(g, n, len, f, theta, [&g, f, &t, &butterfly](std::int64_t j, const rotation_walk& w) {
    if (j > 0) powers(w, f, t);
    return [&g, f, &t, &butterfly, j](float* r, float* m, std::int64_t d) {
      butterfly(r, m, d);
      if (j > 0) {
        for (std::int64_t q = 1; q < f; ++q) {
          rotate_row(r + q * d, m + q * d, g.width, t.c[q], t.s[q]);
        }
      }
    };
  });
}

// ---- radix 3 ----------------------------------------------------------------

[[gnu::noinline]] void butterfly3(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                  float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                  std::int64_t w, float s120) {
  for (std::int64_t i = 0; i < w; ++i) {
    const float pr = r1[i] + r2[i], pi = i1[i] + i2[i];
    const float ar = r0[i] - 0.5f * pr, ai = i0[i] - 0.5f * pi;
    const float br = s120 * (r1[i] - r2[i]), bi = s120 * (i1[i] - i2[i]);
    r0[i] = r0[i] + pr;
    i0[i] = i0[i] + pi;
    r1[i] = ar - bi;
    i1[i] = ai + br;
    r2[i] = ar + bi;
    i2[i] = ai - br;
  }
}

void radix3_pass(const line_group& g, std::int64_t n, std::int64_t len, double theta, int sign) {
  const float s120 = sign * sin120;
  odd_factor_pass(g, n, len, 3, theta, [&g, s120](float* r, float* m, std::int64_t d) {
    butterfly3(r, m, r + d, m + d, r + 2 * d, m + 2 * d, g.width, s120);
  });
}

// ---- radix 5 ----------------------------------------------------------------

struct five_constants {
  float c72, s72, c144, s144;
};

[[gnu::noinline]] void butterfly5(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                  float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                  float* __restrict r3, float* __restrict i3, float* __restrict r4,
                                  float* __restrict i4, std::int64_t w, five_constants k) {
  for (std::int64_t i = 0; i < w; ++i) {
    const float p1r = r1[i] + r4[i], p1i = i1[i] + i4[i];
    const float m1r = r1[i] - r4[i], m1i = i1[i] - i4[i];
    const float p2r = r2[i] + r3[i], p2i = i2[i] + i3[i];
    const float m2r = r2[i] - r3[i], m2i = i2[i] - i3[i];
    const float x0r = r0[i], x0i = i0[i];
    const float a1r = x0r + k.c72 * p1r + k.c144 * p2r;
    const float a1i = x0i + k.c72 * p1i + k.c144 * p2i;
    const float a2r = x0r + k.c144 * p1r + k.c72 * p2r;
    const float a2i = x0i + k.c144 * p1i + k.c72 * p2i;
    const float b1r = k.s72 * m1r + k.s144 * m2r;
    const float b1i = k.s72 * m1i + k.s144 * m2i;
    const float b2r = k.s144 * m1r - k.s72 * m2r;
    const float b2i = k.s144 * m1i - k.s72 * m2i;
    r0[i] = x0r + p1r + p2r;
    i0[i] = x0i + p1i + p2i;
    r1[i] = a1r - b1i;
    i1[i] = a1i + b1r;
    r4[i] = a1r + b1i;
    i4[i] = a1i - b1r;
    r2[i] = a2r - b2i;
    i2[i] = a2i + b2r;
    r3[i] = a2r + b2i;
    i3[i] = a2i - b2r;
  }
}

void radix5_pass(const line_group& g, std::int64_t n, std::int64_t len, double theta, int sign) {
  const five_constants k{cos72, sign * sin72, cos72 * cos72 - sin72 * sin72,
                         sign * (2.0f * cos72 * sin72)};
  odd_factor_pass(g, n, len, 5, theta, [&g, k](float* r, float* m, std::int64_t d) {
    butterfly5(r, m, r + d, m + d, r + 2 * d, m + 2 * d, r + 3 * d, m + 3 * d, r + 4 * d, m + 4 * d,
               g.width, k);
  });
}

// ---- any other odd factor, up to 23 -----------------------------------------

// cos and sin of 2 pi k/f (sine with the sign of isn), k = 0..f-1, from one
// cosine and one sine and repeated rotation; kept while the factor repeats.
void build_odd_tables(std::int64_t f, int sign, work_area& w) {
  if (w.table_factor == f) return;
  const double theta = sign * static_cast<double>(two_pi) / static_cast<double>(f);
  const double c1 = std::cos(theta), s1 = std::sin(theta);
  double c = 1.0, s = 0.0;
  w.cos_f[0] = 1.0f;
  w.sin_f[0] = 0.0f;
  for (std::int64_t k = 1; k <= f / 2; ++k) {
    const double cn = c * c1 - s * s1;
    s = c * s1 + s * c1;
    c = cn;
    w.cos_f[k] = static_cast<float>(c);
    w.sin_f[k] = static_cast<float>(s);
    w.cos_f[f - k] = static_cast<float>(c);
    w.sin_f[f - k] = static_cast<float>(-s);
  }
  w.table_factor = f;
}

// One f-point transform per line of f rows `d` apart: the symmetric pairs are
// summed and differenced, then each output pair k, f-k is formed from them.
void odd_butterfly(float* re, float* im, std::int64_t d, std::int64_t f, std::int64_t width,
                   work_area& w) {
  const std::int64_t h = f / 2;
  for (std::int64_t p = 1; p <= h; ++p) {
    const float* __restrict ar = re + p * d;
    const float* __restrict ai = im + p * d;
    const float* __restrict br = re + (f - p) * d;
    const float* __restrict bi = im + (f - p) * d;
    float* __restrict sr = w.sum_re[p - 1];
    float* __restrict si = w.sum_im[p - 1];
    float* __restrict dr = w.dif_re[p - 1];
    float* __restrict di = w.dif_im[p - 1];
    for (std::int64_t i = 0; i < width; ++i) {
      sr[i] = ar[i] + br[i];
      si[i] = ai[i] + bi[i];
      dr[i] = ar[i] - br[i];
      di[i] = ai[i] - bi[i];
    }
  }
  for (std::int64_t k = 1; k <= h; ++k) {
    float* __restrict cr = w.acc[0];
    float* __restrict ci = w.acc[1];
    float* __restrict sr = w.acc[2];
    float* __restrict si = w.acc[3];
    const float* __restrict x0r = re;
    const float* __restrict x0i = im;
    for (std::int64_t i = 0; i < width; ++i) {
      cr[i] = x0r[i];
      ci[i] = x0i[i];
      sr[i] = 0.0f;
      si[i] = 0.0f;
    }
    for (std::int64_t p = 1; p <= h; ++p) {
      const std::int64_t t = (p * k) % f;
      const float c = w.cos_f[t], s = w.sin_f[t];
      const float* __restrict pr = w.sum_re[p - 1];
      const float* __restrict pi = w.sum_im[p - 1];
      const float* __restrict mr = w.dif_re[p - 1];
      const float* __restrict mi = w.dif_im[p - 1];
      for (std::int64_t i = 0; i < width; ++i) {
        cr[i] += c * pr[i];
        ci[i] += c * pi[i];
        sr[i] += s * mr[i];
        si[i] += s * mi[i];
      }
    }
    float* __restrict ykr = re + k * d;
    float* __restrict yki = im + k * d;
    float* __restrict ylr = re + (f - k) * d;
    float* __restrict yli = im + (f - k) * d;
    for (std::int64_t i = 0; i < width; ++i) {
      ykr[i] = cr[i] - si[i];
      yki[i] = ci[i] + sr[i];
      ylr[i] = cr[i] + si[i];
      yli[i] = ci[i] - sr[i];
    }
  }
  float* __restrict y0r = re;
  float* __restrict y0i = im;
  for (std::int64_t p = 0; p < h; ++p) {
    const float* __restrict pr = w.sum_re[p];
    const float* __restrict pi = w.sum_im[p];
    for (std::int64_t i = 0; i < width; ++i) {
      y0r[i] += pr[i];
      y0i[i] += pi[i];
    }
  }
}

void odd_pass(const line_group& g, std::int64_t n, std::int64_t len, std::int64_t f, double theta,
              int sign, work_area& w) {
  build_odd_tables(f, sign, w);
  odd_factor_pass(g, n, len, f, theta, [&g, f, &w](float* r, float* m, std::int64_t d) {
    odd_butterfly(r, m, d, f, g.width, w);
  });
}

// ---- reordering -------------------------------------------------------------

// Counts through the digits [first, last) of a mixed-radix number whose
// digit i runs up to factor[i], the last digit fastest, and keeps `target`,
// the sum of each digit times its place.
struct digit_counter {
  const fft_factor_list& fl;
  int first, last;
  const std::int64_t* place;
  std::int64_t digit[fft_factor_list::capacity] = {};
  std::int64_t target = 0;
  void advance() {
    for (int i = last - 1; i >= first; --i) {
      target += place[i];
      if (++digit[i] < fl.factor[i]) break;
      target -= fl.factor[i] * place[i];
      digit[i] = 0;
    }
  }
};

inline void swap_rows(const line_group& g, std::int64_t p, std::int64_t q) {
  float* __restrict pr = g.re + p * g.step;
  float* __restrict pi = g.im + p * g.step;
  float* __restrict qr = g.re + q * g.step;
  float* __restrict qi = g.im + q * g.step;
  for (std::int64_t i = 0; i < g.width; ++i) {
    const float tr = pr[i], ti = pi[i];
    pr[i] = qr[i];
    pi[i] = qi[i];
    qr[i] = tr;
    qi[i] = ti;
  }
}

inline void copy_row(float* __restrict dr, float* __restrict di, const float* __restrict sr,
                     const float* __restrict si, std::int64_t width) {
  for (std::int64_t i = 0; i < width; ++i) {
    dr[i] = sr[i];
    di[i] = si[i];
  }
}

// After the passes, position p = sum_i d_i P_i (d_i the digit of pass i,
// P_i the product of the factors after i) holds the coefficient
// k = sum_i d_i K_i (K_i the product of the factors before i). Stage one moves
// the digits of the square factors to their final places, leaving the
// middle digits where they are; because the factor list reads the same from
// both ends this is a set of exchanges.
void reorder_squares(const line_group& g, std::int64_t n, const fft_factor_list& fl) {
  if (fl.square_count == 0) return;
  const int m = fl.count;
  std::int64_t place[fft_factor_list::capacity];  // where a step of each digit moves the target
  std::int64_t after = 1;
  for (int i = m - 1; i >= 0; --i) {
    place[i] = after;  // P_i
    after *= fl.factor[i];
  }
  std::int64_t before = 1;
  for (int i = 0; i < m; ++i) {
    const bool square = i < fl.square_count || i >= m - fl.square_count;
    if (square) place[i] = before;  // K_i
    before *= fl.factor[i];
  }
  digit_counter count{fl, 0, m, place};
  for (std::int64_t p = 0; p < n; ++p, count.advance()) {
    if (p < count.target) swap_rows(g, p, count.target);
  }
}

// Stage two, only with two or more square-free factors: within each run of
// the middle digit B (product Q of the square-free factors, at most 210),
// B's digits are reversed. The moves follow the cycles of that permutation
// of Q entries, one row at a time through the transit row.
void reorder_middle(const line_group& g, std::int64_t n, const fft_factor_list& fl, work_area& w) {
  const int first = fl.square_count;
  const int last = fl.count - fl.square_count;  // middle factors are [first, last)
  if (last - first < 2) return;
  const std::int64_t q = fl.middle_product();
  std::int64_t s = 1;  // product of the square factors on one side
  for (int i = 0; i < first; ++i) s *= fl.factor[i];

  // source[t]: the middle digit whose rows end up at middle digit t.
  std::int16_t source[max_middle];
  std::int64_t place[fft_factor_list::capacity];
  std::int64_t before = 1;
  for (int i = first; i < last; ++i) {
    place[i] = before;
    before *= fl.factor[i];
  }
  digit_counter count{fl, first, last, place};
  for (std::int64_t b = 0; b < q; ++b, count.advance()) {
    source[count.target] = static_cast<std::int16_t>(b);
  }

  // The cycles, each listed from its start along source[]: cycle_order holds
  // them one after another, cycle_end marks where each ends.
  std::int16_t cycle_order[max_middle];
  std::int16_t cycle_end[max_middle];
  bool seen[max_middle] = {};
  int listed = 0, cycles = 0;
  for (std::int64_t start = 0; start < q; ++start) {
    if (seen[start] || source[start] == start) continue;
    std::int64_t at = start;
    do {
      seen[at] = true;
      cycle_order[listed++] = static_cast<std::int16_t>(at);
      at = source[at];
    } while (at != start);
    cycle_end[cycles++] = static_cast<std::int16_t>(listed);
  }

  const std::int64_t outer = n / (q * s);  // the leading square digits
  for (std::int64_t a = 0; a < outer * s; a += s) {
    for (std::int64_t c = 0; c < s; ++c) {
      const std::int64_t base = a * q + c;  // row of middle digit t: base + t*s
      int from = 0;
      for (int y = 0; y < cycles; ++y) {
        const int to = cycle_end[y];
        const std::int64_t head = (base + cycle_order[from] * s) * g.step;
        copy_row(w.move_re, w.move_im, g.re + head, g.im + head, g.width);
        for (int e = from; e + 1 < to; ++e) {
          const std::int64_t dst = (base + cycle_order[e] * s) * g.step;
          const std::int64_t src = (base + cycle_order[e + 1] * s) * g.step;
          copy_row(g.re + dst, g.im + dst, g.re + src, g.im + src, g.width);
        }
        const std::int64_t tail = (base + cycle_order[to - 1] * s) * g.step;
        copy_row(g.re + tail, g.im + tail, w.move_re, w.move_im, g.width);
        from = to;
      }
    }
  }
}

// ---- one group of lines -----------------------------------------------------

void transform_group(const line_group& g, std::int64_t n, const fft_factor_list& fl, int sign,
                     work_area& w) {
  std::int64_t len = n;
  for (int p = 0; p < fl.count; ++p) {
    const std::int64_t f = fl.factor[p];
    const double theta = sign * static_cast<double>(two_pi) / static_cast<double>(len);
    switch (f) {
      case 2:
        radix2_pass(g, n, len, theta);
        break;
      case 4:
        if (sign > 0) {
          radix4_pass<1>(g, n, len, theta);
        } else {
          radix4_pass<-1>(g, n, len, theta);
        }
        break;
      case 3:
        radix3_pass(g, n, len, theta, sign);
        break;
      case 5:
        radix5_pass(g, n, len, theta, sign);
        break;
      default:
        odd_pass(g, n, len, f, theta, sign, w);
        break;
    }
    len /= f;
  }
  reorder_squares(g, n, fl);
  reorder_middle(g, n, fl, w);
}

// ---- copies between the arrays and the work area ---------------------------

// The caller's arrays: value j at a[j*inc] and b[j*inc].
struct split_arrays {
  float* a;
  float* b;
  std::int64_t inc;
};

// Where a group of lines lies in the caller's arrays: value k of line i at
// first + i*line_step + k*value_step (times inc). In the work area it goes to
// k*width + i.
struct group_place {
  std::int64_t first;
  std::int64_t line_step;
  std::int64_t value_step;
  std::int64_t width;
};

enum class copy_way { into_area, out_of_area };

// Rows far apart in memory defeat the hardware's own prefetching; asking for
// a row a few rows ahead keeps several of them in flight.
constexpr std::int64_t rows_ahead = 6;

// Neighbouring lines (line_step 1, inc 1): whole rows of `width` values.
template <copy_way way>
void copy_rows(const split_arrays& d, const group_place& at, std::int64_t n, work_area& w) {
  constexpr int for_write = way == copy_way::out_of_area ? 1 : 0;
  const std::int64_t stride = at.value_step, width = at.width;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int64_t row = at.first + k * stride;
    if (k + rows_ahead < n) {
      for (std::int64_t i = 0; i < width; i += 16) {
        __builtin_prefetch(d.a + row + rows_ahead * stride + i, for_write);
        __builtin_prefetch(d.b + row + rows_ahead * stride + i, for_write);
      }
    }
    if (way == copy_way::into_area) {
      std::memcpy(w.re + k * width, d.a + row, width * sizeof(float));
      std::memcpy(w.im + k * width, d.b + row, width * sizeof(float));
    } else {
      std::memcpy(d.a + row, w.re + k * width, width * sizeof(float));
      std::memcpy(d.b + row, w.im + k * width, width * sizeof(float));
    }
  }
}

// One 4 x 4 block turned on its side: row c of the block at from + c*from_step
// becomes column c of the block at to (rows to_step apart).
inline void turn_block(const float* from, std::int64_t from_step, float* to, std::int64_t to_step) {
#if defined(__SSE2__)
  __m128 r0 = _mm_loadu_ps(from), r1 = _mm_loadu_ps(from + from_step);
  __m128 r2 = _mm_loadu_ps(from + 2 * from_step), r3 = _mm_loadu_ps(from + 3 * from_step);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(to, r0);
  _mm_storeu_ps(to + to_step, r1);
  _mm_storeu_ps(to + 2 * to_step, r2);
  _mm_storeu_ps(to + 3 * to_step, r3);
#else
  for (std::int64_t r = 0; r < 4; ++r) {
    for (std::int64_t c = 0; c < 4; ++c) to[c * to_step + r] = from[r * from_step + c];
  }
#endif
}

// `width` lines of n values one after another (value k of line i at
// lines[i*n + k]) and the work area's area[k*width + i], copied one way:
// four lines at a time in 4 x 4 blocks, the rest value by value.
template <copy_way way>
void turn(float* lines, std::int64_t n, std::int64_t width, float* area) {
  auto one = [&](std::int64_t i, std::int64_t k) {
    if (way == copy_way::into_area) {
      area[k * width + i] = lines[i * n + k];
    } else {
      lines[i * n + k] = area[k * width + i];
    }
  };
  std::int64_t i = 0;
  for (; i + 4 <= width; i += 4) {
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
      if (way == copy_way::into_area) {
        turn_block(lines + i * n + k, n, area + k * width + i, width);
      } else {
        turn_block(area + k * width + i, width, lines + i * n + k, n);
      }
    }
    for (; k < n; ++k) {
      for (std::int64_t c = 0; c < 4; ++c) one(i + c, k);
    }
  }
  for (; i < width; ++i) {
    for (std::int64_t k = 0; k < n; ++k) one(i, k);
  }
}

// A group's values between the caller's arrays and the work area, one way.
template <copy_way way>
void copy_group(const split_arrays& d, const group_place& at, std::int64_t n, work_area& w) {
  if (d.inc == 1 && at.line_step == 1) {
    copy_rows<way>(d, at, n, w);
  } else if (d.inc == 1 && at.value_step == 1) {
    turn<way>(d.a + at.first, n, at.width, w.re);
    turn<way>(d.b + at.first, n, at.width, w.im);
  } else {
    for (std::int64_t k = 0; k < n; ++k) {
      for (std::int64_t i = 0; i < at.width; ++i) {
        const std::int64_t j = (at.first + i * at.line_step + k * at.value_step) * d.inc;
        const std::int64_t e = k * at.width + i;
        if (way == copy_way::into_area) {
          w.re[e] = d.a[j];
          w.im[e] = d.b[j];
        } else {
          d.a[j] = w.re[e];
          d.b[j] = w.im[e];
        }
      }
    }
  }
}

// ---- one call's groups -------------------------------------------------------

// One call's lines, numbered as groups: a group is transformed the same way
// whichever member of a pool takes it and whatever groups that member takes
// besides, so every line's arithmetic is the one-thread arithmetic.
struct group_plan {
  split_arrays d;
  std::int64_t n;
  std::int64_t stride;  // between neighbours along a line
  std::int64_t blocks;  // runs of nspan values
  std::int64_t width_cap;
  const fft_factor_list* fl;
  int sign;
};

enum class line_layout { in_place, side_by_side, in_runs };

line_layout layout_of(const group_plan& p) {
  if (p.n > area_values) return line_layout::in_place;
  return p.stride == 1 ? line_layout::side_by_side : line_layout::in_runs;
}

std::int64_t group_count(const group_plan& p) {
  switch (layout_of(p)) {
    case line_layout::in_place:
      return p.blocks * p.stride;
    case line_layout::side_by_side:
      return (p.blocks + p.width_cap - 1) / p.width_cap;
    case line_layout::in_runs:
      break;
  }
  return p.blocks * ((p.stride + p.width_cap - 1) / p.width_cap);
}

// Lines too long for the work area: one at a time, where they lie. Group g
// is line i = g mod stride of block o = g / stride.
void transform_in_place(const group_plan& p, std::int64_t g, work_area& w) {
  const std::int64_t o = g / p.stride, i = g % p.stride;
  const std::int64_t at = (o * p.n * p.stride + i) * p.d.inc;
  transform_group(line_group{p.d.a + at, p.d.b + at, p.stride * p.d.inc, 1}, p.n, *p.fl, p.sign, w);
}

// Where group g of a call that goes through the work area lies. Values of a
// line next to each other (the first dimension): the up to width_cap
// consecutive lines from line g width_cap. Neighbouring lines next to each
// other (a later dimension): run g mod (runs per block) of up to width_cap
// of them within block g / (runs per block).
group_place place_of_group(const group_plan& p, std::int64_t g) {
  if (p.stride == 1) {
    const std::int64_t o = g * p.width_cap;
    return group_place{o * p.n, p.n, 1, std::min(p.width_cap, p.blocks - o)};
  }
  const std::int64_t runs = (p.stride + p.width_cap - 1) / p.width_cap;
  const std::int64_t o = g / runs;
  const std::int64_t i0 = (g % runs) * p.width_cap;
  return group_place{o * p.n * p.stride + i0, 1, p.stride, std::min(p.width_cap, p.stride - i0)};
}

// A group copied into the work area with the line index running fastest,
// transformed there and copied back.
void transform_through_area(const group_plan& p, std::int64_t g, work_area& w) {
  const group_place at = place_of_group(p, g);
  copy_group<copy_way::into_area>(p.d, at, p.n, w);
  transform_group(line_group{w.re, w.im, at.width, at.width}, p.n, *p.fl, p.sign, w);
  copy_group<copy_way::out_of_area>(p.d, at, p.n, w);
}

// Groups [begin, end) in order, in one work area (about 270 kB, on the
// calling thread's stack, uninitialised but for the odd-factor table mark).
void transform_groups(const group_plan& p, std::int64_t begin, std::int64_t end) {
  work_area w;
  const bool in_place = layout_of(p) == line_layout::in_place;
  for (std::int64_t g = begin; g < end; ++g) {
    if (in_place) {
      transform_in_place(p, g, w);
    } else {
      transform_through_area(p, g, w);
    }
  }
}

// The checks of fft, the length rule among them; on acceptance fills the
// plan (the factor list in `fl`). Lengths below 2 are accepted with nothing
// to do.
bool plan_call(float* a, float* b, std::int64_t ntot, std::int64_t n, std::int64_t nspan, int isn,
               fft_factor_list& fl, group_plan& p) {
  if (isn == 0) return false;
  if (n <= 1) {
    p.n = n;
    return true;
  }
  if (nspan < n || nspan % n != 0 || ntot < nspan || ntot % nspan != 0) return false;
  if (!fft_accepts_length(n)) return false;
  fl = fft_factors(n);
  p.d = split_arrays{a, b, isn > 0 ? isn : -static_cast<std::int64_t>(isn)};
  p.n = n;
  p.stride = nspan / n;
  p.blocks = ntot / nspan;
  p.width_cap = std::min(max_width, area_values / n);
  p.fl = &fl;
  p.sign = isn > 0 ? 1 : -1;
  return true;
}

}  // namespace

fft_result fft(float* a, float* b, std::int64_t ntot, std::int64_t n, std::int64_t nspan, int isn) {
  fft_factor_list fl;
  group_plan p{};
  if (!plan_call(a, b, ntot, n, nspan, isn, fl, p)) return fft_result::refused;
  if (n <= 1) return fft_result::done;
  transform_groups(p, 0, group_count(p));
  return fft_result::done;
}

fft_result fft(float* a, float* b, std::int64_t ntot, std::int64_t n, std::int64_t nspan, int isn,
               worker_pool& pool) {
  fft_factor_list fl;
  group_plan p{};
  if (!plan_call(a, b, ntot, n, nspan, isn, fl, p)) return fft_result::refused;
  if (n <= 1) return fft_result::done;
  for_each_share(pool, group_count(p),
                 [&](std::int64_t begin, std::int64_t end) { transform_groups(p, begin, end); });
  return fft_result::done;
}

}  // namespace vell
