// The single-vector sweeps of the supernodal solve: their loops over
// contiguous runs in the lane layer's builds, the walks forward and backward
// through the supernodes, and the single-vector steps and loop kernels built
// on them. Inside a column the entries below the diagonal within the
// supernode follow the diagonal contiguously in both layouts, and the rows
// below the diagonal block (column-block layout only) are reached through
// BSUB.
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/solve_supernode.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_solve_parts.h"

namespace orvex::supernodal {

namespace {
// Columns of a wide diagonal block a team takes at a time: a sixteenth of
// the block's width within 256 .. 1024, a multiple of four (the groups of
// four stay where one thread has them). A team waits for its first thread
// twice a chunk (in a sleep, under passive waits), and that thread alone
// solves a chunk's own triangle: wide chunks for wide blocks. Blocks of at
// most two of the narrowest chunks are not cut.
inline int32_t diag_chunk(int64_t width) {
  return static_cast<int32_t>(std::clamp<int64_t>((width / 16 + 3) / 4 * 4, kDiagChunkLeast, kDiagChunkMost));
}
// How far down its own columns a diagonal block's four-column kernels fetch
// ahead (values): 2 KB, measured against fetching the next group's columns.
constexpr int64_t kFetchInColumn = 256;
}  // namespace

size_t sweep_room_product_bytes(const SweepScratch& room) { return room.products.bytes(); }

namespace {

// The sweeps' inner loops over contiguous runs, written once over the lane
// layer and compiled for its three builds (the processor dispatch chooses
// one at run time). Every build does the same operations in the same order
// lane by lane (no fused multiply-add: the vector operators round each
// product on its own), so the results do not depend on the processor.
namespace kern {

namespace lanes = runtime::lanes;
constexpr int kLanes = 16;
// The vector a build's loops step through: one register under AVX-512 or
// AVX2, two halves on the plain build.
template <class P>
using Step = std::conditional_t<P::build == 2, lanes::v8, lanes::v4>;

// Sum of a[k] * b[k], k < len: short runs in order, longer ones in sixteen
// interleaved partial sums (lane q takes k = q mod 16) added up in a fixed
// tree.
template <class P>
[[gnu::always_inline]] inline double dot_body(const double* a, const double* b, int64_t len) {
  using V = Step<P>;
  if (len < 2 * kLanes) {
    double s = 0.0;
    for (int64_t k = 0; k < len; ++k) s = s + a[k] * b[k];
    return s;
  }
  constexpr int w = sizeof(V) / sizeof(double), nv = kLanes / w;
  V acc[nv] = {};
  int64_t k = 0;
  for (; k + kLanes <= len; k += kLanes)
    for (int q = 0; q < nv; ++q) {
      V x, y;
      lanes::load(x, a + k + q * w);
      lanes::load(y, b + k + q * w);
      acc[q] = acc[q] + x * y;
    }
  double lane[kLanes];
  __builtin_memcpy(lane, acc, sizeof lane);
  for (int64_t q = 0; k < len; ++k, ++q) lane[q] = lane[q] + a[k] * b[k];
  for (int h = kLanes / 2; h >= 1; h /= 2)
    for (int q = 0; q < h; ++q) lane[q] = lane[q] + lane[q + h];
  return lane[0];
}

// s[q] = sum of l[q][k] * t[k], k < len, for four columns at once sharing
// the loads of t: eight interleaved partial sums per column (lane i takes
// k = i mod 8), added up in a fixed tree; short runs in order.
template <class P>
[[gnu::always_inline]] inline void dot4_body(const double* const* l, const double* t, int64_t len, double* s,
                                             int64_t pf) {
  using V = Step<P>;
  if (len < 16) {
    for (int q = 0; q < 4; ++q) {
      double a = 0.0;
      for (int64_t k = 0; k < len; ++k) a = a + l[q][k] * t[k];
      s[q] = a;
    }
    return;
  }
  constexpr int w = sizeof(V) / sizeof(double), nv = 8 / w;
  V acc[4][nv] = {};
  int64_t k = 0;
  for (; k + 8 <= len; k += 8) {
    if (pf != 0)
      for (int q = 0; q < 4; ++q) __builtin_prefetch(l[q] + k + pf);
    for (int i = 0; i < nv; ++i) {
      V tv;
      lanes::load(tv, t + k + i * w);
      for (int q = 0; q < 4; ++q) {
        V lv;
        lanes::load(lv, l[q] + k + i * w);
        acc[q][i] = acc[q][i] + lv * tv;
      }
    }
  }
  for (int q = 0; q < 4; ++q) {
    double lane[8];
    __builtin_memcpy(lane, acc[q], sizeof lane);
    for (int64_t m = k, i = 0; m < len; ++m, ++i) lane[i] = lane[i] + l[q][m] * t[m];
    for (int h = 4; h >= 1; h /= 2)
      for (int i = 0; i < h; ++i) lane[i] = lane[i] + lane[i + h];
    s[q] = lane[0];
  }
}

// t[k] = t[k] - l[k] * y, k < len.
template <class P>
[[gnu::always_inline]] inline void axpy_body(double* t, const double* l, double y, int64_t len) {
  using V = Step<P>;
  constexpr int w = sizeof(V) / sizeof(double);
  V yv;
  lanes::splat(yv, y);
  int64_t k = 0;
  for (; k + w <= len; k += w) {
    V tv, lv;
    lanes::load(tv, t + k);
    lanes::load(lv, l + k);
    tv = tv - lv * yv;
    lanes::store(t + k, tv);
  }
  for (; k < len; ++k) t[k] = t[k] - l[k] * y;
}

// Four columns at once, subtracted in column order.
template <class P>
[[gnu::always_inline]] inline void axpy4_body(double* t, const double* const* l, const double* y, int64_t len,
                                              int64_t pf) {
  using V = Step<P>;
  constexpr int w = sizeof(V) / sizeof(double);
  const double *l0 = l[0], *l1 = l[1], *l2 = l[2], *l3 = l[3];
  const double y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
  V v0, v1, v2, v3;
  lanes::splat(v0, y0);
  lanes::splat(v1, y1);
  lanes::splat(v2, y2);
  lanes::splat(v3, y3);
  int64_t k = 0;
  for (; k + w <= len; k += w) {
    if (pf != 0 && k % 8 == 0) {
      __builtin_prefetch(l0 + k + pf);
      __builtin_prefetch(l1 + k + pf);
      __builtin_prefetch(l2 + k + pf);
      __builtin_prefetch(l3 + k + pf);
    }
    V tv, a0, a1, a2, a3;
    lanes::load(tv, t + k);
    lanes::load(a0, l0 + k);
    lanes::load(a1, l1 + k);
    lanes::load(a2, l2 + k);
    lanes::load(a3, l3 + k);
    tv = (((tv - a0 * v0) - a1 * v1) - a2 * v2) - a3 * v3;
    lanes::store(t + k, tv);
  }
  for (; k < len; ++k) t[k] = (((t[k] - l0[k] * y0) - l1[k] * y1) - l2[k] * y2) - l3[k] * y3;
}

// One build's entries of the dispatch table.
struct Table {
  double (*dot)(const double*, const double*, int64_t);
  void (*dot4)(const double* const*, const double*, int64_t, double*, int64_t);
  void (*axpy)(double*, const double*, double, int64_t);
  void (*axpy4)(double*, const double* const*, const double*, int64_t, int64_t);
};

// The four loops of one lane policy, compiled for its instruction set.
#define ORVEX_SWEEP_BUILD(NAME, POLICY, ...)                                                               \
  __VA_OPT__([[gnu::target(__VA_ARGS__)]])                                                                 \
  double NAME##_dot(const double* a, const double* b, int64_t len) { return dot_body<POLICY>(a, b, len); } \
  __VA_OPT__([[gnu::target(__VA_ARGS__)]])                                                                 \
  void NAME##_dot4(const double* const* l, const double* t, int64_t len, double* s, int64_t pf) {          \
    dot4_body<POLICY>(l, t, len, s, pf);                                                                   \
  }                                                                                                        \
  __VA_OPT__([[gnu::target(__VA_ARGS__)]])                                                                 \
  void NAME##_axpy(double* t, const double* l, double y, int64_t len) { axpy_body<POLICY>(t, l, y, len); } \
  __VA_OPT__([[gnu::target(__VA_ARGS__)]])                                                                 \
  void NAME##_axpy4(double* t, const double* const* l, const double* y, int64_t len, int64_t pf) {         \
    axpy4_body<POLICY>(t, l, y, len, pf);                                                                  \
  }                                                                                                        \
  constexpr Table NAME = {NAME##_dot, NAME##_dot4, NAME##_axpy, NAME##_axpy4};
ORVEX_SWEEP_BUILD(sweep_plain, lanes::Plain)
ORVEX_SWEEP_BUILD(sweep_avx2, lanes::Avx2, "avx2")
ORVEX_SWEEP_BUILD(sweep_avx512, lanes::Avx512, "avx512f")
#undef ORVEX_SWEEP_BUILD

// By the dispatch's number of the build.
static_assert(lanes::Plain::build == 0 && lanes::Avx2::build == 1 && lanes::Avx512::build == 2);
const Table kBuilds[3] = {sweep_plain, sweep_avx2, sweep_avx512};
// build: 2 AVX-512, 1 AVX2, 0 plain; -1, or one the processor lacks: the best it has.
int usable_build(int build) {
  static const runtime::CpuBuilds cpu =
      runtime::cpu_builds(runtime::kCpuAvx512f | runtime::kCpuAvx512vl | runtime::kCpuBmi2, runtime::kCpuAvx2);
  return cpu.usable(build);
}
const Table& pick(int build = -1) { return kBuilds[usable_build(build)]; }

}  // namespace kern
}  // namespace

