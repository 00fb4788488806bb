// The slice products in three builds (AVX-512, AVX2, plain), chosen at run
// time. A build keeps a block of result entries in registers while it runs
// down the inner index; the blocks differ between builds, the arithmetic of
// an entry does not: s = 0, then s = fma(a, b, s) for p = 0, 1, ... in
// order, then C - s or s. Eight rows side by side make one vector; rows past the
// last multiple of eight run one at a time with the same operations. The
// plain build, the one processors without FMA fall back to, uses std::fma:
// exact, the same bits, but slow there (done in software).
#include "supernodal/slice_products.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "supernodal/solve_supernode.h"

namespace orvex::supernodal {
namespace {

namespace lanes = runtime::lanes;
using lanes::v8;

constexpr int64_t kAheadSteps = 8;

// A tile's sums carried between blocks of inner indices: row nj of the
// tile at s + nj*ld, 8*MI values (null in: the sums start from zero).
template <int MI, int NJ>
[[gnu::always_inline]] inline void sums_in(v8 (&acc)[MI][NJ], const double* s, int64_t ld) {
#pragma GCC unroll 8
  for (int mi = 0; mi < MI; ++mi)
#pragma GCC unroll 8
    for (int nj = 0; nj < NJ; ++nj) {
      if (s != nullptr) {
        lanes::load(acc[mi][nj], s + nj * ld + 8 * mi);
      } else {
        acc[mi][nj] = v8{};
      }
    }
}
template <int MI, int NJ>
[[gnu::always_inline]] inline void sums_out(double* s, const v8 (&acc)[MI][NJ], int64_t ld) {
#pragma GCC unroll 8
  for (int nj = 0; nj < NJ; ++nj)
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) lanes::store(s + nj * ld + 8 * mi, acc[mi][nj]);
}

// Entries (MI*8 rows from A's and C's first row) x (NJ columns from j0).
template <class ISA, int MI, int NJ, bool NT, bool SUB>
[[gnu::always_inline]] inline void block(int64_t k, const double* A, int64_t lda, const double* B, int64_t ldb,
                                         double* C, int64_t ldc, const double* s_in = nullptr,
                                         double* s_out = nullptr, int64_t lds = 0) {
  // s_in: the sums so far over earlier inner indices (null: from zero);
  // s_out: where the sums go when more inner indices follow (null: into C)
  v8 acc[MI][NJ];
  sums_in<MI, NJ>(acc, s_in, lds);
  for (int64_t p = 0; p < k; ++p) {
    // the factor's columns lie ldb apart: fetched some steps ahead
    if (NT) __builtin_prefetch(B + (p + kAheadSteps) * ldb);
    v8 a[MI];
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) lanes::load(a[mi], A + p * lda + 8 * mi);
#pragma GCC unroll 8
    for (int nj = 0; nj < NJ; ++nj) {
      const double b = NT ? B[nj + p * ldb] : B[p + nj * ldb];
      v8 bv;
      ISA::splat(bv, b);
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) ISA::madd(acc[mi][nj], a[mi], bv);
    }
  }
  if (s_out != nullptr) {
    sums_out<MI, NJ>(s_out, acc, lds);
    return;
  }
#pragma GCC unroll 8
  for (int nj = 0; nj < NJ; ++nj)
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) {
      double* c = C + nj * ldc + 8 * mi;
      v8 r = acc[mi][nj];
      if (SUB) {
        v8 old;
        lanes::load(old, c);
        r = old - r;
      }
      lanes::store(c, r);
    }
}

// One row (row i of A and C), columns j0 .. j0+nc-1.
template <bool NT, bool SUB>
[[gnu::always_inline]] inline void single_row(int64_t nc, int64_t k, const double* A, int64_t lda, const double* B,
                                              int64_t ldb, double* C, int64_t ldc) {
  for (int64_t j = 0; j < nc; ++j) {
    double s = 0.0;
    for (int64_t p = 0; p < k; ++p) s = std::fma(A[p * lda], NT ? B[j + p * ldb] : B[p + j * ldb], s);
    C[j * ldc] = SUB ? C[j * ldc] - s : s;
  }
}

