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

// floor() for values well inside the int32 range, exact like std::floor,
// without a branch on the sign (the rotated components are negative half the
// time).
inline std::int32_t floor_to_int(float v) {
  const auto i = static_cast<std::int32_t>(v);
  return i - static_cast<std::int32_t>(static_cast<float>(i) > v);
}

// The weight forms as the loops see them.
enum class form { sinc_02, linear, power2, exp, cubic, sinc_tiny, zero };

constexpr bool is_sinc(form W) {
  return W == form::sinc_02 || W == form::sinc_tiny;
}

// Runs `f.template operator()<W>()` for the weight form of `wfun`.
template <typename F>
void with_form(std::int32_t wfun, F&& f) {
  switch (wfun) {
    case 0:
      return f.template operator()<form::sinc_02>();
    case 1:
      return f.template operator()<form::linear>();
    case 2:
      return f.template operator()<form::power2>();
    case 3:
      return f.template operator()<form::exp>();
    case 4:
      return f.template operator()<form::cubic>();
    case 5:
      return f.template operator()<form::sinc_tiny>();
    default:
      return f.template operator()<form::zero>();
  }
}

// A neighbour's weight in three steps, each as interp_weight takes it: a part
// per axis, the x and y parts combined for one corner of a plane, then the z
// part joined to finish the weight.
template <form W>
inline float axis_factor(float d) {
  if constexpr (W == form::sinc_02) return weight_parts::sinc_factor_below(d);
  if constexpr (W == form::sinc_tiny) return weight_parts::sinc_factor_at_or_below(d);
  return d * d;  // the radial forms sum squared distances
}

// Two parts joined: multiplied for the sinc forms (the product is the
// weight), summed for the radial forms (the sum is r2).
template <form W>
inline float combine(float a, float b) {
  if constexpr (is_sinc(W)) {
    return a * b;
  } else {
    return a + b;
  }
}

// The weight of all three parts combined.
template <form W>
inline float weight_of(float combined, const weight_function& wf) {
  if constexpr (W == form::linear) return weight_parts::linear_weight(combined, wf.ridgeLen);
  if constexpr (W == form::power2) return weight_parts::power2_weight(combined, wf.param);
  if constexpr (W == form::exp) return weight_parts::exp_weight(combined, wf.param);
  if constexpr (W == form::cubic) return weight_parts::cubic_weight(combined, wf.param);
  if constexpr (is_sinc(W)) return combined;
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

  // Whether a cell whose lower plane is `plane` reaches the range at all (its
  // upper plane may lie inside), and, for a cell that does, whether its
  // lower and its upper plane lie inside.
  bool touches(std::int64_t plane) const {
    return all_planes || (plane + 1 >= first && plane < end);
  }
  bool holds_lower(std::int64_t plane) const { return all_planes || plane >= first; }
  bool holds_upper(std::int64_t plane) const { return all_planes || plane + 1 < end; }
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

// The operators of one pass as both paths read them.
struct operator_view {
  const spread_kernel::operator_group* groups;
  const std::array<std::int32_t, 4>* in_use;
  const float* columns;  // slot by slot, column by column
  std::int32_t nsym;
  std::int32_t group_count;
  float limit;
};

// Each path has two steps: a group of four operators for one sample
// (group_of), and the four neighbours of one cell on one of its planes (the
// path's cell_adder, which holds what both planes share).
template <form W, bool vec>
struct cell_adder;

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
struct cell_adder<W, false> {
  const float* xy;
  const rotated_sample& s;
  const weight_function& wf;

  // The neighbours (x0 + ix, y0 + iy) on the plane whose (x0, y0) is at `at`,
  // with that plane's z part.
  VELL_INLINE void operator()(const spread_site& T, std::int64_t at, float z) const {
    for (int iy = 0; iy < 2; ++iy) {
      for (int ix = 0; ix < 2; ++ix) {
        const float w = weight_of<W>(combine<W>(xy[ix + 2 * iy], z), wf);
        const std::int64_t e = at + ix + T.N * iy;
        const float wc = w * s.c;
        T.fourier[e].re += wc * s.f_re;
        T.fourier[e].im += wc * s.f_im;
        T.weight[e] += wc * s.c;
      }
    }
  }
};

#ifdef VELL_HAVE_SSE2

// ---- vector path: four operators at a time, then the four neighbours of
// one operator on a plane as two rows of two ----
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

// combine() lane by lane.
template <form W>
VELL_INLINE __m128 combine(__m128 a, __m128 b) {
  if constexpr (is_sinc(W)) {
    return _mm_mul_ps(a, b);
  } else {
    return _mm_add_ps(a, b);
  }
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
  const __m128 ax0 = _mm_load_ps(G.parts[0]), ax1 = _mm_load_ps(G.parts[1]);
  const __m128 ay0 = _mm_load_ps(G.parts[2]), ay1 = _mm_load_ps(G.parts[3]);
  __m128 c00 = combine<W>(ax0, ay0), c10 = combine<W>(ax1, ay0);
  __m128 c01 = combine<W>(ax0, ay1), c11 = combine<W>(ax1, ay1);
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

// weight_of() lane by lane; 2^x and e^x are the library's, one lane at a
// time.
template <form W>
VELL_INLINE __m128 weight_of(__m128 combined, const weight_function& wf) {
  if constexpr (W == form::zero) {
    return _mm_setzero_ps();
  } else if constexpr (is_sinc(W)) {
    return combined;
  } else if constexpr (W == form::linear) {
    const __m128 t = _mm_sub_ps(_mm_set1_ps(wf.ridgeLen), _mm_sqrt_ps(combined));
    return _mm_max_ps(t, _mm_setzero_ps());  // t where t > 0, else +0 (NaN too)
  } else if constexpr (W == form::cubic) {
    const __m128 t = _mm_mul_ps(_mm_set1_ps(wf.param), combined);
    const __m128 one = _mm_set1_ps(1.0f);
    return _mm_div_ps(one, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(t, t), t), one));
  } else {
    alignas(16) float r[4];
    _mm_store_ps(r, combined);
    for (float& x : r) x = weight_of<W>(x, wf);
    return _mm_load_ps(r);
  }
}