namespace solve_kernels {
int best_build() { return kern::usable_build(-1); }
double dot(const double* a, const double* b, int64_t len, int build) { return kern::pick(build).dot(a, b, len); }
void dot4(const double* const* l, const double* t, int64_t len, double* s, int build) {
  kern::pick(build).dot4(l, t, len, s, 0);
}
void axpy(double* t, const double* l, double y, int64_t len, int build) { kern::pick(build).axpy(t, l, y, len); }
void axpy4(double* t, const double* const* l, const double* y, int64_t len, int build) {
  kern::pick(build).axpy4(t, l, y, len, 0);
}
}  // namespace solve_kernels

namespace {

// x := inv(L) x over the columns from `start` on. With Scale::half (LDL
// form) x(c) becomes its value divided by sqrt(d) while the updates use the
// value before the division. Inside a supernode the diagonal block is solved
// first; the rows below are then gathered once and updated column after
// column (every entry sees the same subtractions in the same order as a
// column-by-column sweep), four columns per pass.
// Column c's value y on its way through the forward sweep: divided by d for
// a Cholesky form; x(c) becomes y / sqrt(d) (half) or y / d (pivot) while y
// itself feeds the updates.
template <Scale mode>
inline void scale_forward(double* xc, double& y, double d) {
  if constexpr (mode == Scale::chol) {
    y = y / d;
    *xc = y;
  } else if constexpr (mode == Scale::half) {
    *xc = y / std::sqrt(d);
  } else if constexpr (mode == Scale::pivot) {
    *xc = y / d;
  }
}

// Column c's value at the end of the backward sweep, from its value, the
// sum of the products with the later rows and its diagonal d.
template <Scale mode>
inline double finish_backward(double xc, double sum, double d) {
  if constexpr (mode == Scale::half) {
    const double g = std::sqrt(d);
    return (xc - g * sum) / g;
  } else if constexpr (mode == Scale::chol) {
    return (xc - sum) / d;
  } else {
    return xc - sum;
  }
}

// Eight products added in a fixed tree: lanes i and i+4, then i and i+2,
// then the two left.
[[gnu::always_inline]] inline double tree8(const double* p) {
  const double h0 = p[0] + p[4], h1 = p[1] + p[5], h2 = p[2] + p[6], h3 = p[3] + p[7];
  return (h0 + h2) + (h1 + h3);
}

// A column's products with its nb rows below in eights, each added in the
// tree of tree8 and the eights in order (the last filled up with zeros):
// the full eights written out, which the compiler keeps in registers.
[[gnu::always_inline]] inline double eights_sum(const double* l, const int32_t* rows, const double* x, int64_t nb) {
  double sum = 0.0;
  int64_t k = 0;
  for (; k + 8 <= nb; k += 8) {
    const double p0 = l[k] * x[rows[k] - 1], p1 = l[k + 1] * x[rows[k + 1] - 1], p2 = l[k + 2] * x[rows[k + 2] - 1],
                 p3 = l[k + 3] * x[rows[k + 3] - 1], p4 = l[k + 4] * x[rows[k + 4] - 1],
                 p5 = l[k + 5] * x[rows[k + 5] - 1], p6 = l[k + 6] * x[rows[k + 6] - 1],
                 p7 = l[k + 7] * x[rows[k + 7] - 1];
    const double t = ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7));
    sum = k == 0 ? t : sum + t;
  }
  if (k < nb) {
    double p[8] = {};
    for (int64_t i = 0; k + i < nb; ++i) p[i] = l[k + i] * x[rows[k + i] - 1];
    sum = k == 0 ? tree8(p) : sum + tree8(p);
  }
  return sum;
}