// NJ columns from the one B points at: the vector rows in blocks of at most
// MAXI vectors, then the rows left over one by one.
template <class ISA, int MAXI, int NJ, bool NT, bool SUB>
[[gnu::always_inline]] inline void columns(int32_t m, int64_t k, const double* A, int64_t lda, const double* B,
                                           int64_t ldb, double* C, int64_t ldc) {
  const int32_t vec = m / 8;
  int32_t v = 0;
  for (; v + MAXI <= vec; v += MAXI) block<ISA, MAXI, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  const int32_t left = vec - v;
  if constexpr (MAXI > 4) {
    if (left == 4) block<ISA, 4, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  if constexpr (MAXI > 3) {
    if (left == 3) block<ISA, 3, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  if constexpr (MAXI > 2) {
    if (left == 2) block<ISA, 2, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  if constexpr (MAXI > 1) {
    if (left == 1) block<ISA, 1, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  for (int32_t i = vec * 8; i < m; ++i) single_row<NT, SUB>(NJ, k, A + i, lda, B, ldb, C + i, ldc);
}

// Columns j0 .. j0+nc-1 of the result (nc a multiple of MAXJ) need B(j, p)
// = B[j + p*ldb] for p < k: copied MAXJ columns at a time with p running
// down, so that a block reads its factor values one after the other,
// B(j0+g+t, p) at out[g*k + p*MAXJ + t] (g a multiple of MAXJ). The copy
// reads the factor in runs of nc values down each of its columns.
constexpr int64_t kPackAhead = 4;
template <int MAXJ>
[[gnu::always_inline]] inline void pack(int64_t j0, int64_t nc, int64_t k, const double* B, int64_t ldb,
                                        double* out) {
  for (int64_t p = 0; p < k; ++p) {
    const double* src = B + j0 + p * ldb;
    // the runs some columns ahead are fetched while this one is copied
    if (p + kPackAhead < k)
      for (int64_t q = 0; q < nc; q += 8) __builtin_prefetch(src + kPackAhead * ldb + q);
    for (int64_t g = 0; g < nc; g += MAXJ) {
      double* dst = out + g * k + p * MAXJ;
#pragma GCC unroll 8
      for (int t = 0; t < MAXJ; ++t) dst[t] = src[g + t];
    }
  }
}

// Inner indices per step of a long product: a block of rows of A over one
// step stays in the first-level cache while the copied factor columns go by.
constexpr int64_t kInnerStep = 128;

// The copied columns (nc of them, m a multiple of 8) in steps of the inner
// index: each entry's sum runs on from where the last step left it in sums
// (m x nc), the last step ends it into C. Same operations in the same order
// as one pass over the whole inner index.
template <class ISA, int MAXI, int MAXJ, bool SUB>
[[gnu::always_inline]] inline void packed_steps(int32_t m, int64_t nc, int64_t k, const double* A, int64_t lda,
                                                const double* buf, double* C, int64_t ldc, double* sums) {
  const int32_t vec = m / 8;
  for (int64_t p0 = 0; p0 < k; p0 += kInnerStep) {
    const int64_t kb = std::min(kInnerStep, k - p0);
    const bool first = p0 == 0, last = p0 + kb == k;
    const double* Ap = A + p0 * lda;
    for (int32_t v = 0; v < vec;) {
      const int32_t mi = std::min(MAXI, vec - v);
      for (int64_t g = 0; g < nc; g += MAXJ) {
        const double* Bp = buf + g * k + p0 * MAXJ;
        double* Cg = C + g * ldc + 8 * v;
        const double* s_in = first ? nullptr : sums + g * m + 8 * v;
        double* s_out = last ? nullptr : sums + g * m + 8 * v;
        if (mi == MAXI) {
          block<ISA, MAXI, MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else if (MAXI > 4 && mi == 4) {
          block<ISA, (MAXI > 4 ? 4 : 1), MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else if (MAXI > 3 && mi == 3) {
          block<ISA, (MAXI > 3 ? 3 : 1), MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else if (MAXI > 2 && mi == 2) {
          block<ISA, (MAXI > 2 ? 2 : 1), MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else {
          block<ISA, 1, MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        }
      }
      v += mi;
    }
  }
}

// Factor blocks read across their columns (nt) with this many entries or
// more are copied before use: the copy reads the factor in runs down its
// columns, the blocks then read the copy one value after the other instead
// of one cache line per inner index (the same products, the same bits).
// Smaller blocks are read in place.
constexpr int64_t kPackEntries = 4096;
// Size of one copied chunk of columns.
constexpr int64_t kPackBytes = 256 * 1024;

// room: where the copies and their sums go (read only for long nt products).
template <class ISA, int MAXI, int MAXJ, bool NT, bool SUB>
[[gnu::always_inline]] inline void product(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                           const double* B, int64_t ldb, double* C, int64_t ldc,
                                           ProductRoom* room) {
  const auto col = [&](int64_t j) { return NT ? B + j : B + j * ldb; };
  int64_t j = 0;
  const int64_t full = n / MAXJ * MAXJ;
  if (NT && full > 0 && k * full >= kPackEntries && m >= 8) {
    const int64_t chunk = std::min(
        full, std::max<int64_t>(MAXJ, kPackBytes / static_cast<int64_t>(sizeof(double)) / k / MAXJ * MAXJ));
    std::vector<double>& store = room->pack;
    if (static_cast<int64_t>(store.size()) < chunk * k) store.resize(static_cast<size_t>(chunk * k));
    double* buf = store.data();
    const bool split = m % 8 == 0 && k > kInnerStep;
    double* sums = nullptr;
    if (split) {
      std::vector<double>& st = room->sums;
      if (static_cast<int64_t>(st.size()) < chunk * m) st.resize(static_cast<size_t>(chunk * m));
      sums = st.data();
    }
    while (j < full) {
      const int64_t nc = std::min(chunk, full - j);
      pack<MAXJ>(j, nc, k, B, ldb, buf);
      if (split) {
        packed_steps<ISA, MAXI, MAXJ, SUB>(m, nc, k, A, lda, buf, C + j * ldc, ldc, sums);
      } else {
        for (int64_t g = 0; g < nc; g += MAXJ)
          columns<ISA, MAXI, MAXJ, true, SUB>(m, k, A, lda, buf + g * k, MAXJ, C + (j + g) * ldc, ldc);
      }
      j += nc;
    }
  }
  for (; j + MAXJ <= n; j += MAXJ) columns<ISA, MAXI, MAXJ, NT, SUB>(m, k, A, lda, col(j), ldb, C + j * ldc, ldc);
  for (; j < n; ++j) columns<ISA, MAXI, 1, NT, SUB>(m, k, A, lda, col(j), ldb, C + j * ldc, ldc);
}

// The widest block of result columns of any build (product_avx512's).
constexpr int64_t kMostBlockColumns = 6;

using ProductFn = void (*)(int32_t, int64_t, int64_t, const double*, int64_t, const double*, int64_t, double*,
                           int64_t, ProductRoom*);

// Blocks that fit each build's registers: 4 x 6 vectors of eight in 32
// AVX-512 registers (5 x 4 when the rows make five vectors or a multiple of
// five but not of four, so that no block of one vector is left over), 2 x 3
// (as pairs of four) in 16 AVX2 ones.
template <bool NT, bool SUB>
[[gnu::flatten, gnu::target("avx512f")]] void product_avx512(int32_t m, int64_t n, int64_t k, const double* A,
                                                             int64_t lda, const double* B, int64_t ldb, double* C,
                                                             int64_t ldc, ProductRoom* room) {
  if (m / 8 % 5 == 0 && m / 8 % 4 != 0) {
    product<lanes::Avx512, 5, 4, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc, room);
    return;
  }
  product<lanes::Avx512, 4, 6, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc, room);
}
template <bool NT, bool SUB>
[[gnu::flatten, gnu::target("avx2,fma")]] void product_avx2(int32_t m, int64_t n, int64_t k, const double* A,
                                                            int64_t lda, const double* B, int64_t ldb, double* C,
                                                            int64_t ldc, ProductRoom* room) {
  product<lanes::Avx2, 2, 3, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc, room);
}
template <bool NT, bool SUB>
void product_plain(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B, int64_t ldb,
                   double* C, int64_t ldc, ProductRoom* room) {
  product<lanes::Plain, 1, 2, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc, room);
}

// The rows kernels: MV vectors of the slice row x in registers while the
// listed rows go by.
inline const double* row_at(const double* X, int64_t ldx, int32_t r0, const int32_t* rows, int64_t q) {
  return X + static_cast<int64_t>((rows != nullptr ? rows[q] : r0 + static_cast<int32_t>(q)) - 1) * ldx;
}

template <int MV, bool GATHER>
[[gnu::always_inline]] inline void rows_block(int32_t i0, double* x, double* X, int64_t ldx, int32_t r0,
                                              const int32_t* rows, const double* l, int64_t cnt) {
  v8 y[MV];
#pragma GCC unroll 8
  for (int v = 0; v < MV; ++v) lanes::load(y[v], x + i0 + 8 * v);
  for (int64_t q = 0; q < cnt; ++q) {
    double* row = const_cast<double*>(row_at(X, ldx, r0, rows, q)) + i0;
    const double lq = l[q];
#pragma GCC unroll 8
    for (int v = 0; v < MV; ++v) {
      v8 t;
      lanes::load(t, row + 8 * v);
      if (GATHER) {
        y[v] = y[v] - lq * t;
      } else {
        t = t - lq * y[v];
        lanes::store(row + 8 * v, t);
      }
    }
  }
  if (GATHER) {
#pragma GCC unroll 8
    for (int v = 0; v < MV; ++v) lanes::store(x + i0 + 8 * v, y[v]);
  }
}

template <int MAXV, bool GATHER>
[[gnu::always_inline]] inline void rows_body(int32_t m, double* x, double* X, int64_t ldx, int32_t r0,
                                             const int32_t* rows, const double* l, int64_t cnt) {
  const int32_t vec = m / 8;
  int32_t v = 0;
  for (; v + MAXV <= vec; v += MAXV) rows_block<MAXV, GATHER>(8 * v, x, X, ldx, r0, rows, l, cnt);
  for (; v < vec; ++v) rows_block<1, GATHER>(8 * v, x, X, ldx, r0, rows, l, cnt);
  for (int32_t i = vec * 8; i < m; ++i) {
    if (GATHER) {
      double y = x[i];
      for (int64_t q = 0; q < cnt; ++q) y = y - l[q] * row_at(X, ldx, r0, rows, q)[i];
      x[i] = y;
    } else {
      for (int64_t q = 0; q < cnt; ++q) {
        double* row = const_cast<double*>(row_at(X, ldx, r0, rows, q));
        row[i] = row[i] - l[q] * x[i];
      }
    }
  }
}

using RowsFn = void (*)(int32_t, double*, double*, int64_t, int32_t, const int32_t*, const double*, int64_t);

template <bool GATHER>
[[gnu::target("avx512f")]] void rows_avx512(int32_t m, double* x, double* X, int64_t ldx, int32_t r0,
                                            const int32_t* rows, const double* l, int64_t cnt) {
  rows_body<8, GATHER>(m, x, X, ldx, r0, rows, l, cnt);
}
template <bool GATHER>
[[gnu::target("avx2")]] void rows_avx2(int32_t m, double* x, double* X, int64_t ldx, int32_t r0,
                                       const int32_t* rows, const double* l, int64_t cnt) {
  rows_body<4, GATHER>(m, x, X, ldx, r0, rows, l, cnt);
}
template <bool GATHER>
void rows_plain(int32_t m, double* x, double* X, int64_t ldx, int32_t r0, const int32_t* rows, const double* l,
                int64_t cnt) {
  rows_body<2, GATHER>(m, x, X, ldx, r0, rows, l, cnt);
}

template <bool GATHER>
RowsFn rows_of(int build) {
  return build == 2 ? rows_avx512<GATHER> : build == 1 ? rows_avx2<GATHER> : rows_plain<GATHER>;
}

template <bool NT, bool SUB>
ProductFn build_of(int build) {
  return build == 2 ? product_avx512<NT, SUB> : build == 1 ? product_avx2<NT, SUB> : product_plain<NT, SUB>;
}
const runtime::CpuBuilds& product_cpu() {
  static const runtime::CpuBuilds cpu =
      runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2 | runtime::kCpuFma);
  return cpu;
}
int best_build() { return product_cpu().best(); }

// ---- The passes of a wide slice ----
//
// X holds the slice's rows in factor order (row c-1 for equation c), R
// values a row, R a multiple of eight. Every supernode's columns are solved
// with its diagonal block in steps of kTriStep columns: first the step's rows
// take the sums over the columns before the step (forward) or after it
// (backward), then the step's own triangle runs with its rows held in
// registers. The rows below a supernode take one product over all its
// columns. Every value is a sum from zero in ascending order, one fused
// multiply-add a step, subtracted once, or a triangle step x - l*y as one
// fused multiply-add; the lanes never mix, so a right-hand side's values do
// not depend on R, on the register blocks or on the build.
constexpr int32_t kTriStep = 24;

// Rows of X: listed (1-based) or consecutive from first (0-based).
struct RowSet {
  const int32_t* rows = nullptr;
  int64_t first = 0;
};
template <bool LISTED>
[[gnu::always_inline]] inline int64_t set_row(const RowSet& s, int64_t i) {
  if constexpr (LISTED) return static_cast<int64_t>(s.rows[i]) - 1;
  return s.first + i;
}

// Rows c of X (c in the set cs, j0 <= index < j0 + NJ), lanes lane ..
// lane + 8*MI - 1: X(c) := X(c) - sum over p < k of A(a_p) * b(j, p), where
// a_p runs over the set as, A's row a at A + a*lda, and b(j, p) = B[j*bj +
// p*bp]. s_in: the sums so far over earlier inner indices, row j at s_in +
// j*R (null: from zero); s_out: where the sums go when more inner indices
// follow, laid out alike (null: subtracted from X).
template <class ISA, int MI, int NJ, bool LA, bool LC>
[[gnu::always_inline]] inline void wide_tile(int64_t k, const double* A, int64_t lda, double* X, int32_t R,
                                             const RowSet& as, const RowSet& cs, int64_t j0, int64_t lane,
                                             const double* B, int64_t bj, int64_t bp, const double* s_in,
                                             double* s_out) {
  v8 acc[MI][NJ];
  sums_in<MI, NJ>(acc, s_in, R);
  for (int64_t p = 0; p < k; ++p) {
    const double* ap = A + set_row<LA>(as, p) * lda + lane;
    if constexpr (LA) {
      // listed rows lie anywhere in the slice: the one some steps on is fetched ahead
      if (p + kAheadSteps < k) {
        const double* ahead = A + set_row<LA>(as, p + kAheadSteps) * lda + lane;
#pragma GCC unroll 8
        for (int mi = 0; mi < MI; ++mi) __builtin_prefetch(ahead + 8 * mi);
      }
    }
    v8 a[MI];
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) lanes::load(a[mi], ap + 8 * mi);
    const double* bq = B + p * bp;
#pragma GCC unroll 8
    for (int nj = 0; nj < NJ; ++nj) {
      v8 bv;
      ISA::splat(bv, bq[nj * bj]);
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) ISA::madd(acc[mi][nj], a[mi], bv);
    }
  }
  if (s_out != nullptr) {
    sums_out<MI, NJ>(s_out, acc, R);
    return;
  }
#pragma GCC unroll 8
  for (int nj = 0; nj < NJ; ++nj) {
    double* c = X + set_row<LC>(cs, j0 + nj) * R + lane;
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) {
      v8 old;
      lanes::load(old, c + 8 * mi);
      old = old - acc[mi][nj];
      lanes::store(c + 8 * mi, old);
    }
  }
}

