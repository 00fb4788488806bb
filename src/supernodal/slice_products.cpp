// The slice products in three builds (AVX-512, AVX2, plain), chosen at run
// time. A build keeps a block of result entries in registers while it runs
// down the inner index; the blocks differ between builds, the arithmetic of
// an entry does not: s = 0, then s = s + a*b for p = 0, 1, ... in order,
// then C - s or s. Eight rows side by side make one vector; rows past the
// last multiple of eight run one at a time with the same operations.
#include "supernodal/slice_products.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvex::supernodal {
namespace {

typedef double v8 __attribute__((vector_size(64)));
constexpr int64_t kAheadSteps = 8;

// Entries (MI*8 rows from A's and C's first row) x (NJ columns from j0).
template <int MI, int NJ, bool NT, bool SUB>
[[gnu::always_inline]] inline void block(int64_t k, const double* A, int64_t lda, const double* B, int64_t ldb,
                                         double* C, int64_t ldc, const double* s_in = nullptr,
                                         double* s_out = nullptr, int64_t lds = 0) {
  // s_in: the sums so far over earlier inner indices (null: from zero);
  // s_out: where the sums go when more inner indices follow (null: into C)
  v8 acc[MI][NJ];
#pragma GCC unroll 8
  for (int mi = 0; mi < MI; ++mi)
#pragma GCC unroll 8
    for (int nj = 0; nj < NJ; ++nj) {
      if (s_in != nullptr) {
        __builtin_memcpy(&acc[mi][nj], s_in + nj * lds + 8 * mi, sizeof(v8));
      } else {
        acc[mi][nj] = v8{};
      }
    }
  for (int64_t p = 0; p < k; ++p) {
    // the factor's columns lie ldb apart: fetched some steps ahead
    if (NT) __builtin_prefetch(B + (p + kAheadSteps) * ldb);
    v8 a[MI];
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) __builtin_memcpy(&a[mi], A + p * lda + 8 * mi, sizeof(v8));
#pragma GCC unroll 8
    for (int nj = 0; nj < NJ; ++nj) {
      const double b = NT ? B[nj + p * ldb] : B[p + nj * ldb];
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) acc[mi][nj] = acc[mi][nj] + a[mi] * b;
    }
  }
  if (s_out != nullptr) {
#pragma GCC unroll 8
    for (int nj = 0; nj < NJ; ++nj)
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) __builtin_memcpy(s_out + nj * lds + 8 * mi, &acc[mi][nj], sizeof(v8));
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
        __builtin_memcpy(&old, c, sizeof(v8));
        r = old - r;
      }
      __builtin_memcpy(c, &r, sizeof(v8));
    }
}

// One row (row i of A and C), columns j0 .. j0+nc-1.
template <bool NT, bool SUB>
[[gnu::always_inline]] inline void single_row(int64_t nc, int64_t k, const double* A, int64_t lda, const double* B,
                                              int64_t ldb, double* C, int64_t ldc) {
  for (int64_t j = 0; j < nc; ++j) {
    double s = 0.0;
    for (int64_t p = 0; p < k; ++p) s = s + A[p * lda] * (NT ? B[j + p * ldb] : B[p + j * ldb]);
    C[j * ldc] = SUB ? C[j * ldc] - s : s;
  }
}