// How a run of one-column supernodes reaches the rows below a column: one
// row at a time on the plain and AVX2 builds. `subtract` updates them with
// the column's value y, `sum` adds the column's products with them: at most
// four as (p0 + p2) + (p1 + p3) (missing ones zero), more in eights (the
// last one filled up with zeros), each eight added in the tree of tree8 and
// the eights in order, as the AVX-512 build adds them.
template <class P>
struct NarrowRows {
  static void subtract(double* x, const int32_t* rows, const double* l, double y, int64_t nb) {
    for (int64_t k = 0; k < nb; ++k) x[rows[k] - 1] = x[rows[k] - 1] - l[k] * y;
  }
  static double sum(const double* l, const int32_t* rows, const double* x, int64_t nb) {
    if (nb > 4) return eights_sum(l, rows, x, nb);
    double p[4] = {};
    for (int64_t i = 0; i < nb; ++i) p[i] = l[i] * x[rows[i] - 1];
    return (p[0] + p[2]) + (p[1] + p[3]);
  }
};

// Columns with more rows below than this go one row at a time in the
// AVX-512 runs too: the processor's own reordering of the scalar loop beats
// the gathers and scatters there.
constexpr int64_t kLongColumn = 8;

// The AVX-512 build: a column of at most eight rows below as one masked
// gather (and scatter) of four or eight lanes (few branches on the row
// count), longer columns as the plain build. The same operations on the
// same values, so the same bits. The rows of a column are distinct, so a
// scatter has no conflicts.
template <>
struct NarrowRows<runtime::lanes::Avx512> {
#define ORVEX_NARROW512 gnu::target("avx512f,avx512vl,bmi2")
  // The first nb lanes (the others off).
  [[ORVEX_NARROW512]] static __mmask8 first(int64_t nb) {
    return static_cast<__mmask8>(_bzhi_u32(0xffu, static_cast<uint32_t>(nb)));
  }
  // x(rows[i]) in the lanes of m (the others 0), four or eight lanes, with
  // the zero-based rows in `at`.
  [[ORVEX_NARROW512]] static __m256d gather4(const double* x, const int32_t* rows, __mmask8 m, __m128i& at) {
    at = _mm_sub_epi32(_mm_maskz_loadu_epi32(m, rows), _mm_set1_epi32(1));
    return _mm256_mmask_i32gather_pd(_mm256_setzero_pd(), m, at, x, 8);
  }
  [[ORVEX_NARROW512]] static __m512d gather8(const double* x, const int32_t* rows, __mmask8 m, __m256i& at) {
    at = _mm256_sub_epi32(_mm256_maskz_loadu_epi32(m, rows), _mm256_set1_epi32(1));
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, at, x, 8);
  }
  // The lanes of a four-lane sum added as (p0 + p2) + (p1 + p3).
  [[ORVEX_NARROW512]] static double add4(__m256d p) {
    const __m128d g = _mm_add_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
    return _mm_cvtsd_f64(_mm_add_sd(g, _mm_unpackhi_pd(g, g)));
  }

  [[ORVEX_NARROW512]] static void subtract(double* x, const int32_t* rows, const double* l, double y, int64_t nb) {
    if (nb <= 4) {  // most columns: four lanes
      const __mmask8 m = first(nb);
      __m128i at;
      const __m256d xv = gather4(x, rows, m, at);
      _mm256_mask_i32scatter_pd(
          x, m, at, _mm256_sub_pd(xv, _mm256_mul_pd(_mm256_maskz_loadu_pd(m, l), _mm256_set1_pd(y))), 8);
      return;
    }
    if (nb > kLongColumn) {  // long columns: one row at a time goes faster
      NarrowRows<runtime::lanes::Plain>::subtract(x, rows, l, y, nb);
      return;
    }
    // five to eight rows: eight lanes
    const __mmask8 m = first(nb);
    __m256i at;
    const __m512d xv = gather8(x, rows, m, at);
    _mm512_mask_i32scatter_pd(x, m, at,
                              _mm512_sub_pd(xv, _mm512_mul_pd(_mm512_maskz_loadu_pd(m, l), _mm512_set1_pd(y))), 8);
  }
  [[ORVEX_NARROW512]] static double sum(const double* l, const int32_t* rows, const double* x, int64_t nb) {
    if (nb <= 4) {  // most columns: four lanes
      const __mmask8 m = first(nb);
      __m128i at;
      const __m256d xv = gather4(x, rows, m, at);
      return add4(_mm256_mul_pd(_mm256_maskz_loadu_pd(m, l), xv));
    }
    if (nb > kLongColumn) return eights_sum(l, rows, x, nb);
    // five to eight rows: one eight, added in the tree of tree8
    const __mmask8 m = first(nb);
    __m256i at;
    const __m512d xv = gather8(x, rows, m, at);
    const __m512d p = _mm512_mul_pd(_mm512_maskz_loadu_pd(m, l), xv);
    return add4(_mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xf, p, 0), _mm512_maskz_extractf64x4_pd(0xf, p, 1)));
  }
#undef ORVEX_NARROW512
};

// Forward sweep over the run of one-column supernodes from s on (the first
// of them at or after the start column); returns the supernode after the run.
template <class P, Scale mode, bool skip_zero>
inline int32_t forward_run(const Sx2Factor& f, double* x, int32_t s) {
  const int32_t* const snode = f.snode;
  const int64_t* const XBSUB = f.XBSUB;
  const int64_t* const EXTLNZ = f.EXTLNZ;
  const int32_t* const BSUB = f.BSUB;
  const double* const ELNZ = f.ELNZ;
  const int32_t* const iszero = f.iszero;
  const int32_t ns = f.ns;
  int32_t first = snode[s - 1];
  int64_t xb = XBSUB[s - 1];
  for (; s <= ns; ++s) {
    const int32_t next = snode[s];
    if (next != first + 1) break;
    const int64_t xb1 = XBSUB[s];
    const int64_t nb = xb1 - xb;
    const int32_t* rows = BSUB + (xb - 1);
    const int32_t c = first;
    xb = xb1;
    first = next;
    const double* p0 = ELNZ + (EXTLNZ[s - 1] - 1);
    const double d = p0[0];
    double y = x[c - 1];
    if ((skip_zero && y == 0.0) || (is_true(iszero[c - 1]) || !(d > 0.0))) {
      x[c - 1] = 0.0;
      continue;
    }
    scale_forward<mode>(x + c - 1, y, d);
    NarrowRows<P>::subtract(x, rows, p0 + 1, y, nb);
  }
  return s;
}