// The operands of a run of tiles: A's rows (the set as, row a at A +
// a*lda), the rows c of X, and the partial sums (null when the tiles sum
// over the whole inner index), row j of the block at S + j*R.
struct WideOperands {
  const double* A = nullptr;
  int64_t lda = 0;
  RowSet as, cs;
  const double* s_in = nullptr;
  double* s_out = nullptr;
};

// The tile of mi <= MI vectors and nj <= NJ rows.
template <class ISA, int MI, int NJ, bool LA, bool LC>
[[gnu::always_inline]] inline void wide_tile_nj(int nj, int64_t k, double* X, int32_t R, const WideOperands& o,
                                                int64_t g, int64_t j0, int64_t lane, const double* B, int64_t bj,
                                                int64_t bp) {
  if constexpr (NJ > 1) {
    if (nj < NJ) return wide_tile_nj<ISA, MI, NJ - 1, LA, LC>(nj, k, X, R, o, g, j0, lane, B, bj, bp);
  }
  const int64_t s = g * R + lane;
  wide_tile<ISA, MI, NJ, LA, LC>(k, o.A, o.lda, X, R, o.as, o.cs, j0, lane, B, bj, bp,
                                 o.s_in != nullptr ? o.s_in + s : nullptr,
                                 o.s_out != nullptr ? o.s_out + s : nullptr);
}
template <class ISA, int MI, int NJ, bool LA, bool LC>
[[gnu::always_inline]] inline void wide_tile_any(int mi, int nj, int64_t k, double* X, int32_t R,
                                                 const WideOperands& o, int64_t g, int64_t j0, int64_t lane,
                                                 const double* B, int64_t bj, int64_t bp) {
  if constexpr (MI > 1) {
    if (mi < MI) return wide_tile_any<ISA, MI - 1, NJ, LA, LC>(mi, nj, k, X, R, o, g, j0, lane, B, bj, bp);
  }
  wide_tile_nj<ISA, MI, NJ, LA, LC>(nj, k, X, R, o, g, j0, lane, B, bj, bp);
}

