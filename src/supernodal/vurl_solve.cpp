// Solutions and products with the supernodal factor. The sweeps walk the
// supernodes column by column; inside a column the entries below the
// diagonal within the supernode follow the diagonal contiguously in both
// layouts, and the rows below the diagonal block (column-block layout only)
// are reached through BSUB.
#include "supernodal/vurl_solve.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/clock.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/solve_supernode.h"

namespace orvex::supernodal {
namespace {

using Snv = Sx2Supernode;
inline Snv supernode(const Sx2Factor& f, int32_t s) { return sx2_supernode_of(f, s); }

// How a column's value is scaled on the way.
// pivot: the unit form whose values leave the forward sweep divided by their
// pivots (the forward and the diagonal step in one pass).
enum class Scale { chol, unit, half, pivot };

Scale scale_of(bool ldl_flag, bool half) {
  if (!ldl_flag) return Scale::chol;
  return half ? Scale::half : Scale::unit;
}

}  // namespace

// A group of up to four columns of a diagonal block as the forward sweep
// solved them: their values, diagonals and which were not flagged.
struct DiagGroup {
  double yq[4] = {};
  const double* dq[4] = {};
  bool on[4] = {};
  int32_t n_on = 0, nq = 0;
};

namespace {
// Columns of a wide diagonal block a team takes at a time: a sixteenth of
// the block's width within 256 .. 1024, a multiple of four (the groups of
// four stay where one thread has them). A team waits for its first thread
// twice a chunk (in a sleep, under passive waits), and that thread alone
// solves a chunk's own triangle: wide chunks for wide blocks. Blocks of at
// most two of the narrowest chunks are not cut.
constexpr int32_t kDiagChunkLeast = 256, kDiagChunkMost = 1024;
inline int32_t diag_chunk(int64_t width) {
  return static_cast<int32_t>(std::clamp<int64_t>((width / 16 + 3) / 4 * 4, kDiagChunkLeast, kDiagChunkMost));
}
// How far down its own columns a diagonal block's four-column kernels fetch
// ahead (values): 2 KB, measured against fetching the next group's columns.
constexpr int64_t kFetchInColumn = 256;

}  // namespace

// The work room of the sweeps: the gathered rows below a supernode and the
// values of its active columns, a wide diagonal block's chunk, and a single
// solve's vector in factor order (a fresh one on every call cost a page fault
// per page). n values and indices a vector.
struct SweepScratch {
  std::vector<double> t;
  std::vector<double> y;
  std::vector<int32_t> cols;
  std::vector<DiagGroup> chunk;  // a chunk's groups (forward)
  std::vector<double> far;       // a chunk's sums over the rows after it (backward)
  runtime::UnsetVector<double> x;
  ProductRoom products;  // the block solves' long products
  DiagGroup* groups() {
    chunk.resize(kDiagChunkMost / 4);
    return chunk.data();
  }
};

size_t sweep_room_product_bytes(const SweepScratch& room) { return room.products.bytes(); }

namespace {

// The sweeps' room for one call. Each caller has its own, so that several
// threads may solve with one factor at once: the room the factor's state
// keeps for a caller that solved before (a new one when none is kept, or the
// factor belongs to no state), given back when the call ends, and released
// with the state's arrays. A sweep inside a call that holds a room of the
// same state on the same thread works in that room.
class SweepRoom {
 public:
  explicit SweepRoom(const Sx2Factor& f) {
    if (active_ != nullptr && f.rooms != nullptr && active_->rooms_ == f.rooms) {
      room_ = active_->room_;
      return;
    }
    rooms_ = f.rooms;
    if (rooms_ != nullptr) room_ = take_sweep_room(*rooms_, generation_);
    if (room_ == nullptr) room_ = std::make_shared<SweepScratch>();
    outer_ = active_;
    active_ = this;
  }
  ~SweepRoom() {
    if (active_ != this) return;  // a room borrowed from the call around it
    active_ = outer_;
    if (rooms_ != nullptr) keep_sweep_room(*rooms_, std::move(room_), generation_);
  }
  SweepRoom(const SweepRoom&) = delete;
  SweepRoom& operator=(const SweepRoom&) = delete;
  SweepScratch& operator*() const { return *room_; }