// Backward sweep over the run of one-column supernodes from s down (while
// their column is at or after the start column); returns the supernode
// before the run.
template <class P, Scale mode, class Out>
inline int32_t backward_run(const Sx2Factor& f, double* x, int32_t s, int32_t start, const Out& out) {
  const int32_t* const snode = f.snode;
  const int64_t* const XBSUB = f.XBSUB;
  const int64_t* const EXTLNZ = f.EXTLNZ;
  const int32_t* const BSUB = f.BSUB;
  const double* const ELNZ = f.ELNZ;
  const int32_t* const iszero = f.iszero;
  int32_t last = snode[s];
  int64_t xb1 = XBSUB[s];
  FetchDown values(ELNZ, ELNZ + (EXTLNZ[s] - 1)), indices(BSUB, BSUB + (xb1 - 1));
  for (; s >= 1; --s) {
    const int32_t c = snode[s - 1];
    if (c != last - 1 || c < start) break;
    const int64_t xb = XBSUB[s - 1];
    const int64_t nb = xb1 - xb;
    const int32_t* rows = BSUB + (xb - 1);
    last = c;
    xb1 = xb;
    const double* p0 = ELNZ + (EXTLNZ[s - 1] - 1);
    values.ahead_of(p0);
    indices.ahead_of(rows);
    const double d = p0[0];
    if ((is_true(iszero[c - 1]) || !(d > 0.0))) {
      x[c - 1] = 0.0;
      out.put(c, 0.0);
      continue;
    }
    const double sum = NarrowRows<P>::sum(p0 + 1, rows, x, nb);
    x[c - 1] = finish_backward<mode>(x[c - 1], sum, d);
    out.put(c, x[c - 1]);
  }
  return s;
}

// The runs in the plain build and, whole, in the AVX-512 build.
template <Scale mode, bool skip_zero>
[[gnu::noinline, gnu::flatten]] int32_t forward_narrow(const Sx2Factor& f, double* x, int32_t s) {
  return forward_run<runtime::lanes::Plain, mode, skip_zero>(f, x, s);
}
template <Scale mode, bool skip_zero>
[[gnu::noinline, gnu::flatten, gnu::target("avx512f,avx512vl,bmi2")]] int32_t forward_narrow512(const Sx2Factor& f,
                                                                                                double* x,
                                                                                                int32_t s) {
  return forward_run<runtime::lanes::Avx512, mode, skip_zero>(f, x, s);
}
template <Scale mode, class Out>
[[gnu::noinline, gnu::flatten]] int32_t backward_narrow(const Sx2Factor& f, double* x, int32_t s, int32_t start,
                                                        const Out& out) {
  return backward_run<runtime::lanes::Plain, mode>(f, x, s, start, out);
}
template <Scale mode, class Out>
[[gnu::noinline, gnu::flatten, gnu::target("avx512f,avx512vl,bmi2")]] int32_t backward_narrow512(
    const Sx2Factor& f, double* x, int32_t s, int32_t start, const Out& out) {
  return backward_run<runtime::lanes::Avx512, mode>(f, x, s, start, out);
}

// Threads for the rows below a supernode of `entries` factor values in a
// single-vector sweep: the run's team for a supernode of kSweepLeast values
// or more (a factor too large for the caches is read at the pace of one
// thread's memory traffic otherwise; smaller supernodes do not pay for
// waking the team), one inside a parallel region. The rows (going forward)
// or the columns (going backward) are shared out whole, each value computed
// as on one thread: the same bits for any team.
constexpr int64_t kSweepLeast = int64_t{1} << 18;
int sweep_team(int64_t entries) {
  if (entries < kSweepLeast || omp_in_parallel()) return 1;
  return runtime::caller_team();
}
// The team for the diagonal block of a supernode from `width` columns before
// its end: a team (sweep_team's) only for more than two chunks of columns.
// Going backward the chunks are taken on any team, so that the sums are the
// same.
int diag_team(int64_t width) { return width > 2 * kDiagChunkLeast ? sweep_team(width * (width + 1) / 2) : 1; }
// Piece q of `team` of 0 .. len-1, cut at multiples of eight.
inline int64_t piece_start(int64_t len, int q, int team) { return q == team ? len : len * q / team / 8 * 8; }

// Rows k0 .. k1-1 below supernode v take its A active columns (w.cols,
// values w.y) straight in x, each row's subtractions in column order: the
// operations of the gathered rows' axpy, one column after another, without
// the gathering.
template <int A>
void straight_below(const Snv& v, const SweepScratch& w, double* x, int64_t k0, int64_t k1) {
  const double* l[A];
  double y[A];
  for (int a = 0; a < A; ++a) {
    l[a] = v.below(w.cols[static_cast<size_t>(a)]);
    y[a] = w.y[static_cast<size_t>(a)];
  }
  for (int64_t k = k0; k < k1; ++k) {
    double& xr = x[v.rows[k] - 1];
    double r = xr;
    for (int a = 0; a < A; ++a) r = r - l[a][k] * y[a];
    xr = r;
  }
}