// Work space of the wide passes, lent by the caller.
struct WideSpace {
  double* pack = nullptr;
  int64_t pack_len = 0;
  int32_t* flags = nullptr;
  int64_t inner = 0, rows = 0;  // blocks of the long products (0: the defaults; tests)
};

// Lanes of R in blocks of at most MAXI vectors, as even as they come: the
// q-th block's first vector and its count.
template <int MAXI>
struct LaneBlocks {
  int32_t vec, count;
  explicit LaneBlocks(int32_t R) : vec(R / 8), count((R / 8 + MAXI - 1) / MAXI) {}
};

// Rows j0 .. j0+n-1 of the set cs in groups of NJ, read in place: b(j, p) =
// B[j + p*ldb] (NT) or B[p + j*ldb], over the whole inner index.
template <class ISA, int MAXI, int NJ, bool NT, bool LA, bool LC>
[[gnu::always_inline]] inline void wide_groups(int32_t R, int64_t n, int64_t k, double* X, const RowSet& as,
                                               const RowSet& cs, const double* B, int64_t ldb) {
  const LaneBlocks<MAXI> lb(R);
  const WideOperands o{X, R, as, cs, nullptr, nullptr};
  for (int64_t g = 0; g < n; g += NJ) {
    const int nj = static_cast<int>(std::min<int64_t>(NJ, n - g));
    if constexpr (LC) {
      // listed rows lie anywhere in the slice: the next group's are fetched
      // while this one is summed
      for (int64_t t = g + NJ; t < std::min(g + 2 * NJ, n); ++t) {
        const double* c = X + set_row<LC>(cs, t) * R;
        for (int32_t lane = 0; lane < R; lane += 8) __builtin_prefetch(c + lane, 1);
      }
    }
    const double* Bg = NT ? B + g : B + g * ldb;
    const int64_t bj = NT ? 1 : ldb, bp = NT ? ldb : 1;
    int32_t v = 0;
    for (int32_t q = 0; q < lb.count; ++q) {
      const int mi = (lb.vec - v) / (lb.count - q);
      wide_tile_any<ISA, MAXI, NJ, LA, LC>(mi, nj, k, X, R, o, 0, g, 8 * v, Bg, bj, bp);
      v += mi;
    }
  }
}

// Blocks of a long product: kWideInner inner indices at a time, so that a
// block of lanes of the rows they read stays in the first-level cache while
// every group of result rows goes by, and at most kWideRows result rows at
// a time, whose partial sums between inner blocks stay in the second-level
// cache. Products of fewer than kPackEntries factor values go in one sweep.
constexpr int64_t kWideInner = 64;
constexpr int64_t kWideRows = 256;
// Narrow slices (a team's share of the right-hand sides) read nn factor
// blocks in place over the whole inner index: with few lanes the copy and
// the partial sums cost more than the blocks save.
constexpr int32_t kWideBlockedLanes = 64;
// Factor columns an nt copy reads down side by side.
constexpr int64_t kPackColumns = 8;

// The block sizes a product takes from its scratch: kc inner indices, nc
// result rows (a multiple of nj); nc = 0 when the scratch is too small.
struct WideBlocking {
  int64_t kc = 0, nc = 0;
  double* bpack = nullptr;  // nc x kc factor values: nt group by group, nn row by row
  double* apack = nullptr;  // kc listed rows, R values each
  double* sums = nullptr;   // nc x R partial sums
};
inline WideBlocking wide_blocks(int32_t R, int64_t n, int64_t k, bool listed_a, int nj, const WideSpace& ws,
                                int64_t inner, int64_t rows) {
  WideBlocking b;
  b.kc = std::min(k, inner);
  const int64_t a_len = listed_a ? b.kc * R : 0;
  const int64_t per_row = b.kc + (k > b.kc ? R : 0);
  const int64_t room = std::min(ws.pack_len, kWideScratch) - a_len;  // never past kWideScratch
  if (room < per_row * nj) return b;
  b.nc = std::min({room / per_row, rows, n + nj - 1}) / nj * nj;
  b.bpack = ws.pack;
  b.apack = b.bpack + b.nc * b.kc;
  b.sums = b.apack + a_len;
  return b;
}

