// The insertion's inner loop: rotated samples under every operator, each spread over eight grid
// points.
#include "reconstruct/spread_kernel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <xmmintrin.h>
#define VELL_HAVE_SSE2 1
#endif

#include "shared/error.hpp"

namespace vell {

namespace {

// The per-operator steps must melt into their loops; left to itself the
// compiler keeps some of them as calls.
#if defined(__GNUC__)
#define VELL_INLINE inline __attribute__((always_inline))
#else
#define VELL_INLINE inline
#endif

constexpr float pi_f = 3.1415927f;

// sin(pi d) / (pi d) in single precision.
inline float sinc_factor(float d) {
  const float x = pi_f * d;
  return std::sin(x) / x;
}

// Per-axis factor of the two sinc forms: 1 within the cut-off.
inline float sinc_factor_below(float d) {
  return d < 0.02f ? 1.0f : sinc_factor(d);
}
inline float sinc_factor_at_or_below(float d) {
  return d <= 1e-7f ? 1.0f : sinc_factor(d);
}

// Weight forms of the radius r2 (forms 1 to 4), one element at a time.
// `t > 0 ? t : 0` is what the vector maximum computes too, NaN included.
inline float linear_weight(float r2, float ridge) {
  const float t = ridge - std::sqrt(r2);
  return t > 0.0f ? t : 0.0f;
}
inline float power2_weight(float r2, float s) {
  return std::pow(2.0f, -r2 / (s * s));
}
inline float exp_weight(float r2, float s) {
  return std::exp(r2 / -s);
}
inline float cubic_weight(float r2, float s) {
  const float t = s * r2;
  return 1.0f / (t * t * t + 1.0f);
}

// floor() for values well inside the int32 range, exact like std::floor,
// without a branch on the sign (the rotated components are negative half the
// time).
inline std::int32_t floor_to_int(float v) {
  const auto i = static_cast<std::int32_t>(v);
  return i - static_cast<std::int32_t>(static_cast<float>(i) > v);
}

// The weight forms as the loops see them.
enum class form { sinc_02, linear, power2, exp, cubic, sinc_tiny, zero };

form form_of(std::int32_t wfun) {
  switch (wfun) {
    case 0:
      return form::sinc_02;
    case 1:
      return form::linear;
    case 2:
      return form::power2;
    case 3:
      return form::exp;
    case 4:
      return form::cubic;
    case 5:
      return form::sinc_tiny;
    default:
      return form::zero;
  }
}

constexpr bool is_sinc(form W) {
  return W == form::sinc_02 || W == form::sinc_tiny;
}

template <form W>
inline float axis_factor(float d) {
  if constexpr (W == form::sinc_02) return sinc_factor_below(d);
  if constexpr (W == form::sinc_tiny) return sinc_factor_at_or_below(d);
  return d * d;  // the radial forms sum squared distances
}

template <form W>
inline float radial_weight(float r2, const weight_function& wf) {
  if constexpr (W == form::linear) return linear_weight(r2, wf.ridgeLen);
  if constexpr (W == form::power2) return power2_weight(r2, wf.param);
  if constexpr (W == form::exp) return exp_weight(r2, wf.param);
  if constexpr (W == form::cubic) return cubic_weight(r2, wf.param);
  return 0.0f;
}

// With weight 0 everywhere a finite sample adds only zeros, which change no
// grid value but a negative zero (and the grids never hold one: they start
// at 0 or 0.01, and a sum reaches zero only as +0). A NaN or infinite sample
// still leaves its trace, as the plain loop would.
template <form W>
inline bool adds_nothing(const rotated_sample& s) {
  if constexpr (W == form::zero) {
    return std::isfinite(s.f_re) && std::isfinite(s.f_im) && std::isfinite(s.c);
  }
  return false;
}

// What stays fixed while one call runs.
struct spread_site {
  cfloat* fourier;
  float* weight;
  std::int64_t N;   // grid edge
  std::int64_t Nh;  // N/2
  std::int64_t NN;  // N*N
  std::int64_t first, end;
  bool all_planes;
};

spread_site site_of(const fourier_grids& g, plane_range planes) {
  const std::int64_t N = g.edge;
  return spread_site{g.fourier, g.weight,     N,          N / 2,
                     N * N,     planes.first, planes.end, planes.first <= 0 && planes.end >= N};
}

// Per-lane results of one group of four operators for one sample, for every
// lane that passed the limit: the lower corner, the per-axis weight parts
// (for x0, x0 + 1, y0, y0 + 1, z0, z0 + 1) and, lane by lane, the x and y
// parts combined for the four corners of a plane as located_cell holds them.
struct group_lanes {
  alignas(16) std::int32_t x0[4], y0[4], z0[4];
  alignas(16) float parts[6][4];
  alignas(16) float xy[4][4];
};

// x and y parts of one corner: summed for the radial forms (r2 goes on with
// + z), multiplied for the sinc forms (w goes on with * z), in the plain
// loop's order.
template <form W>
inline float combine(float a, float b) {
  if constexpr (is_sinc(W)) {
    return a * b;
  } else {
    return a + b;
  }
}

// The operators of one pass as both paths read them.
struct operator_view {
  const spread_kernel::operator_group* groups;
  const std::array<std::int32_t, 4>* in_use;
  const float* columns;  // slot by slot, column by column
  std::int32_t nsym;
  std::int32_t group_count;
  float limit;
};

// ---- plain path: one lane, one neighbour at a time ----

// Lanes of group g that pass the limit, as a bit mask.
template <form W>
VELL_INLINE int plain_group(const operator_view& K, std::int32_t g, const rotated_sample& s,
                            group_lanes& G) {
  int mask = 0;
  for (int l = 0; l < 4; ++l) {
    const std::int32_t op = 4 * g + l;
    if (op >= K.nsym) break;
    // S(i, j) is S[(i-1) + 3 (j-1)].
    const float* S = K.columns + 9 * op;
    const float px = S[0] * s.vx + S[3] * s.vy + S[6] * s.vz;
    const float py = S[1] * s.vx + S[4] * s.vy + S[7] * s.vz;
    const float pz = S[2] * s.vx + S[5] * s.vy + S[8] * s.vz;
    if (!(std::sqrt(px * px + py * py + pz * pz) < K.limit)) continue;
    mask |= 1 << l;
    G.x0[l] = floor_to_int(px);
    G.y0[l] = floor_to_int(py);
    G.z0[l] = floor_to_int(pz);
    const float p[3] = {px, py, pz};
    const std::int32_t c[3] = {G.x0[l], G.y0[l], G.z0[l]};
    for (int axis = 0; axis < 3; ++axis) {
      for (int i = 0; i < 2; ++i) {
        G.parts[2 * axis + i][l] =
            axis_factor<W>(std::fabs(static_cast<float>(c[axis] + i) - p[axis]));
      }
    }
    for (int iy = 0; iy < 2; ++iy) {
      for (int ix = 0; ix < 2; ++ix) {
        G.xy[l][ix + 2 * iy] = combine<W>(G.parts[ix][l], G.parts[2 + iy][l]);
      }
    }
  }
  return mask;
}

template <form W>
VELL_INLINE void plain_add(const spread_site& T, const float* xy, const float* z, std::int64_t base,
                           std::int64_t plane, const rotated_sample& s, const weight_function& wf) {
  for (int iz = 0; iz < 2; ++iz) {
    if (!T.all_planes && (plane + iz < T.first || plane + iz >= T.end)) continue;
    for (int iy = 0; iy < 2; ++iy) {
      for (int ix = 0; ix < 2; ++ix) {
        float w = 0.0f;
        if constexpr (is_sinc(W)) {
          w = xy[ix + 2 * iy] * z[iz];
        } else {
          w = radial_weight<W>(xy[ix + 2 * iy] + z[iz], wf);
        }
        const std::int64_t e = base + ix + T.N * iy + T.NN * iz;
        const float wc = w * s.c;
        T.fourier[e].re += wc * s.f_re;
        T.fourier[e].im += wc * s.f_im;
        T.weight[e] += wc * s.c;
      }
    }
  }
}

#ifdef VELL_HAVE_SSE2

// ---- vector path: four operators at a time, then the eight neighbours of
// one operator as two rows of four ----
//
// Every lane does exactly the float operations of the plain path, in the same
// order (no fused or reordered arithmetic), and each grid element still
// receives its additions in the same sequence: the eight neighbours of one
// operator are distinct elements, and the operators are taken in table order.

inline __m128 abs_ps(__m128 v) {
  return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}

// floor of each lane as an integer, as floor_to_int does it.
inline __m128i floor_epi32(__m128 v) {
  const __m128i i = _mm_cvttps_epi32(v);
  const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(i), v);
  return _mm_add_epi32(i, _mm_castps_si128(above));  // adds -1 where truncation went up
}

template <form W>
VELL_INLINE int vector_group(const operator_view& K, std::int32_t g, const rotated_sample& s,
                             group_lanes& G) {
  const spread_kernel::operator_group& S = K.groups[g];
  const __m128 vx = _mm_set1_ps(s.vx);
  const __m128 vy = _mm_set1_ps(s.vy);
  const __m128 vz = _mm_set1_ps(s.vz);
  auto row = [&](int i) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(S[i].data()), vx),
                                 _mm_mul_ps(_mm_load_ps(S[i + 3].data()), vy)),
                      _mm_mul_ps(_mm_load_ps(S[i + 6].data()), vz));
  };
  const __m128 px = row(0);
  const __m128 py = row(1);
  const __m128 pz = row(2);
  const __m128 r2 =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py)), _mm_mul_ps(pz, pz));
  const __m128 in_use =
      _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(K.in_use[g].data())));
  const int mask =
      _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_sqrt_ps(r2), _mm_set1_ps(K.limit)), in_use));
  if (mask == 0) return 0;

  const __m128i x0 = floor_epi32(px);
  const __m128i y0 = floor_epi32(py);
  const __m128i z0 = floor_epi32(pz);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 fx = _mm_cvtepi32_ps(x0);
  const __m128 fy = _mm_cvtepi32_ps(y0);
  const __m128 fz = _mm_cvtepi32_ps(z0);
  // |x - v'x| for x = x0 and x0 + 1: the integers as floats, exactly.
  const __m128 d[6] = {abs_ps(_mm_sub_ps(fx, px)), abs_ps(_mm_sub_ps(_mm_add_ps(fx, one), px)),
                       abs_ps(_mm_sub_ps(fy, py)), abs_ps(_mm_sub_ps(_mm_add_ps(fy, one), py)),
                       abs_ps(_mm_sub_ps(fz, pz)), abs_ps(_mm_sub_ps(_mm_add_ps(fz, one), pz))};
  for (int i = 0; i < 6; ++i) {
    if constexpr (is_sinc(W)) {
      _mm_store_ps(G.parts[i], d[i]);
      for (float& x : G.parts[i]) x = axis_factor<W>(x);
    } else {
      _mm_store_ps(G.parts[i], _mm_mul_ps(d[i], d[i]));
    }
  }
  // The four corners' x and y parts, one vector per corner across the lanes,
  // turned into one vector per lane.
  auto join = [](__m128 a, __m128 b) {
    if constexpr (is_sinc(W)) {
      return _mm_mul_ps(a, b);
    } else {
      return _mm_add_ps(a, b);
    }
  };
  const __m128 ax0 = _mm_load_ps(G.parts[0]), ax1 = _mm_load_ps(G.parts[1]);
  const __m128 ay0 = _mm_load_ps(G.parts[2]), ay1 = _mm_load_ps(G.parts[3]);
  __m128 c00 = join(ax0, ay0), c10 = join(ax1, ay0), c01 = join(ax0, ay1), c11 = join(ax1, ay1);
  _MM_TRANSPOSE4_PS(c00, c10, c01, c11);
  _mm_store_ps(G.xy[0], c00);
  _mm_store_ps(G.xy[1], c10);
  _mm_store_ps(G.xy[2], c01);
  _mm_store_ps(G.xy[3], c11);
  _mm_store_si128(reinterpret_cast<__m128i*>(G.x0), x0);
  _mm_store_si128(reinterpret_cast<__m128i*>(G.y0), y0);
  _mm_store_si128(reinterpret_cast<__m128i*>(G.z0), z0);
  return mask;
}