// u[j] = the products of column j of a supernode of W columns with its rows
// below, read straight from x: the sums of the kernels' dot, lane for lane.
template <int W>
void straight_dots(const Snv& v, const double* x, double* u) {
  const int64_t nb = v.nb;
  const int32_t* rows = v.rows;
  const double* l[W];
  for (int j = 0; j < W; ++j) l[j] = v.below(j);
  if (nb < 2 * kern::kLanes) {
    double s[W] = {};
    for (int64_t k = 0; k < nb; ++k) {
      const double xv = x[rows[k] - 1];
      for (int j = 0; j < W; ++j) s[j] = s[j] + l[j][k] * xv;
    }
    for (int j = 0; j < W; ++j) u[j] = s[j];
    return;
  }
  double lane[W][kern::kLanes] = {};
  int64_t k = 0;
  for (; k + kern::kLanes <= nb; k += kern::kLanes)
    for (int q = 0; q < kern::kLanes; ++q) {
      const double xv = x[rows[k + q] - 1];
      for (int j = 0; j < W; ++j) lane[j][q] = lane[j][q] + l[j][k + q] * xv;
    }
  for (int q = 0; k < nb; ++k, ++q) {
    const double xv = x[rows[k] - 1];
    for (int j = 0; j < W; ++j) lane[j][q] = lane[j][q] + l[j][k] * xv;
  }
  for (int j = 0; j < W; ++j) {
    for (int h = kern::kLanes / 2; h >= 1; h /= 2)
      for (int q = 0; q < h; ++q) lane[j][q] = lane[j][q] + lane[j][q + h];
    u[j] = lane[j][0];
  }
}
// The same for a supernode of one to three columns.
void straight_above(const Snv& v, const double* x, double* u) {
  if (v.w == 1) return straight_dots<1>(v, x, u);
  if (v.w == 2) return straight_dots<2>(v, x, u);
  return straight_dots<3>(v, x, u);
}

// build: as kern::pick's; the AVX-512 build also takes the runs of
// one-column supernodes (the same bits in every build).
template <Scale mode, bool skip_zero>
void forward_sweep_t(const Sx2Factor& f, SweepScratch& w, double* x, int32_t start, int build) {
  const kern::Table& kt = kern::pick(build);
  const bool wide_runs = kern::usable_build(build) == 2;
  const int32_t* const snode = f.snode;
  const int64_t* const XBSUB = f.XBSUB;
  for (int32_t s = 1; s <= f.ns; ++s) {
    const int32_t first = snode[s - 1], last = snode[s] - 1;
    if (last < start) continue;
    const int64_t nb = XBSUB[s] - XBSUB[s - 1];
    if (first == last && first >= start) {
      // a run of supernodes of one column: the common case of sparse factors
      s = (wide_runs ? forward_narrow512<mode, skip_zero>(f, x, s) : forward_narrow<mode, skip_zero>(f, x, s)) - 1;
      continue;
    }
    const Snv v = supernode(f, s);
    int32_t active = 0;
    if (!v.packed && nb > 0) {
      w.y.resize(static_cast<size_t>(v.w));
      w.cols.resize(static_cast<size_t>(v.w));
    }
    // The diagonal block four columns at a time: each column of the four
    // first takes the updates of the ones before it, then the rows after
    // them take all four (each row's subtractions in column order).
    auto solve_group = [&](int32_t c, DiagGroup& g) {
      g.nq = std::min<int32_t>(4, v.last - c + 1);
      g.n_on = 0;
      for (int32_t q = 0; q < g.nq; ++q) {
        const int32_t col = c + q, j = col - v.first;
        g.on[q] = false;
        g.yq[q] = 0.0;
        g.dq[q] = v.diag(j);
        double y = x[col - 1];
        for (int32_t p = 0; p < q; ++p)
          if (g.on[p]) y = y - g.dq[p][q - p] * g.yq[p];
        x[col - 1] = y;
        const double d = *g.dq[q];
        if ((skip_zero && y == 0.0) || is_flagged(f, col, d)) {
          x[col - 1] = 0.0;
          continue;
        }
        scale_forward<mode>(x + col - 1, y, d);
        g.yq[q] = y;
        g.on[q] = true;
        ++g.n_on;
        if (!v.packed && nb > 0) {
          w.y[static_cast<size_t>(active)] = y;
          w.cols[static_cast<size_t>(active)] = j;
          ++active;
        }
      }
    };
    // rows r0 .. r1 of the block, after group g of columns c .. c+3
    auto rows_after = [&](const DiagGroup& g, int32_t c, int32_t r0, int32_t r1) {
      const int64_t len = r1 - r0 + 1;
      if (len <= 0) return;
      if (g.n_on == 4) {
        const double* l[4] = {g.dq[0] + (r0 - c), g.dq[1] + (r0 - c - 1), g.dq[2] + (r0 - c - 2),
                              g.dq[3] + (r0 - c - 3)};
        kt.axpy4(x + r0 - 1, l, g.yq, len, kFetchInColumn);
      } else {
        for (int32_t q = 0; q < g.nq; ++q)
          if (g.on[q]) kt.axpy(x + r0 - 1, g.dq[q] + (r0 - c - q), g.yq[q], len);
      }
    };
    const int32_t lo = std::max(v.first, start);
    const int team_diag = diag_team(v.last - lo + 1);
    if (team_diag == 1) {
      for (int32_t c = lo; c <= v.last; c += 4) {
        DiagGroup g;
        solve_group(c, g);
        rows_after(g, c, c + g.nq, v.last);
      }
    } else {
      // A wide block in chunks of columns: one thread solves a chunk's own
      // triangle, then the team shares the rows after the chunk out whole;
      // each row takes the groups in order, as on one thread.
      DiagGroup* gs = w.groups();
      const int32_t chunk = diag_chunk(v.last - lo + 1);
#pragma omp parallel num_threads(team_diag)
      {
#pragma omp master
        runtime::note_team("single solve of a wide diagonal block");
        const int q = omp_get_thread_num(), tm = omp_get_num_threads();
        for (int32_t a = lo; a <= v.last; a += chunk) {
          const int32_t b = std::min(v.last, a + chunk - 1);
#pragma omp master
          for (int32_t c = a; c <= b; c += 4) {
            solve_group(c, gs[(c - a) / 4]);
            rows_after(gs[(c - a) / 4], c, c + gs[(c - a) / 4].nq, b);
          }
#pragma omp barrier
          const int64_t rest = v.last - b;
          const int32_t r0 = b + 1 + static_cast<int32_t>(piece_start(rest, q, tm));
          const int32_t r1 = b + static_cast<int32_t>(piece_start(rest, q + 1, tm));
          for (int32_t c = a; c <= b; c += 4) rows_after(gs[(c - a) / 4], c, r0, r1);
#pragma omp barrier
        }
      }
    }
    if (active == 0) continue;
    w.t.resize(static_cast<size_t>(nb));
    double* t = w.t.data();
    // rows k0 .. k1-1 below the supernode take the active columns
    auto rows_below = [&](int64_t k0, int64_t k1) {
      switch (active) {  // fewer than four columns: straight into x
        case 1:
          return straight_below<1>(v, w, x, k0, k1);
        case 2:
          return straight_below<2>(v, w, x, k0, k1);
        case 3:
          return straight_below<3>(v, w, x, k0, k1);
        default:
          break;
      }
      for (int64_t k = k0; k < k1; ++k) t[k] = x[v.rows[k] - 1];
      int32_t a = 0;
      for (; a + 4 <= active; a += 4) {
        const double* l[4] = {v.below(w.cols[a]) + k0, v.below(w.cols[a + 1]) + k0, v.below(w.cols[a + 2]) + k0,
                              v.below(w.cols[a + 3]) + k0};
        kt.axpy4(t + k0, l, w.y.data() + a, k1 - k0, 4 * nb);
      }
      for (; a < active; ++a) kt.axpy(t + k0, v.below(w.cols[a]) + k0, w.y[a], k1 - k0);
      for (int64_t k = k0; k < k1; ++k) x[v.rows[k] - 1] = t[k];
    };
    const int team = sweep_team(nb * active);
    if (team == 1) {
      rows_below(0, nb);
    } else {
#pragma omp parallel num_threads(team)
      {
#pragma omp master
        runtime::note_team("single solve below a supernode");
        const int q = omp_get_thread_num(), tm = omp_get_num_threads();
        rows_below(piece_start(nb, q, tm), piece_start(nb, q + 1, tm));
      }
    }
  }
}