// One plane of an operator's neighbours: rows y0 and y0 + 1, each two
// elements wide; wc holds w c for (x0, y0), (x0 + 1, y0), (x0, y0 + 1),
// (x0 + 1, y0 + 1).
VELL_INLINE void add_rows(cfloat* f, float* w, std::int64_t N, __m128 wc, __m128 F, __m128 c) {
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
struct cell_adder<W, true> {
  // Lanes: (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1).
  __m128 xy;
  __m128 F;
  __m128 c;
  const weight_function& wf;

  VELL_INLINE cell_adder(const float* parts, const rotated_sample& s, const weight_function& f)
      : xy(_mm_loadu_ps(parts)),
        F(_mm_setr_ps(s.f_re, s.f_im, s.f_re, s.f_im)),
        c(_mm_set1_ps(s.c)),
        wf(f) {}

  VELL_INLINE void operator()(const spread_site& T, std::int64_t at, float z) const {
    const __m128 wc = _mm_mul_ps(weight_of<W>(combine<W>(xy, _mm_set1_ps(z)), wf), c);
    add_rows(T.fourier + at, T.weight + at, T.N, wc, F, c);
  }
};

#endif  // VELL_HAVE_SSE2

// ---- the steps of either path, and the loops over them ----

template <form W, bool vec>
VELL_INLINE int group_of(const operator_view& K, std::int32_t g, const rotated_sample& s,
                         group_lanes& G) {
#ifdef VELL_HAVE_SSE2
  if constexpr (vec) return vector_group<W>(K, g, s, G);
#endif
  return plain_group<W>(K, g, s, G);
}

// A cell's eight neighbours: those on its lower plane (`plane`, z part z[0])
// and on its upper one (z[1]) that lie in the range; the cell must reach it.
template <form W, bool vec>
VELL_INLINE void add_cell(const spread_site& T, const float* xy, const float* z, std::int64_t base,
                          std::int64_t plane, const rotated_sample& s, const weight_function& wf) {
  const cell_adder<W, vec> add{xy, s, wf};
  if (T.holds_lower(plane)) add(T, base, z[0]);
  if (T.holds_upper(plane)) add(T, base + T.NN, z[1]);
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
        if (!T.touches(plane)) continue;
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

// Appends lane l's cell to `list`: its combined x and y parts, then its
// tail. Cells that other threads will read go straight to memory (`stream`):
// written into the cache, each line would first have to be taken back from
// the thread that read it a few blocks before.
template <bool vec, bool stream>
VELL_INLINE void append_cell(located_cells& list, const group_lanes& G, const cell_tails& tails,
                             int l, std::int16_t plane) {
  static_assert(sizeof(located_cell) == 32 && alignof(located_cell) == 16);
  located_cell* to = list.next();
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
    list.pushed(plane);
    return;
  }
#endif
  std::memcpy(to->xy, G.xy[l], sizeof to->xy);
  std::memcpy(to->z, tails.lane[l], sizeof(float) * 4);
  list.pushed(plane);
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
        append_cell<vec, stream>(lists[static_cast<std::size_t>(lower)], G, tails, l, plane);
        if (upper != lower) {
          append_cell<vec, stream>(lists[static_cast<std::size_t>(upper)], G, tails, l, plane);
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
  if (T.holds_lower(plane)) rows(base);
  if (T.holds_upper(plane)) rows(base + T.NN);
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

// The plane owners handed to locate() must each name one of its lists, and
// the edge must fit a plane index. Kept out of line: built into locate() the
// messages cost the loop there registers (2% more instructions on a
// one-operator run).
[[gnu::noinline]] void check_plane_owners(std::int32_t edge, std::span<const std::int32_t> owner,
                                          std::size_t list_count) {
  if (edge < 1 || edge > 32767) {
    fail_internal("spread kernel", "grid edge ", edge, " is outside 1..32767");
  }
  if (owner.size() != static_cast<std::size_t>(edge) + 1) {
    fail_internal("spread kernel", owner.size(), " plane owners for a grid of edge ", edge,
                  ", not ", edge + 1);
  }
  for (const std::int32_t o : owner) {
    if (o < 0 || static_cast<std::size_t>(o) >= list_count) {
      fail_internal("spread kernel", "plane owner ", o, " has no list");
    }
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
  check_plane_owners(edge, owner, lists.size());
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