// The lanes' weights of four neighbours from their per-axis parts combined in
// the order of the plain path: (x + y) + z for the radial forms, (x y) z for
// the sinc forms.
template <form W>
VELL_INLINE __m128 weights_of(__m128 axy, float az, const weight_function& wf) {
  if constexpr (W == form::zero) {
    return _mm_setzero_ps();
  } else if constexpr (is_sinc(W)) {
    return _mm_mul_ps(axy, _mm_set1_ps(az));
  } else {
    const __m128 r2 = _mm_add_ps(axy, _mm_set1_ps(az));
    if constexpr (W == form::linear) {
      const __m128 t = _mm_sub_ps(_mm_set1_ps(wf.ridgeLen), _mm_sqrt_ps(r2));
      return _mm_max_ps(t, _mm_setzero_ps());  // t where t > 0, else +0 (NaN too)
    } else if constexpr (W == form::cubic) {
      const __m128 t = _mm_mul_ps(_mm_set1_ps(wf.param), r2);
      const __m128 one = _mm_set1_ps(1.0f);
      return _mm_div_ps(one, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(t, t), t), one));
    } else {
      // 2^x and e^x are the library's, one lane at a time.
      alignas(16) float r[4];
      _mm_store_ps(r, r2);
      for (float& x : r) x = radial_weight<W>(x, wf);
      return _mm_load_ps(r);
    }
  }
}