// Where the backward sweep also puts each final value: y(perm(c)) in the
// caller's order (the permutation back, folded into the sweep), or nowhere.
struct EmitNone {
  void put(int32_t, double) const {}
};
struct EmitPerm {
  runtime::VectorRef<double> y;
  const int32_t* perm;
  void put(int32_t c, double v) const { y[perm[c - 1] - 1] = v; }
};
// The same into a contiguous sol.
struct EmitPermUnit {
  double* y;
  const int32_t* perm;
  void put(int32_t c, double v) const { y[perm[c - 1] - 1] = v; }
};

// x := inv(L') x over the columns from `start` on; Scale::half multiplies
// the entries by sqrt(d) and divides by it (the half-solve of an LDL form).
// The rows below a supernode are gathered once and each column's products
// with them summed four columns at a time; the diagonal block goes in
// groups of four columns from the last (the group's products with the
// later rows of the block, then its own rows in order, then the rows below).
template <Scale mode, class Out = EmitNone>
void backward_sweep_t(const Sx2Factor& f, SweepScratch& w, double* x, int32_t start, int build,
                      const Out& out = Out{}) {
  const kern::Table& kt = kern::pick(build);
  const bool wide_runs = kern::usable_build(build) == 2;
  const int32_t* const snode = f.snode;
  const int64_t* const XBSUB = f.XBSUB;
  for (int32_t s = f.ns; s >= 1; --s) {
    const int32_t first = snode[s - 1], last = snode[s] - 1;
    if (last < start) break;
    const int64_t nb = XBSUB[s] - XBSUB[s - 1];
    if (first == last) {
      s = (wide_runs ? backward_narrow512<mode>(f, x, s, start, out) : backward_narrow<mode>(f, x, s, start, out)) +
          1;
      continue;
    }
    const Snv v = supernode(f, s);
    // the sums over the rows below, four columns at a time
    const double* below_sum = nullptr;
    if (!v.packed && nb > 0) {
      w.t.resize(static_cast<size_t>(nb));
      w.y.resize(static_cast<size_t>(v.w));
      const double* t = w.t.data();
      double* u = w.y.data();
      // groups g0 .. g1-1 of four columns, and the columns after the last
      // group when `tail`
      auto columns = [&](int32_t g0, int32_t g1, bool tail) {
        for (int32_t j = 4 * g0; j < 4 * g1; j += 4) {
          const double* l[4] = {v.below(j), v.below(j + 1), v.below(j + 2), v.below(j + 3)};
          kt.dot4(l, t, nb, u + j, 4 * nb);
        }
        if (tail)
          for (int32_t j = v.w / 4 * 4; j < v.w; ++j) u[j] = kt.dot(v.below(j), t, nb);
      };
      const int team = sweep_team(nb * v.w);
      if (team == 1 && v.w < 4) {
        straight_above(v, x, u);
      } else if (team == 1) {
        for (int64_t k = 0; k < nb; ++k) w.t[static_cast<size_t>(k)] = x[v.rows[k] - 1];
        columns(0, v.w / 4, true);
      } else {
        double* tw = w.t.data();
        const int32_t groups = v.w / 4;
#pragma omp parallel num_threads(team)
        {
#pragma omp master
          runtime::note_team("single solve above a supernode");
          const int q = omp_get_thread_num(), tm = omp_get_num_threads();
          for (int64_t k = piece_start(nb, q, tm); k < piece_start(nb, q + 1, tm); ++k) tw[k] = x[v.rows[k] - 1];
#pragma omp barrier
          columns(static_cast<int32_t>(static_cast<int64_t>(groups) * q / tm),
                  static_cast<int32_t>(static_cast<int64_t>(groups) * (q + 1) / tm), q == tm - 1);
        }
      }
      below_sum = u;
    }
    // The diagonal block in groups of up to four columns from the last: the
    // products of a group's columns with the rows after the group, four
    // columns at once, then the group's own rows in ascending order.
    const int32_t lo = std::max(v.first, start);
    // s[c - c0] = the products of column c of group c0 .. c1 with rows r0 .. r1
    auto group_dots = [&](int32_t c0, int32_t c1, int32_t r0, int32_t r1, double* s) {
      const int64_t len = r1 - r0 + 1;
      const int32_t j0 = c0 - v.first;
      if (c1 - c0 == 3) {
        const double* l[4];
        for (int32_t q = 0; q < 4; ++q) l[q] = v.diag(j0 + q) + (r0 - (c0 + q));
        kt.dot4(l, x + r0 - 1, len, s, kFetchInColumn);
      } else {
        for (int32_t c = c0; c <= c1; ++c) s[c - c0] = kt.dot(v.diag(c - v.first) + (r0 - c), x + r0 - 1, len);
      }
    };
    // the group's columns from the last, given their products with the rows after it
    auto finish_group = [&](int32_t c0, int32_t c1, const double* after) {
      for (int32_t c = c1; c >= c0; --c) {
        const int32_t j = c - v.first;
        const double* dp = v.diag(j);
        const double d = *dp;
        if (is_flagged(f, c, d)) {
          x[c - 1] = 0.0;
          out.put(c, 0.0);
          continue;
        }
        double sum = after[c - c0];
        for (int32_t r = c + 1; r <= c1; ++r) sum = sum + dp[r - c] * x[r - 1];
        if (below_sum != nullptr) sum = sum + below_sum[j];
        x[c - 1] = finish_backward<mode>(x[c - 1], sum, d);
        out.put(c, x[c - 1]);
      }
    };
    const int64_t width = v.last - lo + 1;
    if (width <= 2 * kDiagChunkLeast) {
      for (int32_t c1 = v.last; c1 >= lo;) {
        const int32_t c0 = std::max(lo, c1 - 3);
        double after[4] = {};
        group_dots(c0, c1, c1 + 1, v.last, after);
        finish_group(c0, c1, after);
        c1 = c0 - 1;
      }
      continue;
    }
    // A wide block in chunks of columns from the last: the products of a
    // chunk's columns with the rows after it (a group's four on one thread,
    // the groups shared out by a team), then on one thread the products
    // with the chunk's own rows, the two added, and the chunk's columns.
    // The same sums on any team.
    const int32_t chunk = diag_chunk(width);
    w.far.resize(static_cast<size_t>(chunk));
    double* far = w.far.data();
    auto chunk_far = [&](int32_t a, int32_t b, int q, int tm) {
      const int32_t groups = (b - a + 4) / 4;
      for (int32_t k = groups * q / tm; k < groups * (q + 1) / tm; ++k) {
        const int32_t c1 = b - 4 * k, c0 = std::max(a, c1 - 3);
        group_dots(c0, c1, b + 1, v.last, far + (c0 - a));
      }
    };
    // The chunk's groups from the last: each group's products with its rows
    // in the chunk, added to those with the rows after the chunk, and its
    // columns. with_far: the group takes the latter itself, right after the
    // former (one thread: the same sums, each column read from below its
    // group to its end in one go; a team has them for the whole chunk first).
    auto chunk_near = [&](int32_t a, int32_t b, bool with_far) {
      for (int32_t c1 = b; c1 >= a;) {
        const int32_t c0 = std::max(a, c1 - 3);
        double after[4] = {};
        group_dots(c0, c1, c1 + 1, b, after);
        if (with_far) group_dots(c0, c1, b + 1, v.last, far + (c0 - a));
        for (int32_t c = c0; c <= c1; ++c) after[c - c0] = after[c - c0] + far[c - a];
        finish_group(c0, c1, after);
        c1 = c0 - 1;
      }
    };
    const int team_diag = diag_team(width);
    if (team_diag == 1) {
      for (int32_t b = v.last; b >= lo;) {
        const int32_t a = std::max(lo, b - chunk + 1);
        chunk_near(a, b, true);
        b = a - 1;
      }
    } else {
#pragma omp parallel num_threads(team_diag)
      {
#pragma omp master
        runtime::note_team("single solve of a wide diagonal block");
        const int q = omp_get_thread_num(), tm = omp_get_num_threads();
        for (int32_t b = v.last; b >= lo;) {
          const int32_t a = std::max(lo, b - chunk + 1);
          chunk_far(a, b, q, tm);
#pragma omp barrier
#pragma omp master
          chunk_near(a, b, false);
#pragma omp barrier
          b = a - 1;
        }
      }
    }
  }
}

}  // namespace