// X(c_j) := X(c_j) - sum over p < k of X(a_p) * b(j, p) for j < n, with
// b(j, p) = B[j + p*ldb] (NT) or B[p + j*ldb]. The lanes go in blocks of at
// most MAXI vectors, as even as they come; the rows c_j in groups of NJ.
// Long products go in blocks (see kWideInner): each block of the factor is
// copied first, nt group by group so that a group reads its factor values
// one after the other, nn as its rows' runs, and listed rows a_p are copied
// side by side; every sum
// runs on from where the last inner block left it, in the same order as one
// sweep over the whole inner index.
template <class ISA, int MAXI, int NJ, bool NT, bool LA, bool LC>
[[gnu::always_inline]] inline void wide_product(int32_t R, int64_t n, int64_t k, double* X, const RowSet& as,
                                                const RowSet& cs, const double* B, int64_t ldb,
                                                const WideSpace& ws) {
  if (n < 1 || k < 1) return;
  const WideBlocking bl =
      wide_blocks(R, n, k, LA, NJ, ws, ws.inner > 0 ? ws.inner : kWideInner, ws.rows > 0 ? ws.rows : kWideRows);
  if (n * k < kPackEntries || bl.nc < NJ || (!NT && R < kWideBlockedLanes)) {
    wide_groups<ISA, MAXI, NJ, NT, LA, LC>(R, n, k, X, as, cs, B, ldb);
    return;
  }
  const LaneBlocks<MAXI> lb(R);
  for (int64_t j0 = 0; j0 < n; j0 += bl.nc) {
    const int64_t nc = std::min(bl.nc, n - j0);
    for (int64_t p0 = 0; p0 < k; p0 += bl.kc) {
      const int64_t kb = std::min(bl.kc, k - p0);
      // nt: group g (NJ rows, or what is left) at bpack + g*kb, b(j0 + g + t, p0 + p) at p*width + t
      if constexpr (NT) {
        // kPackColumns of the factor's columns at a time, read down together
        // in runs of nc values while each group's share is written in one piece
        const int64_t full = nc / NJ * NJ;
        for (int64_t pp = 0; pp < kb; pp += kPackColumns) {
          const int64_t pe = std::min(kb, pp + kPackColumns);
          const double* src = B + j0 + (p0 + pp) * ldb;
          for (int64_t g = 0; g < full; g += NJ) {
            double* dst = bl.bpack + g * kb + pp * NJ;
            for (int64_t p = 0; p < pe - pp; ++p)
              __builtin_memcpy(dst + p * NJ, src + g + p * ldb, NJ * sizeof(double));
          }
          for (int64_t p = pp; p < pe; ++p)
            for (int64_t t = full; t < nc; ++t)
              bl.bpack[full * kb + p * (nc - full) + t - full] = src[t + (p - pp) * ldb];
        }
      } else {
        // nn: each row's run of kb values copied whole, b(j0 + g + t, p0 + p)
        // at t*kb + p instead
        for (int64_t j = 0; j < nc; ++j) std::copy_n(B + p0 + (j0 + j) * ldb, kb, bl.bpack + j * kb);
      }
      WideOperands o{X, R, RowSet{nullptr, as.first + p0}, cs, nullptr, nullptr};
      if constexpr (LA) {
        for (int64_t p = 0; p < kb; ++p) {
          const double* src = X + set_row<true>(as, p0 + p) * R;
          std::copy(src, src + R, bl.apack + p * R);
        }
        o.A = bl.apack;
        o.as = RowSet{nullptr, 0};
      }
      if (p0 > 0) o.s_in = bl.sums;
      if (p0 + kb < k) o.s_out = bl.sums;
      const RowSet cj{LC ? cs.rows + j0 : nullptr, cs.first + j0};
      o.cs = cj;
      // nn: the next block's factor values, short runs down many columns,
      // are fetched into the second-level cache while this one is summed, a
      // share with each tile (nt reads its runs down kPackColumns columns
      // side by side, which the processor fetches ahead by itself; fetching
      // them here too gained nothing)
      int64_t nj0 = j0, np0 = p0 + kb;
      if (np0 >= k) nj0 = j0 + nc, np0 = 0;
      const bool ahead = !NT && nj0 < n;
      const int64_t run_len = ahead ? std::min(bl.kc, k - np0) : 0;
      const double* const run0 = ahead ? B + np0 + nj0 * ldb : B;
      const int64_t run_lines = (run_len * static_cast<int64_t>(sizeof(double)) + 63) / 64 + 1;
      const int64_t lines = ahead ? std::min(bl.nc, n - nj0) * run_lines : 0;
      const int64_t tiles = lb.count * ((nc + NJ - 1) / NJ);
      int64_t tile = 0, run = 0, line = 0, fetched = 0;
      int32_t v = 0;
      for (int32_t q = 0; q < lb.count; ++q) {
        const int mi = (lb.vec - v) / (lb.count - q);
        for (int64_t g = 0; g < nc; g += NJ) {
          const int nj = static_cast<int>(std::min<int64_t>(NJ, nc - g));
          for (const int64_t e = (tile + 1) * lines / tiles; fetched < e; ++fetched) {
            const double* from = run0 + run * ldb;
            __builtin_prefetch(std::min(reinterpret_cast<const char*>(from) + 64 * line,
                                        reinterpret_cast<const char*>(from + run_len) - 1),
                               0, 2);
            if (++line == run_lines) line = 0, ++run;
          }
          ++tile;
          if constexpr (LC) {
            if (o.s_out == nullptr && q == 0) {
              // listed rows lie anywhere in the slice: the next group's are
              // fetched while this one is summed
              for (int64_t t = g + NJ; t < std::min(g + 2 * NJ, nc); ++t) {
                const double* c = X + set_row<LC>(cj, t) * R;
                for (int32_t lane = 0; lane < R; lane += 8) __builtin_prefetch(c + lane, 1);
              }
            }
          }
          wide_tile_any<ISA, MAXI, NJ, false, LC>(mi, nj, kb, X, R, o, g, g, 8 * v, bl.bpack + g * kb, NT ? 1 : kb,
                                                  NT ? nj : 1);
        }
        v += mi;
      }
    }
  }
}

// One register block of the rows per ISA: 5 x 5 vectors in AVX-512's 32
// registers, 2 x 3 in AVX2's 16, 1 x 2 otherwise; kRun vectors of a row at
// once in the runs of one-column supernodes.
template <class ISA>
struct WideShape;
template <>
struct WideShape<lanes::Avx512> {
  static constexpr int kI = 5, kJ = 5, kRun = 13;
};
template <>
struct WideShape<lanes::Avx2> {
  static constexpr int kI = 2, kJ = 3, kRun = 4;
};
template <>
struct WideShape<lanes::Plain> {
  static constexpr int kI = 1, kJ = 2, kRun = 2;
};
template <class ISA, bool NT, bool LA, bool LC>
[[gnu::always_inline]] inline void wide_product(int32_t R, int64_t n, int64_t k, double* X, const RowSet& as,
                                                const RowSet& cs, const double* B, int64_t ldb,
                                                const WideSpace& ws) {
  wide_product<ISA, WideShape<ISA>::kI, WideShape<ISA>::kJ, NT, LA, LC>(R, n, k, X, as, cs, B, ldb, ws);
}

// The triangle of m <= kTriStep columns whose diagonal entry j is
// D[j*(ld+1)] and entry (t, j) D[t + j*ld], on rows r0 .. r0+m-1: forward
// y_j = x_j (/ d_j), x_t := x_t - l_tj * y_j for t > j; backward x_j := x_j
// - l_tj * x_t for t > j descending, then (/ d_j). A flagged column is 0.
// One vector of every row at a time, the rows in registers.
template <class ISA, bool FORWARD>
[[gnu::always_inline]] inline void wide_triangle(double* X, int32_t R, int64_t r0, int32_t m, const double* D,
                                                 int64_t ld, const int32_t* flags, bool unit) {
  for (int32_t lane = 0; lane < R; lane += 8) {
    v8 x[kTriStep];
#pragma GCC unroll 24
    for (int t = 0; t < kTriStep; ++t) {
      x[t] = v8{};
      if (t < m) lanes::load(x[t], X + (r0 + t) * R + lane);
    }
    if constexpr (FORWARD) {
#pragma GCC unroll 24
      for (int j = 0; j < kTriStep; ++j) {
        if (j >= m) break;
        if (is_true(flags[j])) {
          x[j] = v8{};
          continue;
        }
        if (!unit) x[j] = x[j] / D[j * (ld + 1)];
#pragma GCC unroll 24
        for (int t = j + 1; t < kTriStep; ++t) {
          if (t >= m) break;
          v8 lv;
          ISA::splat(lv, -D[t + j * ld]);
          ISA::madd(x[t], lv, x[j]);
        }
      }
    } else {
#pragma GCC unroll 24
      for (int j = kTriStep - 1; j >= 0; --j) {
        if (j >= m) continue;
        if (is_true(flags[j])) {
          x[j] = v8{};
          continue;
        }
#pragma GCC unroll 24
        for (int t = j + 1; t < kTriStep; ++t) {
          if (t >= m) break;
          v8 lv;
          ISA::splat(lv, -D[t + j * ld]);
          ISA::madd(x[j], lv, x[t]);
        }
        if (!unit) x[j] = x[j] / D[j * (ld + 1)];
      }
    }
#pragma GCC unroll 24
    for (int t = 0; t < kTriStep; ++t)
      if (t < m) lanes::store(X + (r0 + t) * R + lane, x[t]);
  }
}