// One plane of an operator's neighbours: rows y0 and y0 + 1, each two
// elements wide; wc holds w c for (x0, y0), (x0 + 1, y0), (x0, y0 + 1),
// (x0 + 1, y0 + 1).
VELL_INLINE void add_plane(cfloat* f, float* w, std::int64_t N, __m128 wc, __m128 F, __m128 c) {
  float* f0 = &f[0].re;
  float* f1 = &f[N].re;
  _mm_storeu_ps(f0, _mm_add_ps(_mm_loadu_ps(f0), _mm_mul_ps(_mm_unpacklo_ps(wc, wc), F)));
  _mm_storeu_ps(f1, _mm_add_ps(_mm_loadu_ps(f1), _mm_mul_ps(_mm_unpackhi_ps(wc, wc), F)));
  const __m128 wcc = _mm_mul_ps(wc, c);
  auto* w0 = reinterpret_cast<__m64*>(w);
  auto* w1 = reinterpret_cast<__m64*>(w + N);
  _mm_storel_pi(w0, _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), w0), wcc));
  _mm_storel_pi(w1, _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), w1), _mm_movehl_ps(wcc, wcc)));
}

template <form W>
VELL_INLINE void vector_add(const spread_site& T, const float* xy, const float* z,
                            std::int64_t base, std::int64_t plane, const rotated_sample& s,
                            const weight_function& wf) {
  const __m128 F = _mm_setr_ps(s.f_re, s.f_im, s.f_re, s.f_im);
  const __m128 c = _mm_set1_ps(s.c);
  // Lanes: (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1).
  const __m128 axy = _mm_loadu_ps(xy);
  if (T.all_planes || plane >= T.first) {
    const __m128 wc = _mm_mul_ps(weights_of<W>(axy, z[0], wf), c);
    add_plane(T.fourier + base, T.weight + base, T.N, wc, F, c);
  }
  if (T.all_planes || plane + 1 < T.end) {
    const __m128 wc = _mm_mul_ps(weights_of<W>(axy, z[1], wf), c);
    add_plane(T.fourier + base + T.NN, T.weight + base + T.NN, T.N, wc, F, c);
  }
}