// The sweeps with their mode fixed at compile time (the inner loops then
// carry no tests of it).
void forward_sweep(const Sx2Factor& f, SweepScratch& w, double* x, Scale mode, bool skip_zero, int32_t start,
                   int build) {
  auto run = [&](auto m) {
    if (skip_zero) {
      forward_sweep_t<decltype(m)::value, true>(f, w, x, start, build);
    } else {
      forward_sweep_t<decltype(m)::value, false>(f, w, x, start, build);
    }
  };
  switch (mode) {
    case Scale::chol:
      return run(std::integral_constant<Scale, Scale::chol>{});
    case Scale::unit:
      return run(std::integral_constant<Scale, Scale::unit>{});
    case Scale::half:
      return run(std::integral_constant<Scale, Scale::half>{});
    case Scale::pivot:
      return run(std::integral_constant<Scale, Scale::pivot>{});
  }
}

void backward_sweep(const Sx2Factor& f, SweepScratch& w, double* x, Scale mode, int32_t start, int build) {
  switch (mode) {
    case Scale::chol:
      return backward_sweep_t<Scale::chol>(f, w, x, start, build);
    case Scale::half:
      return backward_sweep_t<Scale::half>(f, w, x, start, build);
    case Scale::unit:
    case Scale::pivot:
      return backward_sweep_t<Scale::unit>(f, w, x, start, build);
  }
}

void forward_sweep(const Sx2Factor& f, double* x, Scale mode, bool skip_zero, int32_t start, int build) {
  const SweepRoom room(f);
  forward_sweep(f, *room, x, mode, skip_zero, start, build);
}

void backward_sweep(const Sx2Factor& f, double* x, Scale mode, int32_t start, int build) {
  const SweepRoom room(f);
  backward_sweep(f, *room, x, mode, start, build);
}

namespace solve_kernels {
void forward_sweep(const Sx2Factor& f, double* x, int mode, bool skip_zero, int32_t start, int build) {
  supernodal::forward_sweep(f, x, static_cast<Scale>(mode), skip_zero, start, build);
}
void backward_sweep(const Sx2Factor& f, double* x, int mode, int32_t start, int build) {
  supernodal::backward_sweep(f, x, static_cast<Scale>(mode), start, build);
}
}  // namespace solve_kernels

void diagonal_sweep(const Sx2Factor& f, double* x, bool keep_zero) {
  for (int32_t s = f.ns; s >= 1; --s) {
    const int32_t first = f.snode[s - 1], last = f.snode[s] - 1;
    const double* p0 = f.ELNZ + (f.EXTLNZ[s - 1] - 1);
    const int64_t w = last - first + 1;
    const bool packed = f.XBSUB[s] == f.XBSUB[s - 1] && f.b > 0 && w > f.b;
    const Snv v = packed ? supernode(f, s) : Snv{};
    for (int32_t c = last; c >= first; --c) {
      const double d = !packed ? p0[(c - first) * (w + 1)]
                               : (f.EXIDIAG != nullptr ? p0[f.EXIDIAG[c - 1] - 1] : *v.diag(c - first));
      if (is_flagged(f, c, d)) {
        x[c - 1] = 0.0;
      } else if (!(keep_zero && x[c - 1] == 0.0)) {
        x[c - 1] = x[c - 1] / d;
      }
    }
  }
}