 private:
  std::shared_ptr<SliceRooms> rooms_;
  std::shared_ptr<SweepScratch> room_;
  uint64_t generation_ = 0;
  SweepRoom* outer_ = nullptr;
  static thread_local SweepRoom* active_;
};
thread_local SweepRoom* SweepRoom::active_ = nullptr;

// The room made large enough for any supernode of an order-n factor (a
// no-op once it is), so that the sweeps themselves allocate nothing; throws
// std::bad_alloc like any allocation.
void reserve_scratch(SweepScratch& w, int32_t n) {
  w.t.reserve(static_cast<size_t>(n));
  w.y.reserve(static_cast<size_t>(n));
  w.cols.reserve(static_cast<size_t>(n));
  w.chunk.reserve(kDiagChunkMost / 4);
  w.far.reserve(kDiagChunkMost);
}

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
  [[gnu::target("avx512f,avx512vl,bmi2")]] static void subtract(double* x, const int32_t* rows, const double* l,
                                                                double y, int64_t nb) {
    const __m256i one = _mm256_set1_epi32(1);
    if (nb <= 4) {  // most columns: four lanes
      const __mmask8 m4 = static_cast<__mmask8>(_bzhi_u32(0xfu, static_cast<uint32_t>(nb)));
      const __m128i at = _mm_sub_epi32(_mm_maskz_loadu_epi32(m4, rows), _mm256_castsi256_si128(one));
      const __m256d xv = _mm256_mmask_i32gather_pd(_mm256_setzero_pd(), m4, at, x, 8);
      const __m256d lv = _mm256_maskz_loadu_pd(m4, l);
      _mm256_mask_i32scatter_pd(x, m4, at, _mm256_sub_pd(xv, _mm256_mul_pd(lv, _mm256_set1_pd(y))), 8);
      return;
    }
    if (nb > kLongColumn) {  // long columns: one row at a time goes faster
      NarrowRows<runtime::lanes::Plain>::subtract(x, rows, l, y, nb);
      return;
    }
    // five to eight rows: eight lanes
    const __mmask8 m = static_cast<__mmask8>(_bzhi_u32(0xffu, static_cast<uint32_t>(nb)));
    const __m256i at = _mm256_sub_epi32(_mm256_maskz_loadu_epi32(m, rows), one);
    const __m512d xv = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, at, x, 8);
    _mm512_mask_i32scatter_pd(x, m, at,
                              _mm512_sub_pd(xv, _mm512_mul_pd(_mm512_maskz_loadu_pd(m, l), _mm512_set1_pd(y))), 8);
  }
  [[gnu::target("avx512f,avx512vl,bmi2")]] static double sum(const double* l, const int32_t* rows, const double* x,
                                                             int64_t nb) {
    if (nb <= 4) {  // most columns: four lanes
      const __mmask8 m4 = static_cast<__mmask8>(_bzhi_u32(0xfu, static_cast<uint32_t>(nb)));
      const __m128i at = _mm_sub_epi32(_mm_maskz_loadu_epi32(m4, rows), _mm_set1_epi32(1));
      const __m256d xv = _mm256_mmask_i32gather_pd(_mm256_setzero_pd(), m4, at, x, 8);
      const __m256d p = _mm256_mul_pd(_mm256_maskz_loadu_pd(m4, l), xv);
      const __m128d g = _mm_add_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
      return _mm_cvtsd_f64(_mm_add_sd(g, _mm_unpackhi_pd(g, g)));
    }
    if (nb > kLongColumn) return eights_sum(l, rows, x, nb);
    // five to eight rows: one eight, added in the tree of tree8
    const __mmask8 m = static_cast<__mmask8>(_bzhi_u32(0xffu, static_cast<uint32_t>(nb)));
    const __m256i at = _mm256_sub_epi32(_mm256_maskz_loadu_epi32(m, rows), _mm256_set1_epi32(1));
    const __m512d xv = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, at, x, 8);
    const __m512d p = _mm512_mul_pd(_mm512_maskz_loadu_pd(m, l), xv);
    const __m256d h =
        _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xf, p, 0), _mm512_maskz_extractf64x4_pd(0xf, p, 1));
    const __m128d g = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
    return _mm_cvtsd_f64(_mm_add_sd(g, _mm_unpackhi_pd(g, g)));
  }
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
void forward_sweep_t(const Sx2Factor& f, double* x, int32_t start, int build) {
  const SweepRoom room(f);
  SweepScratch& w = *room;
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
void backward_sweep_t(const Sx2Factor& f, double* x, int32_t start, int build, const Out& out = Out{}) {
  const SweepRoom room(f);
  SweepScratch& w = *room;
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

// The sweeps with their mode fixed at compile time (the inner loops then
// carry no tests of it).
void forward_sweep(const Sx2Factor& f, double* x, Scale mode, bool skip_zero, int32_t start, int build = -1) {
  auto run = [&](auto m) {
    if (skip_zero) {
      forward_sweep_t<decltype(m)::value, true>(f, x, start, build);
    } else {
      forward_sweep_t<decltype(m)::value, false>(f, x, start, build);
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

void backward_sweep(const Sx2Factor& f, double* x, Scale mode, int32_t start, int build = -1) {
  switch (mode) {
    case Scale::chol:
      return backward_sweep_t<Scale::chol>(f, x, start, build);
    case Scale::half:
      return backward_sweep_t<Scale::half>(f, x, start, build);
    case Scale::unit:
    case Scale::pivot:
      return backward_sweep_t<Scale::unit>(f, x, start, build);
  }
}

}  // namespace

namespace solve_kernels {
void forward_sweep(const Sx2Factor& f, double* x, int mode, bool skip_zero, int32_t start, int build) {
  supernodal::forward_sweep(f, x, static_cast<Scale>(mode), skip_zero, start, build);
}
void backward_sweep(const Sx2Factor& f, double* x, int mode, int32_t start, int build) {
  supernodal::backward_sweep(f, x, static_cast<Scale>(mode), start, build);
}
}  // namespace solve_kernels

namespace {

// x := inv(D) x (LDL form); flagged pivots give 0.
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

// to[k] = to[k] - l * from[k] for rows too short for the slice kernels,
// which do the same operations.
inline void short_row_sub(double* to, const double* from, double l, int32_t nrhs) {
  for (int32_t k = 0; k < nrhs; ++k) to[k] = to[k] - l * from[k];
}

// Block sweeps over rows of nrhs values; the transposed layout keeps a row
// contiguous, the plain layout is solved one right-hand side at a time with
// the same arithmetic.
void forward_rows(const Sx2Factor& f, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag, int32_t s) {
  const Snv v = supernode(f, s);
  for (int32_t c = v.first; c <= v.last; ++c) {
    const int32_t j = c - v.first;
    const double* dp = v.diag(j);
    const double d = *dp;
    double* xc = X + static_cast<int64_t>(c - 1) * ldx;
    if (is_flagged(f, c, d)) {
      std::fill(xc, xc + nrhs, 0.0);
      continue;
    }
    if (!ldl_flag)
      for (int32_t k = 0; k < nrhs; ++k) xc[k] = xc[k] / d;
    if (nrhs >= 8) {
      slice_rows_scatter_sub(nrhs, xc, X, ldx, c + 1, nullptr, dp + 1, v.last - c);
      if (!v.packed) slice_rows_scatter_sub(nrhs, xc, X, ldx, 0, v.rows, v.below(j), v.nb);
      continue;
    }
    for (int32_t t = 1; t <= v.last - c; ++t)
      short_row_sub(X + static_cast<int64_t>(c + t - 1) * ldx, xc, dp[t], nrhs);
    if (!v.packed)
      for (int64_t q = 0; q < v.nb; ++q)
        short_row_sub(X + static_cast<int64_t>(v.rows[q] - 1) * ldx, xc, v.below(j)[q], nrhs);
  }
}

void backward_rows(const Sx2Factor& f, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag, int32_t s) {
  const Snv v = supernode(f, s);
  for (int32_t c = v.last; c >= v.first; --c) {
    const int32_t j = c - v.first;
    const double* dp = v.diag(j);
    const double d = *dp;
    double* xc = X + static_cast<int64_t>(c - 1) * ldx;
    if (is_flagged(f, c, d)) {
      std::fill(xc, xc + nrhs, 0.0);
      continue;
    }
    if (nrhs >= 8) {
      slice_rows_gather_sub(nrhs, xc, X, ldx, c + 1, nullptr, dp + 1, v.last - c);
      if (!v.packed) slice_rows_gather_sub(nrhs, xc, X, ldx, 0, v.rows, v.below(j), v.nb);
    } else {
      for (int32_t t = 1; t <= v.last - c; ++t)
        short_row_sub(xc, X + static_cast<int64_t>(c + t - 1) * ldx, dp[t], nrhs);
      if (!v.packed)
        for (int64_t q = 0; q < v.nb; ++q)
          short_row_sub(xc, X + static_cast<int64_t>(v.rows[q] - 1) * ldx, v.below(j)[q], nrhs);
    }
    if (!ldl_flag)
      for (int32_t k = 0; k < nrhs; ++k) xc[k] = xc[k] / d;
  }
}

void diagonal_rows(const Sx2Factor& f, double* X, int64_t ldx, int32_t nrhs) {
  for (int32_t s = f.ns; s >= 1; --s) {
    const Snv v = supernode(f, s);
    for (int32_t c = v.last; c >= v.first; --c) {
      const double d = *v.diag(c - v.first);
      double* xc = X + static_cast<int64_t>(c - 1) * ldx;
      if (is_flagged(f, c, d)) {
        std::fill(xc, xc + nrhs, 0.0);
      } else {
        for (int32_t k = 0; k < nrhs; ++k) xc[k] = xc[k] / d;
      }
    }
  }
}

// The panel's pivot flags: set in iszero or a stored diagonal not above zero.
std::vector<int32_t> panel_flags(const Sx2Factor& f, const Snv& v, int64_t P, int64_t kb) {
  std::vector<int32_t> flags(static_cast<size_t>(kb));
  for (int64_t a = 0; a < kb; ++a) {
    const int32_t j = static_cast<int32_t>(P * v.b + a);
    flags[static_cast<size_t>(a)] = is_flagged(f, v.first + j, *v.diag(j)) ? kTrue : kFalse;
  }
  return flags;
}

double* row_start(const rhs_block& X, int64_t row) { return X.trans ? X.X + (row - 1) * X.ldx : X.X + (row - 1); }

void gemm(char ta, char tb, int64_t m, int64_t n, int64_t k, double alpha, const double* A, int64_t lda,
          const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  const BlasInt mm = static_cast<BlasInt>(m), nn = static_cast<BlasInt>(n), kk = static_cast<BlasInt>(k);
  const BlasInt la = static_cast<BlasInt>(lda), lb = static_cast<BlasInt>(ldb), lc = static_cast<BlasInt>(ldc);
  ::dgemm_(&ta, &tb, &mm, &nn, &kk, &alpha, A, &la, B, &lb, &beta, C, &lc, 1, 1);
}

bool refused(const Sx2Factor& f, int32_t nrhs) { return f.n < 1 || nrhs < 1; }

void write_text(const std::string& line) { runtime::write_fmt(runtime::kStdoutUnit, "(A)", line); }

struct Timing {
  double cpu0 = runtime::cpu_time();
  runtime::SystemClock clock0 = runtime::system_clock();
  void record(VurlModuleState& s) const {
    const double cpu1 = runtime::cpu_time();
    const runtime::SystemClock clock1 = runtime::system_clock();
    s.RPARM.solve_cpu_seconds() = cpu1 - cpu0;
    s.RPARM.solve_wall_seconds() = runtime::clock_elapsed(clock0, clock1);
  }
};

// Many right-hand sides side by side (transposed layout) on a column-block
// supernode of some width: the diagonal block through the flagged triangular
// solve and the rows below through one product into a gathered block. The
// sums run in another order than the column loops, within rounding of them.
bool level3_worth(const Snv& v, int32_t nrhs) { return nrhs >= 16 && v.w >= 4; }

void forward_level3(const Sx2Factor& f, const Snv& v, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag,
                    std::vector<double>& T, ProductRoom& room) {
  const std::vector<int32_t> flags = [&] {
    std::vector<int32_t> fl(static_cast<size_t>(v.w));
    for (int32_t j = 0; j < v.w; ++j)
      fl[static_cast<size_t>(j)] = is_flagged(f, v.first + j, *v.diag(j)) ? kTrue : kFalse;
    return fl;
  }();
  double* Xs = X + static_cast<int64_t>(v.first - 1) * ldx;
  dtrsm_flagged('R', 'L', 'T', ldl_flag ? 'U' : 'N', nrhs, v.w, 1.0, v.p0, v.w, Xs, static_cast<int32_t>(ldx),
                flags.data());
  if (v.nb == 0) return;
  T.resize(static_cast<size_t>(nrhs * v.nb));
  slice_product_nt(false, nrhs, v.nb, v.w, Xs, ldx, v.p0 + static_cast<int64_t>(v.w) * v.w, v.nb, T.data(), nrhs,
                   room);
  for (int64_t k = 0; k < v.nb; ++k) {
    double* xr = X + static_cast<int64_t>(v.rows[k] - 1) * ldx;
    const double* t = T.data() + k * nrhs;
    for (int32_t r = 0; r < nrhs; ++r) xr[r] = xr[r] - t[r];
  }
}

void backward_level3(const Sx2Factor& f, const Snv& v, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag,
                     std::vector<double>& T) {
  double* Xs = X + static_cast<int64_t>(v.first - 1) * ldx;
  if (v.nb > 0) {
    T.resize(static_cast<size_t>(nrhs * v.nb));
    for (int64_t k = 0; k < v.nb; ++k) {
      const double* xr = X + static_cast<int64_t>(v.rows[k] - 1) * ldx;
      std::copy(xr, xr + nrhs, T.data() + k * nrhs);
    }
    slice_product_nn_sub(nrhs, v.w, v.nb, T.data(), nrhs, v.p0 + static_cast<int64_t>(v.w) * v.w, v.nb, Xs, ldx);
  }
  std::vector<int32_t> flags(static_cast<size_t>(v.w));
  for (int32_t j = 0; j < v.w; ++j)
    flags[static_cast<size_t>(j)] = is_flagged(f, v.first + j, *v.diag(j)) ? kTrue : kFalse;
  dtrsm_flagged('R', 'L', 'N', ldl_flag ? 'U' : 'N', nrhs, v.w, 1.0, v.p0, v.w, Xs, static_cast<int32_t>(ldx),
                flags.data());
}

}  // namespace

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

void solve_one_rhs(const Sx2Factor& f, const int32_t* perm, bool constrained, bool ldl_flag,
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
  forward_sweep(f, w, ldl_flag ? Scale::pivot : Scale::chol, true, 1, build);
  auto backward = [&](const auto& out) {
    if (ldl_flag) {
      backward_sweep_t<Scale::unit>(f, w, 1, build, out);
    } else {
      backward_sweep_t<Scale::chol>(f, w, 1, build, out);
    }
  };
  if (sol.stride == 1) {
    backward(EmitPermUnit{sol.data, perm});
  } else {
    backward(EmitPerm{sol, perm});
  }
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
  solve_one_rhs(f, s.perm.data(), s.IPARM.user_constraints() > 0, ldl_flag, rhs, sol, w);
  t.record(s);
  status = vurl_status::ok;
}

// ---- several right-hand sides ----

void vurl_msolve_lower(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  for (int32_t s = 1; s <= f.ns; ++s) forward_rows(f, X, nrhs, nrhs, ldl_flag, s);
}

void vurl_msolve_diag(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = 0;
  if (!ldl_flag) return;
  kernel_error = refused(f, nrhs) ? 1 : 0;
  if (kernel_error == 0) diagonal_rows(f, X, nrhs, nrhs);
}

void vurl_msolve_upper(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  for (int32_t s = f.ns; s >= 1; --s) backward_rows(f, X, nrhs, nrhs, ldl_flag, s);
}

void permute_rhs_block(bool trans, int32_t n, int64_t rows, int64_t cols, const int32_t* perm, const double* X,
                       double* W) {
  if (trans) runtime::write_list(runtime::kStdoutUnit, static_cast<int32_t>(rows), static_cast<int32_t>(cols), n);
  for (int32_t i = 1; i <= n; ++i) {
    const int64_t from = perm[i - 1];
    if (trans) {
      std::copy(X + (from - 1) * rows, X + from * rows, W + static_cast<int64_t>(i - 1) * rows);
    } else {
      for (int64_t k = 0; k < cols; ++k) W[(i - 1) + k * rows] = X[(from - 1) + k * rows];
    }
  }
}

void permute_rhs_block_constrained(bool trans, int32_t n, int64_t rows, int64_t cols, const int32_t* perm,
                                   const double* X, double* W, const int32_t* iszero) {
  if (iszero == nullptr) {
    permute_rhs_block(trans, n, rows, cols, perm, X, W);
    return;
  }
  for (int32_t i = 1; i <= n; ++i) {
    const int64_t from = perm[i - 1];
    const bool zero = is_true(iszero[i - 1]);
    if (trans) {
      double* to = W + static_cast<int64_t>(i - 1) * rows;
      if (zero) {
        std::fill(to, to + rows, 0.0);
      } else {
        std::copy(X + (from - 1) * rows, X + from * rows, to);
      }
    } else {
      for (int64_t k = 0; k < cols; ++k) W[(i - 1) + k * rows] = zero ? 0.0 : X[(from - 1) + k * rows];
    }
  }
}

void vurl_msolve(bool trans, int32_t nrhs, double* X, int64_t size, int32_t& status, bool preperm, bool postperm,
                 int32_t verbose) {
  VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() != STAT_FAC) {
    status = vurl_status::bad_step;
    return;
  }
  const Sx2Factor f = state_factor(s);
  const int64_t rows = trans ? nrhs : f.n;
  const int64_t cols = trans ? f.n : nrhs;
  if (nrhs < 0 || size != rows * cols) {
    status = vurl_status::bad_arguments;
    return;
  }
  const bool talk = std::abs(verbose) >= 3;
  if (talk) {
    write_text(" multiple-solution -----");
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I5)", std::string("   nrhs       = "), nrhs);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,L5)", std::string("   trans      = "), trans);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("   rows order = "), rows);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("   cols order = "), cols);
  }
  if (nrhs == 0) {
    status = vurl_status::ok;
    return;
  }
  if (f.n < 1) {  // the steps would refuse it: nothing is touched
    status = vurl_status::solve_trouble;
    return;
  }
  const Timing t;
  std::vector<double> W;
  if (preperm || postperm) {
    status = vurl_status::no_temporary_memory;
    try {
      W.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  const bool ldl_flag = s.IPARM.factor_type() != type_CHOL;
  status = vurl_status::solve_trouble;
  if (preperm) {
    if (s.IPARM.user_constraints() < 1) {
      permute_rhs_block(trans, f.n, rows, cols, s.perm.data(), X, W.data());
    } else {
      permute_rhs_block_constrained(trans, f.n, rows, cols, s.perm.data(), X, W.data(),
                                    s.iszero.empty() ? nullptr : s.iszero.data());
    }
    std::copy(W.begin(), W.end(), X);
  }
  int32_t err = 0;
  if (trans) {
    if (talk) write_text(" - lower solution; multiple rhs");
    vurl_msolve_lower(f, nrhs, X, ldl_flag, err);
    if (talk) write_text(" - diagonal solution; multiple rhs");
    vurl_msolve_diag(f, nrhs, X, ldl_flag, err);
    if (talk) write_text(" - upper solution; multiple rhs");
    vurl_msolve_upper(f, nrhs, X, ldl_flag, err);
  } else {
    for (int32_t k = 1; k <= nrhs; ++k) {
      double* x = X + static_cast<int64_t>(k - 1) * f.n;
      if (talk) runtime::write_fmt(runtime::kStdoutUnit, "(A,I5)", std::string(" - lower solution;    rhs="), k);
      vurl_solve_lower(f, x, ldl_flag, err);
      if (talk) runtime::write_fmt(runtime::kStdoutUnit, "(A,I5)", std::string(" - diagonal solution; rhs="), k);
      vurl_solve_diag(f, x, ldl_flag, err);
      if (talk) runtime::write_fmt(runtime::kStdoutUnit, "(A,I5)", std::string(" - upper solution;    rhs="), k);
      vurl_solve_upper(f, x, ldl_flag, err);
    }
  }
  if (postperm) {
    for (int32_t i = 1; i <= f.n; ++i) {
      const int64_t to = s.perm[i - 1];
      if (trans) {
        std::copy(X + static_cast<int64_t>(i - 1) * rows, X + static_cast<int64_t>(i) * rows,
                  W.data() + (to - 1) * rows);
      } else {
        for (int64_t k = 0; k < cols; ++k) W[static_cast<size_t>((to - 1) + k * rows)] = X[(i - 1) + k * rows];
      }
    }
    std::copy(W.begin(), W.end(), X);
  }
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

namespace {
int32_t start_column(const Sx2Factor& f, int32_t startj) { return startj < 1 || startj > f.n ? 1 : startj; }
}  // namespace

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

void solve_sx2_forward_block(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, X.nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  if (X.trans) {
    for (int32_t s = 1; s <= f.ns; ++s) forward_rows(f, X.X, X.ldx, X.nrhs, ldl_flag, s);
  } else {
    for (int32_t k = 0; k < X.nrhs; ++k) forward_sweep(f, X.X + k * X.ldx, scale_of(ldl_flag, false), false, 1);
  }
}

void solve_sx2_backward_block(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, X.nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  if (X.trans) {
    for (int32_t s = f.ns; s >= 1; --s) backward_rows(f, X.X, X.ldx, X.nrhs, ldl_flag, s);
  } else {
    for (int32_t k = 0; k < X.nrhs; ++k) backward_sweep(f, X.X + k * X.ldx, scale_of(ldl_flag, false), 1);
  }
}

// ---- level-3 kernels ----

void dtrsm_flagged(char side, char uplo, char transa, char diag, int32_t m, int32_t n, double alpha,
                   const double* A, int32_t lda, double* B, int32_t ldb, const int32_t* flags) {
  auto up = [](char ch) { return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch); };
  side = up(side), uplo = up(uplo), transa = up(transa), diag = up(diag);
  const bool left = side == 'L';
  const int32_t order = left ? m : n;
  BlasInt info = 0;
  if (side != 'L' && side != 'R') {
    info = 1;
  } else if (uplo != 'U' && uplo != 'L') {
    info = 2;
  } else if (transa != 'N' && transa != 'T' && transa != 'C') {
    info = 3;
  } else if (diag != 'U' && diag != 'N') {
    info = 4;
  } else if (m < 0) {
    info = 5;
  } else if (n < 0) {
    info = 6;
  } else if (lda < std::max(1, order)) {
    info = 9;
  } else if (ldb < std::max(1, m)) {
    info = 11;
  }
  if (info != 0) {
    ::xerbla_("DTRSM ", &info, 6);
    return;
  }
  if (m == 0 || n == 0) return;
  bool any = false;
  for (int32_t i = 0; i < order && flags != nullptr; ++i) any = any || is_true(flags[i]);
  const BlasInt mm = m, nn = n, lb = ldb;
  if (!any) {
    const BlasInt la = lda;
    ::dtrsm_(&side, &uplo, &transa, &diag, &mm, &nn, &alpha, A, &la, B, &lb, 1, 1, 1, 1);
    return;
  }
  // A flagged pivot becomes a unit row and column with a zero right-hand
  // side: its unknown solves to 0 and feeds nothing.
  std::vector<double> T(static_cast<size_t>(order) * order);
  for (int32_t j = 0; j < order; ++j)
    for (int32_t i = 0; i < order; ++i) {
      const bool hit = is_true(flags[i]) || is_true(flags[j]);
      T[static_cast<size_t>(j) * order + i] = hit ? (i == j ? 1.0 : 0.0) : A[static_cast<int64_t>(j) * lda + i];
    }
  for (int32_t i = 0; i < order; ++i) {
    if (!is_true(flags[i])) continue;
    if (left) {
      for (int32_t k = 0; k < n; ++k) B[static_cast<int64_t>(k) * ldb + i] = 0.0;
    } else {
      std::fill(B + static_cast<int64_t>(i) * ldb, B + static_cast<int64_t>(i) * ldb + m, 0.0);
    }
  }
  const char nd = 'N';
  const BlasInt la = order;
  ::dtrsm_(&side, &uplo, &transa, diag == 'U' ? &diag : &nd, &mm, &nn, &alpha, T.data(), &la, B, &lb, 1, 1, 1, 1);
}

void solve_sx2_forward_blocked(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, X.nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  const SweepRoom room(f);  // the long products' copies go in it
  const char dk = ldl_flag ? 'U' : 'N';
  for (int32_t s = 1; s <= f.ns; ++s) {
    const Snv v = supernode(f, s);
    if (!v.packed) {
      // A run of column-block supernodes; in the plain layout each
      // right-hand side goes through the whole run while it is in cache.
      int32_t e = s;
      while (e < f.ns && !supernode(f, e + 1).packed) ++e;
      if (X.trans) {
        std::vector<double> T;
        for (int32_t t = s; t <= e; ++t) {
          const Snv u = supernode(f, t);
          if (level3_worth(u, X.nrhs)) {
            forward_level3(f, u, X.X, X.ldx, X.nrhs, ldl_flag, T, (*room).products);
          } else {
            forward_rows(f, X.X, X.ldx, X.nrhs, ldl_flag, t);
          }
        }
      } else {
        for (int32_t k = 0; k < X.nrhs; ++k)
          for (int32_t t = s; t <= e; ++t) forward_rows(f, X.X + k * X.ldx, 1, 1, ldl_flag, t);
      }
      s = e;
      continue;
    }
    for (int64_t p = 0; p < v.K; ++p) {
      const int64_t kb = std::min(v.b, v.w - p * v.b);
      const double* D = v.panel(p);
      const double* E = D + v.b;
      const int64_t ld = v.panel_ld(p);
      const std::vector<int32_t> flags = panel_flags(f, v, p, kb);
      double* Xp = row_start(X, v.first + p * v.b);
      const int64_t rest = v.w - (p + 1) * v.b;
      if (!X.trans) {
        dtrsm_flagged('L', 'L', 'N', dk, static_cast<int32_t>(kb), X.nrhs, 1.0, D, static_cast<int32_t>(ld), Xp,
                      static_cast<int32_t>(X.ldx), flags.data());
        if (rest > 0)
          gemm('N', 'N', rest, X.nrhs, kb, -1.0, E, ld, Xp, X.ldx, 1.0, row_start(X, v.first + (p + 1) * v.b),
               X.ldx);
      } else {
        dtrsm_flagged('R', 'L', 'T', dk, X.nrhs, static_cast<int32_t>(kb), 1.0, D, static_cast<int32_t>(ld), Xp,
                      static_cast<int32_t>(X.ldx), flags.data());
        if (rest > 0)
          slice_product_nt(true, X.nrhs, rest, kb, Xp, X.ldx, E, ld, row_start(X, v.first + (p + 1) * v.b), X.ldx,
                           (*room).products);
      }
    }
  }
  for (int32_t c = 1; c <= f.n; ++c) {
    if (!is_true(f.iszero[c - 1])) continue;
    double* xc = row_start(X, c);
    const int64_t step = X.trans ? 1 : X.ldx;
    for (int32_t k = 0; k < X.nrhs; ++k) xc[k * step] = 0.0;
  }
}

void solve_sx2_backward_blocked(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, X.nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  const char dk = ldl_flag ? 'U' : 'N';
  for (int32_t s = f.ns; s >= 1; --s) {
    const Snv v = supernode(f, s);
    if (!v.packed) {
      int32_t e = s;
      while (e > 1 && !supernode(f, e - 1).packed) --e;
      if (X.trans) {
        std::vector<double> T;
        for (int32_t t = s; t >= e; --t) {
          const Snv u = supernode(f, t);
          if (level3_worth(u, X.nrhs)) {
            backward_level3(f, u, X.X, X.ldx, X.nrhs, ldl_flag, T);
          } else {
            backward_rows(f, X.X, X.ldx, X.nrhs, ldl_flag, t);
          }
        }
      } else {
        for (int32_t k = 0; k < X.nrhs; ++k)
          for (int32_t t = s; t >= e; --t) backward_rows(f, X.X + k * X.ldx, 1, 1, ldl_flag, t);
      }
      s = e;
      continue;
    }
    for (int64_t p = v.K - 1; p >= 0; --p) {
      const int64_t kb = std::min(v.b, v.w - p * v.b);
      const double* D = v.panel(p);
      const int64_t ld = v.panel_ld(p);
      const std::vector<int32_t> flags = panel_flags(f, v, p, kb);
      double* Xp = row_start(X, v.first + p * v.b);
      if (!X.trans) {
        dtrsm_flagged('L', 'L', 'T', dk, static_cast<int32_t>(kb), X.nrhs, 1.0, D, static_cast<int32_t>(ld), Xp,
                      static_cast<int32_t>(X.ldx), flags.data());
      } else {
        dtrsm_flagged('R', 'L', 'N', dk, X.nrhs, static_cast<int32_t>(kb), 1.0, D, static_cast<int32_t>(ld), Xp,
                      static_cast<int32_t>(X.ldx), flags.data());
      }
      for (int64_t q = p - 1; q >= 0; --q) {
        const double* G = v.panel(q) + (p - q) * v.b;
        const int64_t ldq = v.panel_ld(q);
        double* Xq = row_start(X, v.first + q * v.b);
        if (!X.trans) {
          gemm('T', 'N', v.b, X.nrhs, kb, -1.0, G, ldq, Xp, X.ldx, 1.0, Xq, X.ldx);
        } else {
          slice_product_nn_sub(X.nrhs, v.b, kb, Xp, X.ldx, G, ldq, Xq, X.ldx);
        }
      }
    }
  }
}

void symm_sx2_panels(int32_t m, int32_t ncol, double alpha, const double* S, const double* B, int32_t ldb,
                     double* C, int32_t ldc, int32_t K, int32_t b) {
  for (int32_t k = 0; k < ncol; ++k)
    std::fill(C + static_cast<int64_t>(k) * ldc, C + static_cast<int64_t>(k) * ldc + m, 0.0);
  for (int64_t p = K - 1; p >= 0; --p) {
    const int64_t kb = std::min<int64_t>(b, m - p * b);
    const double* D = S + static_cast<int64_t>(b) * b * p * (2 * K - p + 1) / 2;
    const double* E = D + b;
    const int64_t ld = (K - p) * b;
    const int64_t r = m - (p + 1) * b;
    if (p < K - 1 && r > 0) {
      gemm('N', 'N', r, ncol, kb, alpha, E, ld, B + p * b, ldb, 1.0, C + (p + 1) * b, ldc);
      gemm('T', 'N', kb, ncol, r, alpha, E, ld, B + (p + 1) * b, ldb, 1.0, C + p * b, ldc);
    }
    const char sd = 'L', ul = 'L';
    const BlasInt mm = static_cast<BlasInt>(kb), nn = ncol, la = static_cast<BlasInt>(ld), lb = ldb, lc = ldc;
    const double one = 1.0;
    ::dsymm_(&sd, &ul, &mm, &nn, &alpha, D, &la, B + p * b, &lb, &one, C + p * b, &lc, 1, 1);
  }
}

void sx2_panel_block_position(int64_t K, int64_t b, int64_t i, int64_t j, int64_t& position, int64_t& ld) {
  if (i < j) {
    position = 0;
    ld = 0;
    return;
  }
  position = (i + ((j - 1) * (2 * K - j + 2) / 2) * b - j) * b + 1;
  ld = (K - j + 1) * b;
}

void gather_rows(int64_t ldx, int32_t nrows, const int32_t* idx, int32_t ncols, const double* X, double* Y) {
  for (int64_t c = 0; c < ncols; ++c)
    for (int64_t k = 0; k < nrows; ++k) Y[c * nrows + k] = X[c * ldx + idx[k] - 1];
}

void scatter_rows(int64_t ldx, int32_t nrows, const int32_t* idx, int32_t ncols, double* X, const double* Y) {
  for (int64_t c = 0; c < ncols; ++c)
    for (int64_t k = 0; k < nrows; ++k) X[c * ldx + idx[k] - 1] = Y[c * nrows + k];
}

void gather_cols(int32_t ncols, const int32_t* idx, int64_t nrows, const double* X, double* Y) {
  for (int64_t k = 0; k < ncols; ++k) std::copy(X + (idx[k] - 1) * nrows, X + idx[k] * nrows, Y + k * nrows);
}

void scatter_cols(int32_t ncols, const int32_t* idx, int64_t nrows, double* X, const double* Y) {
  for (int64_t k = 0; k < ncols; ++k) std::copy(Y + k * nrows, Y + (k + 1) * nrows, X + (idx[k] - 1) * nrows);
}

// ---- products and determinants ----

void mult_sx2_fact(const Sx2Factor& f, int32_t nrhs, const double* w, double* y, bool ldl_flag,
                   int32_t& kernel_error) {
  kernel_error = f.n < 1 || nrhs != 1 ? 1 : 0;
  if (kernel_error != 0) return;
  std::fill(y, y + f.n, 0.0);
  for (int32_t s = 1; s <= f.ns; ++s) {
    const Snv v = supernode(f, s);
    for (int32_t c = v.first; c <= v.last; ++c) {
      const int32_t j = c - v.first;
      const double* dp = v.diag(j);
      const double d = *dp;
      if (is_flagged(f, c, d)) {
        y[c - 1] = 0.0;
        continue;
      }
      const double r = ldl_flag ? std::sqrt(d) : 1.0;
      y[c - 1] = y[c - 1] + (ldl_flag ? w[c - 1] * r : w[c - 1] * d);
      const double t = r * w[c - 1];
      const int32_t inside = v.last - c;
      for (int32_t q = 1; q <= inside; ++q) y[c + q - 1] = y[c + q - 1] + dp[q] * t;
      if (!v.packed) {
        const double* l = v.below(j);
        for (int64_t k = 0; k < v.nb; ++k) y[v.rows[k] - 1] = y[v.rows[k] - 1] + l[k] * t;
      }
    }
  }
}

void mult_sx2_inv_LT(const Sx2Factor& f, int32_t nrhs, const double* w, double* y, bool ldl_flag,
                     int32_t& kernel_error, bool trans, int32_t startj) {
  kernel_error = f.n < 1 || nrhs != 1 ? 1 : 0;
  if (kernel_error != 0) return;
  std::copy(w, w + f.n, y);
  if (trans) {
    backward_sweep(f, y, scale_of(ldl_flag, true), 1);
  } else {
    forward_sweep(f, y, scale_of(ldl_flag, true), true, start_column(f, startj));
  }
}

void vurl_mult_inv_factor(runtime::VectorRef<const double> x, runtime::VectorRef<double> y, int32_t& status,
                          bool inv, bool trans, bool preperm, bool postperm, int32_t startj, int32_t verbose) {
  VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() != STAT_FAC) {
    status = vurl_status::bad_step;
    return;
  }
  const Sx2Factor f = state_factor(s);
  if (x.size != f.n || y.size != f.n) {
    status = vurl_status::bad_arguments;
    return;
  }
  if (startj < 1 || startj > f.n) startj = 1;
  const int32_t level = std::abs(verbose);
  status = vurl_status::no_temporary_memory;
  std::vector<double> w, r;
  std::optional<SweepRoom> room;  // the sweeps below work in it
  try {
    w.resize(static_cast<size_t>(f.n));
    r.resize(static_cast<size_t>(f.n));
    room.emplace(f);
    reserve_scratch(**room, f.n);
  } catch (const std::bad_alloc&) {
    return;
  }
  const bool ldl_flag = s.IPARM.factor_type() != type_CHOL;
  status = vurl_status::solve_trouble;
  if (preperm) {
    if (level >= 2) write_text("* pre-permutation of the right hand side");
    for (int32_t i = 1; i <= f.n; ++i) w[i - 1] = x[s.perm[i - 1] - 1];
    startj = 1;
    if (level >= 3) write_text("* reset starting position");
  } else {
    if (level >= 2) write_text("* NO pre-permutation");
    for (int32_t i = 1; i <= f.n; ++i) w[i - 1] = x[i - 1];
  }
  if (s.IPARM.user_constraints() > 0)
    for (int32_t i = 1; i <= f.n; ++i)
      if (is_true(s.iszero[i - 1])) w[i - 1] = 0.0;
  if (level >= 3) runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("* startj="), startj);
  int32_t err = 0;
  if (inv && trans) {
    if (level >= 2) write_text("* mult_sx2_inv_LT (TRSM_LT) transposed");
    mult_sx2_inv_LT(f, 1, w.data(), r.data(), ldl_flag, err, true);
  } else if (inv) {
    if (level >= 2) write_text("* mult_sx2_inv_LT (TRSM_LN) non-transposed");
    mult_sx2_inv_LT(f, 1, w.data(), r.data(), ldl_flag, err, false, startj);
  } else {
    if (level >= 2) write_text("* mult_sx2_fact (TRMM_LN) non-transposed");
    mult_sx2_fact(f, 1, w.data(), r.data(), ldl_flag, err);
  }
  if (err != 0) return;
  // The result goes to y only now, so that y may be the operand itself.
  if (postperm) {
    if (level >= 2) write_text("* post-permutation of solutions");
    for (int32_t i = 1; i <= f.n; ++i) y[s.perm[i - 1] - 1] = r[i - 1];
  } else {
    if (level >= 2) write_text("* NO post-permutation");
    for (int32_t i = 1; i <= f.n; ++i) y[i - 1] = r[i - 1];
  }
  status = vurl_status::ok;
}