#endif  // VELL_HAVE_SSE2

// The two steps of either path.
template <form W, bool vec>
VELL_INLINE int group_of(const operator_view& K, std::int32_t g, const rotated_sample& s,
                         group_lanes& G) {
#ifdef VELL_HAVE_SSE2
  if constexpr (vec) return vector_group<W>(K, g, s, G);
#endif
  return plain_group<W>(K, g, s, G);
}

template <form W, bool vec>
VELL_INLINE void add_cell(const spread_site& T, const float* xy, const float* z, std::int64_t base,
                          std::int64_t plane, const rotated_sample& s, const weight_function& wf) {
#ifdef VELL_HAVE_SSE2
  if constexpr (vec) return vector_add<W>(T, xy, z, base, plane, s, wf);
#endif
  plain_add<W>(T, xy, z, base, plane, s, wf);
}

template <form W, bool vec>
void spread_samples(const operator_view& K, const spread_site T, const weight_function& wf,
                    std::span<const rotated_sample> samples) {
  group_lanes G;
  for (const rotated_sample& s : samples) {
    if (adds_nothing<W>(s)) continue;
    for (std::int32_t g = 0; g < K.group_count; ++g) {
      int mask = group_of<W, vec>(K, g, s, G);
      while (mask != 0) {
        const int l = std::countr_zero(static_cast<unsigned>(mask));
        mask &= mask - 1;
        const std::int64_t plane = G.z0[l] + T.Nh;
        // A plane p is touched when first - 1 <= p < end (its upper
        // neighbour may lie inside).
        if (!T.all_planes && (plane + 1 < T.first || plane >= T.end)) continue;
        const std::int64_t base = (G.x0[l] + T.Nh) + T.N * (G.y0[l] + T.Nh) + T.NN * plane;
        const float z[2] = {G.parts[4][l], G.parts[5][l]};
        add_cell<W, vec>(T, G.xy[l], z, base, plane, s, wf);
      }
    }
  }
}