// x_j := x_j / d_j for the columns of a supernode of an LDL form (0 where
// flagged): the pivots, applied where a separate diagonal pass leaves them.
template <class ISA>
[[gnu::always_inline]] inline void wide_pivots(double* X, int32_t R, const Sx2Supernode& v, const int32_t* flags) {
  for (int32_t j = 0; j < v.w; ++j) {
    double* x = X + static_cast<int64_t>(v.first - 1 + j) * R;
    const double d = *v.diag(j);
    const bool flagged = is_true(flags[j]);
    for (int32_t lane = 0; lane < R; lane += 8) {
      v8 y;
      lanes::load(y, x + lane);
      y = flagged ? v8{} : y / d;
      lanes::store(x + lane, y);
    }
  }
}

// Runs of supernodes of one column, the most of them in a sparse factor:
// each column's row y (divided by its pivot in the Cholesky form) taken from
// the rows below it, or those rows' sums taken from it, with the same
// operations as the general steps (a product's sum from zero, then x - sum).
// The rows a little further on in BSUB, which lists the rows below in sweep
// order, and the next columns' own rows are fetched ahead (cache hints only).
constexpr int64_t kRunAhead = 16;
[[gnu::always_inline]] inline void fetch_row(const double* x, int32_t R) {
  for (int32_t lane = 0; lane < R; lane += 8) __builtin_prefetch(x + lane, 1);
}
template <class ISA, int MAXI>
[[gnu::always_inline]] inline int32_t wide_ones_forward(const Sx2Factor& f, double* X, int32_t R, bool ldl,
                                                        int32_t s) {
  const int64_t entries = f.XBSUB[f.ns] - 1;
  const int32_t vec = R / 8;
  const int32_t blocks = (vec + MAXI - 1) / MAXI;
  for (; s <= f.ns && f.snode[s] == f.snode[s - 1] + 1; ++s) {
    const int32_t c = f.snode[s - 1];
    const int64_t k0 = f.XBSUB[s - 1] - 1, k1 = f.XBSUB[s] - 1;
    const double* p0 = f.ELNZ + (f.EXTLNZ[s - 1] - 1);
    const double d = p0[0];
    const double* l = p0 + 1 - k0;
    if (c + kRunAhead <= f.n) fetch_row(X + static_cast<int64_t>(c - 1 + kRunAhead) * R, R);
    for (int64_t k = k0 + kRunAhead, e = std::min(k1 + kRunAhead, entries); k < e; ++k)
      fetch_row(X + static_cast<int64_t>(f.BSUB[k] - 1) * R, R);
    double* xc = X + static_cast<int64_t>(c - 1) * R;
    const bool flagged = is_flagged(f, c, d);
    // the column's row y, a block of lanes at a time in registers, taken
    // from each row below in turn
    int32_t v = 0;
    for (int32_t q = 0; q < blocks; ++q) {
      const int32_t mi = (vec - v) / (blocks - q);
      v8 y[MAXI] = {};
#pragma GCC unroll 16
      for (int i = 0; i < MAXI; ++i) {
        if (i >= mi) break;
        lanes::load(y[i], xc + 8 * (v + i));
        y[i] = flagged ? v8{} : ldl ? y[i] : y[i] / d;
        lanes::store(xc + 8 * (v + i), y[i]);
      }
      if (!flagged) {
        for (int64_t k = k0; k < k1; ++k) {
          double* xr = X + static_cast<int64_t>(f.BSUB[k] - 1) * R + 8 * v;
          v8 lv;
          ISA::splat(lv, l[k]);
#pragma GCC unroll 16
          for (int i = 0; i < MAXI; ++i) {
            if (i >= mi) break;
            v8 x, t = v8{};
            lanes::load(x, xr + 8 * i);
            ISA::madd(t, y[i], lv);
            x = x - t;
            lanes::store(xr + 8 * i, x);
          }
        }
      }
      v += mi;
    }
  }
  return s;
}
template <class ISA, int MAXI>
[[gnu::always_inline]] inline int32_t wide_ones_backward(const Sx2Factor& f, double* X, int32_t R, bool ldl,
                                                         int32_t s) {
  const int32_t vec = R / 8;
  const int32_t blocks = (vec + MAXI - 1) / MAXI;
  for (; s >= 1 && f.snode[s] == f.snode[s - 1] + 1; --s) {
    const int32_t c = f.snode[s - 1];
    const int64_t k0 = f.XBSUB[s - 1] - 1, k1 = f.XBSUB[s] - 1;
    const double* p0 = f.ELNZ + (f.EXTLNZ[s - 1] - 1);
    const double d = p0[0];
    const double* l = p0 + 1 - k0;
    if (c - kRunAhead >= 1) fetch_row(X + static_cast<int64_t>(c - 1 - kRunAhead) * R, R);
    for (int64_t k = std::max<int64_t>(0, k0 - kRunAhead); k < k1 - kRunAhead; ++k)
      fetch_row(X + static_cast<int64_t>(f.BSUB[k] - 1) * R, R);
    double* xc = X + static_cast<int64_t>(c - 1) * R;
    if (is_flagged(f, c, d)) {
      std::fill(xc, xc + R, 0.0);
      continue;
    }
    int32_t v = 0;
    for (int32_t q = 0; q < blocks; ++q) {
      const int32_t mi = (vec - v) / (blocks - q);
      v8 acc[MAXI];
#pragma GCC unroll 16
      for (int i = 0; i < MAXI; ++i) acc[i] = v8{};
      for (int64_t k = k0; k < k1; ++k) {
        const double* xr = X + static_cast<int64_t>(f.BSUB[k] - 1) * R + 8 * v;
        v8 lv;
        ISA::splat(lv, l[k]);
#pragma GCC unroll 16
        for (int i = 0; i < MAXI; ++i) {
          if (i >= mi) break;
          v8 x;
          lanes::load(x, xr + 8 * i);
          ISA::madd(acc[i], x, lv);
        }
      }
#pragma GCC unroll 16
      for (int i = 0; i < MAXI; ++i) {
        if (i >= mi) break;
        v8 x;
        lanes::load(x, xc + 8 * (v + i));
        if (ldl) x = x / d;
        x = x - acc[i];
        if (!ldl) x = x / d;
        lanes::store(xc + 8 * (v + i), x);
      }
      v += mi;
    }
  }
  return s;
}