void vurl_logdet(double& logdet, int32_t& status) {
  const VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() != STAT_FAC) {
    status = vurl_status::bad_step;
    return;
  }
  status = vurl_status::ok;
  const Sx2Factor f = state_factor(s);
  const bool ldl_flag = s.IPARM.factor_type() != type_CHOL;
  double sum = 0.0;
  for (int32_t sn = f.ns; sn >= 1; --sn) {
    const Snv v = supernode(f, sn);
    for (int32_t c = v.last; c >= v.first; --c) {
      const double d = *v.diag(c - v.first);
      if (d > 0.0) sum += ldl_flag ? std::log(d) : 2.0 * std::log(d);
    }
  }
  logdet = sum;
}

}  // namespace orvex::supernodal

namespace orvex::supernodal {

// ---- several right-hand sides from one block into another ----

void msolve_b_prepermute(bool trans, int32_t n, int32_t nrhs, const int32_t* perm,
                         runtime::MatrixRef<const double> rhs, double* W, int64_t ld) {
  msolve_b_prepermute_constrained(trans, n, nrhs, perm, rhs, W, ld, nullptr);
}

void msolve_b_prepermute_constrained(bool trans, int32_t n, int32_t nrhs, const int32_t* perm,
                                     runtime::MatrixRef<const double> rhs, double* W, int64_t ld,
                                     const int32_t* iszero) {
  // The plain layout is read a few right-hand sides at a time, so that the
  // writes into W fill whole cache lines.
  constexpr int32_t kGroup = 8;
  for (int32_t r0 = 0; r0 < nrhs; r0 += trans ? nrhs : kGroup) {
    const int32_t r1 = trans ? nrhs : std::min(nrhs, r0 + kGroup);
    for (int32_t i = 1; i <= n; ++i) {
      const bool zero = iszero != nullptr && is_true(iszero[i - 1]);
      const int64_t from = perm[i - 1] - 1;
      double* to = W + (i - 1) * ld;
      for (int32_t r = r0; r < r1; ++r) to[r] = zero ? 0.0 : (trans ? rhs(r, from) : rhs(from, r));
    }
  }
}

void msolve_b_lower(const Sx2Factor& f, const rhs_block& W, bool ldl, int32_t& info) {
  solve_sx2_forward_blocked(f, W, ldl, info);
}

void msolve_b_diagonal(const Sx2Factor& f, const rhs_block& W, bool ldl, int32_t& info) {
  info = 0;
  if (!ldl) return;
  if (f.n < 1 || W.nrhs < 1) {
    info = 1;
    return;
  }
  if (W.trans) {
    for (int32_t s = f.ns; s >= 1; --s) {
      const Snv v = supernode(f, s);
      for (int32_t c = v.last; c >= v.first; --c) {
        const double d = *v.diag(c - v.first);
        double* xc = W.X + static_cast<int64_t>(c - 1) * W.ldx;
        for (int32_t k = 0; k < W.nrhs; ++k) xc[k] = is_flagged(f, c, d) ? 0.0 : xc[k] / d;
      }
    }
  } else {
    Sx2Factor g = f;
    g.EXIDIAG = nullptr;
    for (int32_t k = 0; k < W.nrhs; ++k) diagonal_sweep(g, W.X + k * W.ldx, false);
  }
}

void msolve_b_upper(const Sx2Factor& f, const rhs_block& W, bool ldl, int32_t& info) {
  solve_sx2_backward_blocked(f, W, ldl, info);
}

void vurl_msolve_b(bool trans, int32_t nrhs, runtime::MatrixRef<const double> rhs, runtime::MatrixRef<double> sol,
                   int32_t& status, int32_t verbosity) {
  VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() != STAT_FAC) {
    status = vurl_status::bad_step;
    return;
  }
  const Sx2Factor f = state_factor(s);
  const int64_t rows = std::max<int64_t>(rhs.rows, 0), cols = std::max<int64_t>(rhs.cols, 0);
  const int64_t need_rows = trans ? nrhs : f.n, need_cols = trans ? f.n : nrhs;
  if (rows != std::max<int64_t>(sol.rows, 0) || cols != std::max<int64_t>(sol.cols, 0) || rows < need_rows ||
      cols < need_cols || nrhs < 0) {
    status = vurl_status::size_mismatch;
    return;
  }
  if (std::abs(verbosity) >= 3) {
    write_text(" multiple-solution -----");
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I5)", std::string("   nrhs       = "), nrhs);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,L5)", std::string("   trans      = "), trans);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("   rows order = "), rows);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("   cols order = "), cols);
  }
  if (nrhs == 0) {
    status = vurl_status::ok;
    return;
  }
  if (f.n < 1) {
    status = vurl_status::solve_trouble;
    return;
  }
  const Timing t;
  status = vurl_status::no_temporary_memory;
  const bool ldl = s.IPARM.factor_type() != type_CHOL;
  const bool talk = std::abs(verbosity) >= 3;
  if (talk) {
    write_text(" - lower solution");
    write_text(" - diagonal solution");
    write_text(" - upper solution");
  }
  // The block goes through in slices of a few right-hand sides, each into
  // factor order, through the three passes and back into sol; the passes
  // cannot refuse (n and nrhs are at least 1 here).
  SliceIo io;
  io.trans = trans;
  io.nrhs = nrhs;
  io.rhs = rhs;
  io.sol = sol;
  io.perm = s.perm.data();
  io.zero = s.IPARM.user_constraints() >= 1 && !s.iszero.empty() ? s.iszero.data() : nullptr;
  if (!solve_in_slices(f, io, ldl, runtime::caller_team())) return;
  status = vurl_status::solve_trouble;
  // what lies beyond the first n equations and nrhs right-hand sides comes back zero
  const int64_t used_rows = trans ? nrhs : f.n, used_cols = trans ? f.n : nrhs;
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = j < used_cols ? used_rows : 0; i < rows; ++i) sol(i, j) = 0.0;
  t.record(s);
  status = vurl_status::ok;
}