#ifdef VELL_HAVE_SSE2
// The low 32 bits of each lane's product (what a 32-bit multiply keeps).
inline __m128i mullo_epi32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
#endif

// The second half of each lane's cell, in located_cell's layout: the z
// parts, the offset in the plane and the sample index.
struct cell_tails {
  alignas(16) float lane[4][4];
};

template <bool vec>
VELL_INLINE void tails_of(const group_lanes& G, std::int64_t N, std::int32_t index,
                          cell_tails& out) {
  const auto Nh = static_cast<std::int32_t>(N / 2);
  const auto n = static_cast<std::int32_t>(N);
#ifdef VELL_HAVE_SSE2
  if constexpr (vec) {
    const __m128i half = _mm_set1_epi32(Nh);
    const __m128i x = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(G.x0)), half);
    const __m128i y = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(G.y0)), half);
    __m128 z0 = _mm_load_ps(G.parts[4]);
    __m128 z1 = _mm_load_ps(G.parts[5]);
    __m128 offset = _mm_castsi128_ps(_mm_add_epi32(x, mullo_epi32(_mm_set1_epi32(n), y)));
    __m128 sample = _mm_castsi128_ps(_mm_set1_epi32(index));
    _MM_TRANSPOSE4_PS(z0, z1, offset, sample);
    _mm_store_ps(out.lane[0], z0);
    _mm_store_ps(out.lane[1], z1);
    _mm_store_ps(out.lane[2], offset);
    _mm_store_ps(out.lane[3], sample);
    return;
  }
#endif
  for (int l = 0; l < 4; ++l) {
    const std::int32_t offset = (G.x0[l] + Nh) + n * (G.y0[l] + Nh);
    out.lane[l][0] = G.parts[4][l];
    out.lane[l][1] = G.parts[5][l];
    std::memcpy(&out.lane[l][2], &offset, sizeof offset);
    std::memcpy(&out.lane[l][3], &index, sizeof index);
  }
}

// Writes lane l's cell at `to`: its combined x and y parts, then its tail.
// Cells that other threads will read go straight to memory (`stream`):
// written into the cache, each line would first have to be taken back from
// the thread that read it a few blocks before.
template <bool vec, bool stream>
VELL_INLINE void write_cell(located_cell* to, const group_lanes& G, const cell_tails& tails,
                            int l) {
  static_assert(sizeof(located_cell) == 32 && alignof(located_cell) == 16);
#ifdef VELL_HAVE_SSE2
  if constexpr (vec) {
    float* at = to->xy;
    if constexpr (stream) {
      _mm_stream_ps(at, _mm_load_ps(G.xy[l]));
      _mm_stream_ps(at + 4, _mm_load_ps(tails.lane[l]));
    } else {
      _mm_store_ps(at, _mm_load_ps(G.xy[l]));
      _mm_store_ps(at + 4, _mm_load_ps(tails.lane[l]));
    }
    return;
  }
#endif
  std::memcpy(to->xy, G.xy[l], sizeof to->xy);
  std::memcpy(to->z, tails.lane[l], sizeof(float) * 4);
}

template <form W, bool vec, bool stream>
void locate_samples(const operator_view& K, std::int64_t N, std::span<const rotated_sample> samples,
                    std::int32_t first, std::span<const std::int32_t> owner,
                    std::span<located_cells> lists) {
  const std::int64_t Nh = N / 2;
  const auto most = static_cast<std::size_t>(K.nsym);
  group_lanes G;
  cell_tails tails;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const rotated_sample& s = samples[i];
    if (adds_nothing<W>(s)) continue;
    const auto index = static_cast<std::int32_t>(first + static_cast<std::int64_t>(i));
    // Each list may take every operator's cell of this sample.
    for (located_cells& list : lists) list.reserve_more(most);
    for (std::int32_t g = 0; g < K.group_count; ++g) {
      int mask = group_of<W, vec>(K, g, s, G);
      if (mask == 0) continue;
      tails_of<vec>(G, N, index, tails);
      while (mask != 0) {
        const int l = std::countr_zero(static_cast<unsigned>(mask));
        mask &= mask - 1;
        const auto plane = static_cast<std::int16_t>(G.z0[l] + Nh);
        const std::int32_t lower = owner[static_cast<std::size_t>(plane)];
        const std::int32_t upper = owner[static_cast<std::size_t>(plane) + 1];
        located_cells& a = lists[static_cast<std::size_t>(lower)];
        write_cell<vec, stream>(a.next(), G, tails, l);
        a.pushed(plane);
        if (upper != lower) {
          located_cells& b = lists[static_cast<std::size_t>(upper)];
          write_cell<vec, stream>(b.next(), G, tails, l);
          b.pushed(plane);
        }
      }
    }
  }
}