// NJ columns from the one B points at: the vector rows in blocks of at most
// MAXI vectors, then the rows left over one by one.
template <int MAXI, int NJ, bool NT, bool SUB>
[[gnu::always_inline]] inline void columns(int32_t m, int64_t k, const double* A, int64_t lda, const double* B,
                                           int64_t ldb, double* C, int64_t ldc) {
  const int32_t vec = m / 8;
  int32_t v = 0;
  for (; v + MAXI <= vec; v += MAXI) block<MAXI, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  const int32_t left = vec - v;
  if constexpr (MAXI > 4) {
    if (left == 4) block<4, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  if constexpr (MAXI > 3) {
    if (left == 3) block<3, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  if constexpr (MAXI > 2) {
    if (left == 2) block<2, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  if constexpr (MAXI > 1) {
    if (left == 1) block<1, NJ, NT, SUB>(k, A + 8 * v, lda, B, ldb, C + 8 * v, ldc);
  }
  for (int32_t i = vec * 8; i < m; ++i) single_row<NT, SUB>(NJ, k, A + i, lda, B, ldb, C + i, ldc);
}

// Copies of the factor block, one per thread, kept between calls.
std::vector<double>& pack_store() {
  thread_local std::vector<double> store;
  return store;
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

std::vector<double>& sum_store() {
  thread_local std::vector<double> store;
  return store;
}

// Inner indices per step of a long product: a block of rows of A over one
// step stays in the first-level cache while the copied factor columns go by.
constexpr int64_t kInnerStep = 128;

// The copied columns (nc of them, m a multiple of 8) in steps of the inner
// index: each entry's sum runs on from where the last step left it in sums
// (m x nc), the last step ends it into C. Same operations in the same order
// as one pass over the whole inner index.
template <int MAXI, int MAXJ, bool SUB>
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
          block<MAXI, MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else if (MAXI > 4 && mi == 4) {
          block<(MAXI > 4 ? 4 : 1), MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else if (MAXI > 3 && mi == 3) {
          block<(MAXI > 3 ? 3 : 1), MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else if (MAXI > 2 && mi == 2) {
          block<(MAXI > 2 ? 2 : 1), MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
        } else {
          block<1, MAXJ, true, SUB>(kb, Ap + 8 * v, lda, Bp, MAXJ, Cg, ldc, s_in, s_out, m);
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

template <int MAXI, int MAXJ, bool NT, bool SUB>
[[gnu::always_inline]] inline void product(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                           const double* B, int64_t ldb, double* C, int64_t ldc) {
  const auto col = [&](int64_t j) { return NT ? B + j : B + j * ldb; };
  int64_t j = 0;
  const int64_t full = n / MAXJ * MAXJ;
  if (NT && full > 0 && k * full >= kPackEntries && m >= 8) {
    const int64_t chunk =
        std::min(full, std::max<int64_t>(MAXJ, kPackBytes / static_cast<int64_t>(sizeof(double)) / k / MAXJ * MAXJ));
    std::vector<double>& store = pack_store();
    if (static_cast<int64_t>(store.size()) < chunk * k) store.resize(static_cast<size_t>(chunk * k));
    double* buf = store.data();
    const bool split = m % 8 == 0 && k > kInnerStep;
    double* sums = nullptr;
    if (split) {
      std::vector<double>& st = sum_store();
      if (static_cast<int64_t>(st.size()) < chunk * m) st.resize(static_cast<size_t>(chunk * m));
      sums = st.data();
    }
    while (j < full) {
      const int64_t nc = std::min(chunk, full - j);
      pack<MAXJ>(j, nc, k, B, ldb, buf);
      if (split) {
        packed_steps<MAXI, MAXJ, SUB>(m, nc, k, A, lda, buf, C + j * ldc, ldc, sums);
      } else {
        for (int64_t g = 0; g < nc; g += MAXJ)
          columns<MAXI, MAXJ, true, SUB>(m, k, A, lda, buf + g * k, MAXJ, C + (j + g) * ldc, ldc);
      }
      j += nc;
    }
  }
  for (; j + MAXJ <= n; j += MAXJ) columns<MAXI, MAXJ, NT, SUB>(m, k, A, lda, col(j), ldb, C + j * ldc, ldc);
  for (; j < n; ++j) columns<MAXI, 1, NT, SUB>(m, k, A, lda, col(j), ldb, C + j * ldc, ldc);
}

using product_fn = void (*)(int32_t, int64_t, int64_t, const double*, int64_t, const double*, int64_t, double*,
                            int64_t);

// Blocks that fit each build's registers: 4 x 6 vectors of eight in 32
// AVX-512 registers (5 x 4 when the rows make five vectors or a multiple of
// five but not of four, so that no block of one vector is left over), 2 x 3
// (as pairs of four) in 16 AVX2 ones.
template <bool NT, bool SUB>
[[gnu::target("avx512f")]] void product_avx512(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                               const double* B, int64_t ldb, double* C, int64_t ldc) {
  if (m / 8 % 5 == 0 && m / 8 % 4 != 0) {
    product<5, 4, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc);
    return;
  }
  product<4, 6, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc);
}
template <bool NT, bool SUB>
[[gnu::target("avx2")]] void product_avx2(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                          const double* B, int64_t ldb, double* C, int64_t ldc) {
  product<2, 3, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc);
}
template <bool NT, bool SUB>
void product_plain(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B, int64_t ldb,
                   double* C, int64_t ldc) {
  product<1, 2, NT, SUB>(m, n, k, A, lda, B, ldb, C, ldc);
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
  for (int v = 0; v < MV; ++v) __builtin_memcpy(&y[v], x + i0 + 8 * v, sizeof(v8));
  for (int64_t q = 0; q < cnt; ++q) {
    double* row = const_cast<double*>(row_at(X, ldx, r0, rows, q)) + i0;
    const double lq = l[q];
#pragma GCC unroll 8
    for (int v = 0; v < MV; ++v) {
      v8 t;
      __builtin_memcpy(&t, row + 8 * v, sizeof(v8));
      if (GATHER) {
        y[v] = y[v] - lq * t;
      } else {
        t = t - lq * y[v];
        __builtin_memcpy(row + 8 * v, &t, sizeof(v8));
      }
    }
  }
  if (GATHER) {
#pragma GCC unroll 8
    for (int v = 0; v < MV; ++v) __builtin_memcpy(x + i0 + 8 * v, &y[v], sizeof(v8));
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

using rows_fn = void (*)(int32_t, double*, double*, int64_t, int32_t, const int32_t*, const double*, int64_t);

template <bool GATHER>
[[gnu::target("avx512f")]] void rows_avx512(int32_t m, double* x, double* X, int64_t ldx, int32_t r0,
                                            const int32_t* rows, const double* l, int64_t cnt) {
  rows_body<8, GATHER>(m, x, X, ldx, r0, rows, l, cnt);
}
template <bool GATHER>
[[gnu::target("avx2")]] void rows_avx2(int32_t m, double* x, double* X, int64_t ldx, int32_t r0, const int32_t* rows,
                                       const double* l, int64_t cnt) {
  rows_body<4, GATHER>(m, x, X, ldx, r0, rows, l, cnt);
}
template <bool GATHER>
void rows_plain(int32_t m, double* x, double* X, int64_t ldx, int32_t r0, const int32_t* rows, const double* l,
                int64_t cnt) {
  rows_body<2, GATHER>(m, x, X, ldx, r0, rows, l, cnt);
}

template <bool GATHER>
rows_fn rows_of(int build) {
  return build == 2 ? rows_avx512<GATHER> : build == 1 ? rows_avx2<GATHER> : rows_plain<GATHER>;
}

template <bool NT, bool SUB>
product_fn build_of(int build) {
  return build == 2 ? product_avx512<NT, SUB> : build == 1 ? product_avx2<NT, SUB> : product_plain<NT, SUB>;
}
int best_build() {
  static const int b = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
  return b;
}

}  // namespace

void slice_product_nt(bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B,
                      int64_t ldb, double* C, int64_t ldc) {
  slice_product_nt_build(best_build(), sub, m, n, k, A, lda, B, ldb, C, ldc);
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

bool slice_product_build_runs(int build) {
  if (build == 2) return __builtin_cpu_supports("avx512f");
  if (build == 1) return __builtin_cpu_supports("avx2");
  return build == 0;
}

void slice_product_nt_build(int build, bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                            const double* B, int64_t ldb, double* C, int64_t ldc) {
  if (m < 1 || n < 1) return;
  (sub ? build_of<true, true>(build) : build_of<true, false>(build))(m, n, k, A, lda, B, ldb, C, ldc);
}

void slice_product_nn_sub_build(int build, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                const double* B, int64_t ldb, double* C, int64_t ldc) {
  if (m < 1 || n < 1) return;
  build_of<false, true>(build)(m, n, k, A, lda, B, ldb, C, ldc);
}

}  // namespace orvex::supernodal