// ---- products of dense blocks with the inverse factor ----

void permute_block_columns(int32_t n, int32_t nrhs, const int32_t* perm, runtime::MatrixRef<const double> B,
                           double* W) {
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t r = 0; r < nrhs; ++r) W[static_cast<int64_t>(i - 1) * nrhs + r] = B(r, perm[i - 1] - 1);
}

void mult_sx2_inv_block(const Sx2Factor& f, int32_t nrhs, double* B, bool ldl, int32_t& info) {
  info = f.n < 1 || nrhs < 1 ? 1 : 0;
  if (info != 0) return;
  for (int32_t s = 1; s <= f.ns; ++s) {
    const Snv v = supernode(f, s);
    for (int32_t c = v.first; c <= v.last; ++c) {
      const int32_t j = c - v.first;
      const double* dp = v.diag(j);
      const double d = *dp;
      double* bc = B + static_cast<int64_t>(c - 1) * nrhs;
      if (is_flagged(f, c, d)) {
        std::fill(bc, bc + nrhs, 0.0);
        continue;
      }
      const double q = ldl ? 1.0 / std::sqrt(d) : 0.0;
      const int32_t inside = v.last - c;
      const double* lb = v.packed ? nullptr : v.below(j);
      for (int32_t r = 0; r < nrhs; ++r) {
        const double g = bc[r];
        if (g == 0.0) continue;
        double tt = g;
        if (ldl) {
          bc[r] = g * q;
        } else {
          tt = g / d;
          bc[r] = tt;
        }
        for (int32_t k = 1; k <= inside; ++k) {
          double& e = B[static_cast<int64_t>(c + k - 1) * nrhs + r];
          e = e - dp[k] * tt;
        }
        if (lb != nullptr)
          for (int64_t k = 0; k < v.nb; ++k) {
            double& e = B[static_cast<int64_t>(v.rows[k] - 1) * nrhs + r];
            e = e - lb[k] * tt;
          }
      }
    }
  }
}