// Asks for the grid rows a cell will change, ahead of the additions: the
// cells of a list jump about the grids, one operator after another.
inline void prefetch_cell(const spread_site& T, std::int64_t base, std::int64_t plane) {
#ifdef VELL_HAVE_SSE2
  auto rows = [&](std::int64_t at) {
    _mm_prefetch(reinterpret_cast<const char*>(T.fourier + at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(T.fourier + at + T.N), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(T.weight + at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(T.weight + at + T.N), _MM_HINT_T0);
  };
  // Only rows of the range: the others belong to another thread.
  if (T.all_planes || plane >= T.first) rows(base);
  if (T.all_planes || plane + 1 < T.end) rows(base + T.NN);
#else
  (void)T, (void)base, (void)plane;
#endif
}

template <form W, bool vec>
void apply_cells(const spread_site T, const weight_function& wf,
                 std::span<const rotated_sample> samples, const located_cells& list) {
  const std::size_t count = list.size();
  const std::int16_t* planes = list.planes();
  const located_cell* cells = list.cells();
  auto base_of = [&](std::size_t k) { return cells[k].offset + T.NN * planes[k]; };
  // The rows of the cell `ahead` places on are fetched while this one adds.
  constexpr std::size_t ahead = 16;
  for (std::size_t k = 0; k < count; ++k) {
    if (k + ahead < count) prefetch_cell(T, base_of(k + ahead), planes[k + ahead]);
    add_cell<W, vec>(T, cells[k].xy, cells[k].z, base_of(k), planes[k],
                     samples[static_cast<std::size_t>(cells[k].sample)], wf);
  }
}

// Runs `f.template operator()<W>()` for the weight form of `wfun`.
template <typename F>
void with_form(std::int32_t wfun, F&& f) {
  switch (form_of(wfun)) {
    case form::sinc_02:
      return f.template operator()<form::sinc_02>();
    case form::linear:
      return f.template operator()<form::linear>();
    case form::power2:
      return f.template operator()<form::power2>();
    case form::exp:
      return f.template operator()<form::exp>();
    case form::cubic:
      return f.template operator()<form::cubic>();
    case form::sinc_tiny:
      return f.template operator()<form::sinc_tiny>();
    case form::zero:
      return f.template operator()<form::zero>();
  }
}

#ifdef VELL_HAVE_SSE2
constexpr bool have_vector = true;
#else
constexpr bool have_vector = false;
#endif

}  // namespace

void located_cells::grow(std::size_t more) {
  const std::size_t capacity = std::max({std::size_t{1024}, 2 * capacity_, size_ + more});
  // Plain types: the new arrays stay unset until cells are written.
  std::unique_ptr<located_cell[]> cells(new located_cell[capacity]);
  std::unique_ptr<std::int16_t[]> planes(new std::int16_t[capacity]);
  if (size_ > 0) {
    std::memcpy(cells.get(), cells_.get(), size_ * sizeof(located_cell));
    std::memcpy(planes.get(), planes_.get(), size_ * sizeof(std::int16_t));
  }
  cells_ = std::move(cells);
  planes_ = std::move(planes);
  capacity_ = capacity;
}

float sinc_weight(float dx, float dy, float dz) {
  return sinc_factor_below(dx) * sinc_factor_below(dy) * sinc_factor_below(dz);
}

float interp_weight(const weight_function& f, float dx, float dy, float dz) {
  switch (f.wfun) {
    case 0:
      return sinc_weight(dx, dy, dz);
    case 5:
      return sinc_factor_at_or_below(dx) * sinc_factor_at_or_below(dy) *
             sinc_factor_at_or_below(dz);
    default:
      break;
  }
  const float r2 = dx * dx + dy * dy + dz * dz;
  switch (f.wfun) {
    case 1:
      return linear_weight(r2, f.ridgeLen);
    case 2:
      return power2_weight(r2, f.param);
    case 3:
      return exp_weight(r2, f.param);
    case 4:
      return cubic_weight(r2, f.param);
    default:
      return 0.0f;
  }
}

spread_kernel::spread_kernel(const sym_ops& ops, std::int32_t nsym, float limit,
                             const weight_function& wf)
    : nsym_(nsym), groups_((nsym + 3) / 4), limit_(limit), wf_(wf) {
  if (nsym < 0 || nsym > sym_slots) {
    fail_internal("spread kernel", "operator count ", nsym, " is outside 0..", sym_slots);
  }
  std::memcpy(columns_.data(), ops.m.data(), sizeof(float) * columns_.size());
  for (std::int32_t op = 0; op < nsym; ++op) {
    for (int e = 0; e < 9; ++e) lanes_[op / 4][e][op % 4] = ops.m[9 * op + e];
    in_use_[op / 4][op % 4] = -1;
  }
}

void spread_kernel::spread(const fourier_grids& grids, std::span<const rotated_sample> samples,
                           plane_range planes, kernel_path path) const {
  const spread_site T = site_of(grids, planes);
  if (T.first >= T.end || samples.empty()) return;
  const operator_view K{lanes_.data(), in_use_.data(), columns_.data(), nsym_, groups_, limit_};
  with_form(wf_.wfun, [&]<form W>() {
    if (have_vector && path == kernel_path::vector) {
      spread_samples<W, have_vector>(K, T, wf_, samples);
    } else {
      spread_samples<W, false>(K, T, wf_, samples);
    }
  });
}

void spread_kernel::locate(std::int32_t edge, std::span<const rotated_sample> samples,
                           std::int32_t first, std::span<const std::int32_t> owner,
                           std::span<located_cells> lists) const {
  if (edge < 1 || edge > 32767) {
    fail_internal("spread kernel", "grid edge ", edge, " is outside 1..32767");
  }
  if (owner.size() != static_cast<std::size_t>(edge) + 1) {
    fail_internal("spread kernel", owner.size(), " plane owners for a grid of edge ", edge,
                  ", not ", edge + 1);
  }
  for (const std::int32_t o : owner) {
    if (o < 0 || static_cast<std::size_t>(o) >= lists.size()) {
      fail_internal("spread kernel", "plane owner ", o, " has no list");
    }
  }
  const operator_view K{lanes_.data(), in_use_.data(), columns_.data(), nsym_, groups_, limit_};
  with_form(wf_.wfun, [&]<form W>() {
    if (lists.size() > 1) {
      locate_samples<W, have_vector, true>(K, edge, samples, first, owner, lists);
    } else {
      locate_samples<W, have_vector, false>(K, edge, samples, first, owner, lists);
    }
  });
#ifdef VELL_HAVE_SSE2
  // Streamed cells must be in memory before the lists are handed over.
  if (lists.size() > 1) _mm_sfence();
#endif
}

void spread_kernel::apply(const fourier_grids& grids, std::span<const rotated_sample> samples,
                          const located_cells& cells, plane_range planes) const {
  const spread_site T = site_of(grids, planes);
  if (T.first >= T.end || cells.size() == 0) return;
  with_form(wf_.wfun, [&]<form W>() { apply_cells<W, have_vector>(T, wf_, samples, cells); });
}

void spread_kernel::count_planes(std::int32_t edge, std::span<const rotated_sample> samples,
                                 std::size_t stride, std::span<std::int64_t> counts) const {
  const std::int64_t half = edge / 2;
  const std::size_t step = stride < 1 ? 1 : stride;
  for (std::size_t i = 0; i < samples.size(); i += step) {
    const rotated_sample& s = samples[i];
    const float* S = columns_.data();
    for (std::int32_t op = 0; op < nsym_; ++op, S += 9) {
      const float pz = S[2] * s.vx + S[5] * s.vy + S[8] * s.vz;
      if (!(std::fabs(pz) < static_cast<float>(edge))) continue;
      const std::int64_t plane = floor_to_int(pz) + half;
      if (plane >= 0 && plane < static_cast<std::int64_t>(counts.size())) {
        ++counts[static_cast<std::size_t>(plane)];
      }
    }
  }
}

}  // namespace vell