// ---- single-vector steps of the solve ----

void vurl_solve_lower(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = f.n < 1 ? 1 : 0;
  if (kernel_error == 0) forward_sweep(f, x, scale_of(ldl_flag, false), true, 1);
}

void vurl_solve_diag(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = 0;
  if (ldl_flag) diagonal_sweep(f, x, true);
}

void vurl_solve_upper(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = f.n < 1 ? 1 : 0;
  if (kernel_error == 0) backward_sweep(f, x, scale_of(ldl_flag, false), 1);
}

namespace {
// w(k) = rhs(perm(k)) for the n equations, eight at a time by gathers.
[[gnu::target("avx512f,avx512vl,bmi2")]] void permute_in512(const double* rhs, const int32_t* perm, int32_t n,
                                                            double* w) {
  const __m256i one = _mm256_set1_epi32(1);
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(perm + k)), one);
    _mm512_storeu_pd(w + k, _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, at, rhs, 8));
  }
  for (; k < n; ++k) w[k] = rhs[perm[k] - 1];
}
}  // namespace

void solve_one_rhs(const Sx2Factor& f, SweepScratch& room, const int32_t* perm, bool constrained, bool ldl_flag,
                   runtime::VectorRef<const double> rhs, runtime::VectorRef<double> sol, double* w, int build) {
  const int32_t n = f.n;
  if (rhs.stride == 1 && kern::usable_build(build) == 2) {
    permute_in512(rhs.data, perm, n, w);
  } else if (rhs.stride == 1) {
    for (int32_t k = 0; k < n; ++k) w[k] = rhs.data[perm[k] - 1];
  } else {
    for (int32_t k = 0; k < n; ++k) w[k] = rhs[perm[k] - 1];
  }
  if (constrained)
    for (int32_t k = 0; k < n; ++k)
      if (is_true(f.iszero[k])) w[k] = 0.0;
  // The forward sweep of an LDL form also divides each value by its pivot
  // once the value is final (the diagonal step, fused), and the backward
  // sweep puts each final value straight into sol (the permutation back,
  // fused).
  forward_sweep(f, room, w, ldl_flag ? Scale::pivot : Scale::chol, true, 1, build);
  auto backward = [&](const auto& out) {
    if (ldl_flag) {
      backward_sweep_t<Scale::unit>(f, room, w, 1, build, out);
    } else {
      backward_sweep_t<Scale::chol>(f, room, w, 1, build, out);
    }
  };
  if (sol.stride == 1) {
    backward(EmitPermUnit{sol.data, perm});
  } else {
    backward(EmitPerm{sol, perm});
  }
}

void solve_one_rhs(const Sx2Factor& f, const int32_t* perm, bool constrained, bool ldl_flag,
                   runtime::VectorRef<const double> rhs, runtime::VectorRef<double> sol, double* w, int build) {
  const SweepRoom room(f);
  solve_one_rhs(f, *room, perm, constrained, ldl_flag, rhs, sol, w, build);
}

void vurl_solve(runtime::VectorRef<const double> rhs, runtime::VectorRef<double> sol, int32_t& status) {
  VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() != STAT_FAC) {
    status = vurl_status::bad_step;
    return;
  }
  const Sx2Factor f = state_factor(s);
  if (rhs.size != f.n || sol.size != f.n) {
    status = vurl_status::bad_arguments;
    return;
  }
  const Timing t;
  status = vurl_status::no_temporary_memory;
  double* w = nullptr;
  std::optional<SweepRoom> room;  // the sweeps below work in it
  try {
    room.emplace(f);
    SweepScratch& ws = **room;
    reserve_scratch(ws, f.n);
    ws.x.resize(static_cast<size_t>(f.n));
    w = ws.x.data();
  } catch (const std::bad_alloc&) {
    return;
  }
  const bool ldl_flag = s.IPARM.factor_type() != type_CHOL;
  status = vurl_status::solve_trouble;
  // The steps refuse only n < 1, which the length checks leave no room for
  // here, so sol is not cleared first: the backward sweep writes every
  // element of it.
  solve_one_rhs(f, **room, s.perm.data(), s.IPARM.user_constraints() > 0, ldl_flag, rhs, sol, w);
  t.record(s);
  status = vurl_status::ok;
}

// ---- loop kernels ----

void solve_sx2_forward(const Sx2Factor& f, int32_t nrhs, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = f.n <= 0 || nrhs != 1 ? 1 : 0;
  if (kernel_error == 0) forward_sweep(f, x, scale_of(ldl_flag, false), false, 1);
}

void solve_sx2_backward(const Sx2Factor& f, int32_t nrhs, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = f.n <= 0 || nrhs != 1 ? 1 : 0;
  if (kernel_error == 0) backward_sweep(f, x, scale_of(ldl_flag, false), 1);
}

void solve_sx2_diagonal(const Sx2Factor& f, int32_t nrhs, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = 0;
  if (!ldl_flag) return;
  if (f.n <= 0 || nrhs <= 0) {
    kernel_error = 1;
    return;
  }
  Sx2Factor g = f;
  g.EXIDIAG = nullptr;
  diagonal_sweep(g, x, false);
}

void solve_sx2_diagonal_nz(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = 0;
  if (!ldl_flag) return;
  if (f.n <= 0) {
    kernel_error = 1;
    return;
  }
  diagonal_sweep(f, x, true);
}

void solve_sx2_forward_from(const Sx2Factor& f, int32_t nrhs, const double* rhs, double* x, bool ldl_flag,
                            int32_t& kernel_error, int32_t startj) {
  kernel_error = f.n <= 0 || nrhs != 1 ? 1 : 0;
  if (kernel_error != 0) return;
  if (x != rhs) std::copy(rhs, rhs + f.n, x);
  forward_sweep(f, x, scale_of(ldl_flag, true), true, start_column(f, startj));
}

void solve_sx2_backward_from(const Sx2Factor& f, int32_t nrhs, const double* rhs, double* x, bool ldl_flag,
                             int32_t& kernel_error, int32_t startj) {
  kernel_error = f.n <= 0 || nrhs != 1 ? 1 : 0;
  if (kernel_error != 0) return;
  if (x != rhs) std::copy(rhs, rhs + f.n, x);
  backward_sweep(f, x, scale_of(ldl_flag, true), start_column(f, startj));
}

}  // namespace orvex::supernodal