void vurl_mult_block_perm(int32_t nrhs, runtime::MatrixRef<double> B, int32_t& status, bool inverse,
                          bool transposed, bool prepermute, bool postpermute, int32_t verbosity) {
  VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() != STAT_FAC) {
    status = vurl_status::bad_step;
    return;
  }
  const Sx2Factor f = state_factor(s);
  const bool talk = std::abs(verbosity) >= 2;
  if (!inverse || transposed) {
    if (talk)
      write_text(inverse ? "* mult_sx2_inv_LT (TRSM_LT) transposed" : "* mult_sx2_fact (TRMM_LN) non-transposed");
    write_text("Not implemented yet.");
    status = vurl_status::bad_arguments;
    return;
  }
  if (B.rows != nrhs || B.cols < f.n) {
    status = vurl_status::bad_arguments;
    return;
  }
  if (f.n < 1 || nrhs < 1) {
    status = vurl_status::solve_trouble;
    return;
  }
  status = vurl_status::no_temporary_memory;
  std::vector<double> W;
  try {
    W.resize(static_cast<size_t>(nrhs) * static_cast<size_t>(f.n));
  } catch (const std::bad_alloc&) {
    return;
  }
  status = vurl_status::solve_trouble;
  if (prepermute) {
    if (talk) write_text("* pre-permutation of the right hand side");
    permute_block_columns(f.n, nrhs, s.perm.data(), B, W.data());
  } else {
    if (talk) write_text("* NO pre-permutation");
    for (int32_t i = 0; i < f.n; ++i)
      for (int32_t r = 0; r < nrhs; ++r) W[static_cast<size_t>(i) * nrhs + r] = B(r, i);
  }
  if (s.IPARM.user_constraints() > 0)
    for (int32_t i = 1; i <= f.n; ++i)
      if (is_true(s.iszero[i - 1])) std::fill(W.begin() + (i - 1) * nrhs, W.begin() + i * nrhs, 0.0);
  if (talk) write_text("* mult_sx2_inv_LT (TRSM_LN) non-transposed");
  int32_t info = 0;
  mult_sx2_inv_block(f, nrhs, W.data(), s.IPARM.factor_type() != type_CHOL, info);
  if (postpermute) {
    if (talk) write_text("* post-permutation of solutions");
    for (int32_t i = 1; i <= f.n; ++i)
      for (int32_t r = 0; r < nrhs; ++r) B(r, s.perm[i - 1] - 1) = W[static_cast<size_t>(i - 1) * nrhs + r];
  } else {
    if (talk) write_text("* NO post-permutation");
    for (int32_t i = 0; i < f.n; ++i)
      for (int32_t r = 0; r < nrhs; ++r) B(r, i) = W[static_cast<size_t>(i) * nrhs + r];
  }
  status = vurl_status::ok;
}

}  // namespace orvex::supernodal