// The kernels of one build, each compiled for its instruction set.
using WideProductFn = void (*)(int32_t, int64_t, int64_t, double*, const RowSet&, const RowSet&, const double*,
                               int64_t, const WideSpace&);
using WideTriangleFn = void (*)(double*, int32_t, int64_t, int32_t, const double*, int64_t, const int32_t*, bool);
using WidePivotsFn = void (*)(double*, int32_t, const Sx2Supernode&, const int32_t*);
using WideOnesFn = int32_t (*)(const Sx2Factor&, double*, int32_t, bool, int32_t);
struct WideKernels {
  WideProductFn nt_rows, nt_listed, nn_rows, nn_listed;
  WideTriangleFn forward, backward;
  WidePivotsFn pivots;
  WideOnesFn ones_forward, ones_backward;
};

#define ORVEX_WIDE_BUILD(NAME, ISA, ...)                                                                           \
  template <bool NT, bool LA, bool LC>                                                                             \
  [[gnu::flatten __VA_OPT__(, gnu::target(__VA_ARGS__))]] void NAME##_product(                                     \
      int32_t R, int64_t n, int64_t k, double* X, const RowSet& as, const RowSet& cs, const double* B,             \
      int64_t ldb, const WideSpace& ws) {                                                                          \
    wide_product<ISA, NT, LA, LC>(R, n, k, X, as, cs, B, ldb, ws);                                                 \
  }                                                                                                                \
  template <bool FORWARD>                                                                                          \
  [[gnu::flatten __VA_OPT__(, gnu::target(__VA_ARGS__))]] void NAME##_triangle(                                    \
      double* X, int32_t R, int64_t r0, int32_t m, const double* D, int64_t ld, const int32_t* flags, bool unit) { \
    wide_triangle<ISA, FORWARD>(X, R, r0, m, D, ld, flags, unit);                                                  \
  }                                                                                                                \
  [[gnu::flatten __VA_OPT__(, gnu::target(__VA_ARGS__))]] void NAME##_pivots(                                      \
      double* X, int32_t R, const Sx2Supernode& v, const int32_t* flags) {                                         \
    wide_pivots<ISA>(X, R, v, flags);                                                                              \
  }                                                                                                                \
  [[gnu::flatten __VA_OPT__(, gnu::target(__VA_ARGS__))]] int32_t NAME##_ones_forward(                             \
      const Sx2Factor& f, double* X, int32_t R, bool ldl, int32_t s) {                                             \
    return wide_ones_forward<ISA, WideShape<ISA>::kRun>(f, X, R, ldl, s);                                          \
  }                                                                                                                \
  [[gnu::flatten __VA_OPT__(, gnu::target(__VA_ARGS__))]] int32_t NAME##_ones_backward(                            \
      const Sx2Factor& f, double* X, int32_t R, bool ldl, int32_t s) {                                             \
    return wide_ones_backward<ISA, WideShape<ISA>::kRun>(f, X, R, ldl, s);                                         \
  }                                                                                                                \
  constexpr WideKernels NAME##_kernels{NAME##_product<true, false, false>,                                         \
                                       NAME##_product<true, false, true>,                                          \
                                       NAME##_product<false, false, false>,                                        \
                                       NAME##_product<false, true, false>,                                         \
                                       NAME##_triangle<true>,                                                      \
                                       NAME##_triangle<false>,                                                     \
                                       NAME##_pivots,                                                              \
                                       NAME##_ones_forward,                                                        \
                                       NAME##_ones_backward};
ORVEX_WIDE_BUILD(wide_avx512, lanes::Avx512, "avx512f")
ORVEX_WIDE_BUILD(wide_avx2, lanes::Avx2, "avx2,fma")
ORVEX_WIDE_BUILD(wide_plain, lanes::Plain)
#undef ORVEX_WIDE_BUILD

// A diagonal block of order W (D, leading dimension ld) on rows r0 ..
// r0+W-1, in steps of kTriStep columns.
void wide_diagonal_forward(const WideKernels& kn, double* X, int32_t R, int64_t r0, int64_t W, const double* D,
                           int64_t ld, const int32_t* flags, bool unit, const WideSpace& ws) {
  for (int64_t j0 = 0; j0 < W; j0 += kTriStep) {
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(kTriStep, W - j0));
    kn.nt_rows(R, m, j0, X, RowSet{nullptr, r0}, RowSet{nullptr, r0 + j0}, D + j0, ld, ws);
    kn.forward(X, R, r0 + j0, m, D + j0 + j0 * ld, ld, flags + j0, unit);
  }
}
void wide_diagonal_backward(const WideKernels& kn, double* X, int32_t R, int64_t r0, int64_t W, const double* D,
                            int64_t ld, const int32_t* flags, bool unit, const WideSpace& ws) {
  for (int64_t j0 = (W - 1) / kTriStep * kTriStep; j0 >= 0; j0 -= kTriStep) {
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(kTriStep, W - j0));
    const int64_t j1 = j0 + m;
    kn.nn_rows(R, m, W - j1, X, RowSet{nullptr, r0 + j1}, RowSet{nullptr, r0 + j0}, D + j1 + j0 * ld, ld, ws);
    kn.backward(X, R, r0 + j0, m, D + j0 + j0 * ld, ld, flags + j0, unit);
  }
}

// Flags of a supernode's columns: set in iszero, or a stored diagonal not above zero.
void wide_flags(const Sx2Factor& f, const Sx2Supernode& v, int32_t* flags) {
  for (int32_t j = 0; j < v.w; ++j) {
    const double d = *v.diag(j);
    flags[j] = is_flagged(f, v.first + j, d) ? kTrue : kFalse;
  }
}

void wide_passes(const WideKernels& kn, const Sx2Factor& f, double* X, int32_t R, bool ldl, bool runs,
                 const WideSpace& ws) {
  int32_t* const flags = ws.flags;
  for (int32_t s = 1; s <= f.ns; ++s) {
    if (runs && f.snode[s] == f.snode[s - 1] + 1) {
      s = kn.ones_forward(f, X, R, ldl, s) - 1;
      continue;
    }
    const Sx2Supernode v = sx2_supernode_of(f, s);
    wide_flags(f, v, flags);
    const int64_t r0 = v.first - 1;
    if (!v.packed) {
      wide_diagonal_forward(kn, X, R, r0, v.w, v.p0, v.w, flags, ldl, ws);
      kn.nt_listed(R, v.nb, v.w, X, RowSet{nullptr, r0}, RowSet{v.rows, 0}, v.p0 + static_cast<int64_t>(v.w) * v.w,
                   v.nb, ws);
      continue;
    }
    for (int64_t P = 0; P < v.K; ++P) {
      const int64_t kb = std::min(v.b, v.w - P * v.b), rest = v.w - (P + 1) * v.b;
      const double* D = v.panel(P);
      const int64_t ld = v.panel_ld(P);
      wide_diagonal_forward(kn, X, R, r0 + P * v.b, kb, D, ld, flags + P * v.b, ldl, ws);
      if (rest > 0)
        kn.nt_rows(R, rest, kb, X, RowSet{nullptr, r0 + P * v.b}, RowSet{nullptr, r0 + (P + 1) * v.b}, D + v.b, ld,
                   ws);
    }
  }
  // the forward pass leaves every flagged equation at zero already; the
  // constrained ones are cleared once more as the plain pass does
  for (int32_t c = 1; c <= f.n; ++c)
    if (is_true(f.iszero[c - 1]))
      std::fill(X + static_cast<int64_t>(c - 1) * R, X + static_cast<int64_t>(c) * R, 0.0);
  for (int32_t s = f.ns; s >= 1; --s) {
    if (runs && f.snode[s] == f.snode[s - 1] + 1) {
      s = kn.ones_backward(f, X, R, ldl, s) + 1;
      continue;
    }
    const Sx2Supernode v = sx2_supernode_of(f, s);
    wide_flags(f, v, flags);
    const int64_t r0 = v.first - 1;
    if (ldl) kn.pivots(X, R, v, flags);
    if (!v.packed) {
      kn.nn_listed(R, v.w, v.nb, X, RowSet{v.rows, 0}, RowSet{nullptr, r0}, v.p0 + static_cast<int64_t>(v.w) * v.w,
                   v.nb, ws);
      wide_diagonal_backward(kn, X, R, r0, v.w, v.p0, v.w, flags, ldl, ws);
      continue;
    }
    for (int64_t P = v.K - 1; P >= 0; --P) {
      const int64_t kb = std::min(v.b, v.w - P * v.b), rest = v.w - (P + 1) * v.b;
      const double* D = v.panel(P);
      const int64_t ld = v.panel_ld(P);
      if (rest > 0)
        kn.nn_rows(R, kb, rest, X, RowSet{nullptr, r0 + (P + 1) * v.b}, RowSet{nullptr, r0 + P * v.b}, D + v.b, ld,
                   ws);
      wide_diagonal_backward(kn, X, R, r0 + P * v.b, kb, D, ld, flags + P * v.b, ldl, ws);
    }
  }
}

}  // namespace

void wide_slice_solve(const Sx2Factor& f, double* X, int32_t R, bool ldl, int build, double* scratch,
                      int64_t scratch_len, int32_t* flags, bool column_runs) {
  if (f.n < 1 || R < 8) return;
  build = product_cpu().usable(build);
  const WideSpace ws{scratch, scratch_len, flags};
  wide_passes(build == 2   ? wide_avx512_kernels
              : build == 1 ? wide_avx2_kernels
                           : wide_plain_kernels,
              f, X, R, ldl, column_runs, ws);
}

void wide_product_build(int build, bool nt, int32_t R, int64_t n, int64_t k, double* X, const int32_t* a_rows,
                        int64_t a_first, const int32_t* c_rows, int64_t c_first, const double* B, int64_t ldb,
                        double* scratch, int64_t scratch_len, int64_t inner, int64_t rows) {
  if (R < 8) return;
  build = product_cpu().usable(build);
  const WideKernels& kn = build == 2 ? wide_avx512_kernels : build == 1 ? wide_avx2_kernels : wide_plain_kernels;
  const WideSpace ws{scratch, scratch_len, nullptr, std::max<int64_t>(0, inner), std::max<int64_t>(0, rows)};
  const RowSet as{a_rows, a_first}, cs{c_rows, c_first};
  if (nt) {
    (c_rows != nullptr ? kn.nt_listed : kn.nt_rows)(R, n, k, X, as, cs, B, ldb, ws);
  } else {
    (a_rows != nullptr ? kn.nn_listed : kn.nn_rows)(R, n, k, X, as, cs, B, ldb, ws);
  }
}

void slice_product_nt(bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B,
                      int64_t ldb, double* C, int64_t ldc, ProductRoom& room) {
  slice_product_nt_build(best_build(), sub, m, n, k, A, lda, B, ldb, C, ldc, &room);
}

void reserve_product_room(ProductRoom& room, int32_t m, int64_t k, int64_t n) {
  // product() copies only when k * (n rounded down to its blocks) reaches kPackEntries
  if (m < 8 || k < 1 || n < 1 || k * n < kPackEntries) return;
  // a chunk holds at most kPackBytes or one block of columns; sums are
  // carried only past kInnerStep inner indices, which bounds the chunk's
  // columns there
  const int64_t values = kPackBytes / static_cast<int64_t>(sizeof(double));
  room.pack.reserve(static_cast<size_t>(std::max(values, kMostBlockColumns * k)));
  if (k > kInnerStep)
    room.sums.reserve(static_cast<size_t>(std::max(kMostBlockColumns, values / (kInnerStep + 1)) * m));
}

void slice_product_nn_sub(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B,
                          int64_t ldb, double* C, int64_t ldc) {
  slice_product_nn_sub_build(best_build(), m, n, k, A, lda, B, ldb, C, ldc);
}

void slice_rows_scatter_sub(int32_t m, const double* x, double* X, int64_t ldx, int32_t r0, const int32_t* rows,
                            const double* l, int64_t cnt) {
  slice_rows_build(best_build(), false, m, const_cast<double*>(x), X, ldx, r0, rows, l, cnt);
}

void slice_rows_gather_sub(int32_t m, double* x, const double* X, int64_t ldx, int32_t r0, const int32_t* rows,
                           const double* l, int64_t cnt) {
  slice_rows_build(best_build(), true, m, x, const_cast<double*>(X), ldx, r0, rows, l, cnt);
}

void slice_rows_build(int build, bool gather, int32_t m, double* x, double* X, int64_t ldx, int32_t r0,
                      const int32_t* rows, const double* l, int64_t cnt) {
  if (m < 1 || cnt < 1) return;
  (gather ? rows_of<true>(build) : rows_of<false>(build))(m, x, X, ldx, r0, rows, l, cnt);
}

bool slice_product_build_runs(int build) { return product_cpu().runs(build); }
int slice_product_usable(int build) { return product_cpu().usable(build); }

void slice_product_nt_build(int build, bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                            const double* B, int64_t ldb, double* C, int64_t ldc, ProductRoom* room) {
  if (m < 1 || n < 1) return;
  ProductRoom own;
  (sub ? build_of<true, true>(build) : build_of<true, false>(build))(m, n, k, A, lda, B, ldb, C, ldc,
                                                                     room != nullptr ? room : &own);
}

void slice_product_nn_sub_build(int build, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                const double* B, int64_t ldb, double* C, int64_t ldc) {
  if (m < 1 || n < 1) return;
  build_of<false, true>(build)(m, n, k, A, lda, B, ldb, C, ldc, nullptr);
}

}  // namespace orvex::supernodal
