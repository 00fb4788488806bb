// The wide top of a factor solved once for a group of slices of right-hand
// sides: the group's rows of the top's equations are gathered side by side
// into one block (a piece of it for each thread), which goes through the
// top's passes (the top as a factor of its own) and is scattered back into
// the slices.
#include "supernodal/solve_top.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "runtime/lanes.h"
#include "runtime/threads.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_supernode.h"

namespace orvex::supernodal {
namespace {

namespace lanes = runtime::lanes;
using lanes::v8;

// Room for the top's solves of one call: taken before any work, so that a
// failure leaves the caller's block as it was.
struct TopRoom {
  std::vector<std::vector<int32_t>> at;      // each group's pieces (piece_starts)
  std::vector<std::vector<double>> T;        // a piece's top rows side by side
  std::vector<std::vector<double>> scratch;  // rows below a top supernode
  std::vector<std::vector<int32_t>> flags;
  std::vector<std::vector<double>> sums;  // a chunk's sums between column groups
  std::vector<ProductRoom> products;
};

// Pieces of the slices g0 .. g1-1 for the team: as even in count as they
// come, each of whole slices.
std::vector<int32_t> piece_starts(int32_t g0, int32_t g1, int team) {
  const int32_t count = std::max(1, std::min<int32_t>(team, g1 - g0));
  std::vector<int32_t> at;
  for (int32_t p = 0, q = g0; p <= count; ++p) {
    at.push_back(q);
    if (p < count) q += (g1 - q) / (count - p);
  }
  return at;
}

// ---- The top's passes on a block of R lanes a row ----
//
// X holds the top's rows (row c-1 for equation c of the top), R values a
// row. Every supernode's diagonal block goes in steps of kStep columns: the
// step's rows first take the sums over the block's columns before the step
// (forward) or after it (backward), then the step's triangle goes column by
// column; going forward a packed supernode's panels pass their updates to
// the rows of all later panels as they are done, going backward a panel
// takes the sums of the later panels' rows one panel at a time (a block of
// rows then stays in the nearer caches while the panel's columns take it).
// Every update is a sum of the slice products' kind (each entry a sum from
// zero in ascending order, one fused multiply-add a step, subtracted once),
// so a lane's values do not depend on R, on the pieces or on the processor.
constexpr int64_t kStep = 24;

// ---- The rows below a panel, forward ----
//
// C_j := C_j - sum over p < k of l(j, p) A_p for the rows j < n, l(j, p) =
// L[j + p*ld], row p of A at A + p*R, row j of C at C + j*R (R a multiple
// of 8): the sums of the slice products (from zero, p ascending, one fused
// multiply-add a step, subtracted once), but taken down the factor's
// columns, a few at a time, with their rows' lanes held in registers. The
// factor then streams by in place in a few runs, where the slice products
// copy it across its columns first (for the few right-hand sides of a
// narrow slice that copy costs as much as the products). A chunk of kChunk
// rows carries its sums in S between groups of columns; the columns' runs
// are fetched kAheadRows rows ahead of use (cache hints only).
constexpr int64_t kChunk = 256;
constexpr int64_t kAheadRows = 32;
constexpr int kMostVectors = 5;

// Columns p0 .. p0+PC-1 for the rows of one chunk and MI vectors of lanes.
template <class ISA, int MI, int PC>
[[gnu::always_inline]] inline void below_columns(int64_t nj, int64_t p0, bool first, bool last, const double* A,
                                                 int32_t R, const double* L, int64_t ld, double* C, double* S) {
  v8 a[PC][MI];
#pragma GCC unroll 8
  for (int t = 0; t < PC; ++t)
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) lanes::load(a[t][mi], A + (p0 + t) * R + 8 * mi);
  const double* l = L + p0 * ld;
  for (int64_t j = 0; j < nj; ++j) {
    if ((j & 7) == 0)
#pragma GCC unroll 8
      for (int t = 0; t < PC; ++t) __builtin_prefetch(l + j + kAheadRows + t * ld);
    v8 acc[MI];
    double* s = S + j * 8 * MI;
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) {
      if (first) {
        acc[mi] = v8{};
      } else {
        lanes::load(acc[mi], s + 8 * mi);
      }
    }
#pragma GCC unroll 8
    for (int t = 0; t < PC; ++t) {
      const double b = l[j + t * ld];
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) ISA::madd(acc[mi], a[t][mi], b);
    }
    if (!last) {
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) lanes::store(s + 8 * mi, acc[mi]);
      continue;
    }
    double* c = C + j * R;
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) {
      v8 old;
      lanes::load(old, c + 8 * mi);
      old = old - acc[mi];
      lanes::store(c + 8 * mi, old);
    }
  }
}

// Columns a group at a time (as many as the registers hold beside MI
// vectors of sums), the last group whatever is left.
template <class ISA, int MI>
[[gnu::always_inline]] inline void below_lanes(int64_t n, int64_t k, const double* A, int32_t R, const double* L,
                                               int64_t ld, double* C, double* S) {
  constexpr int PC = std::min(6, (31 - MI) / MI);
  for (int64_t j0 = 0; j0 < n; j0 += kChunk) {
    const int64_t nj = std::min(kChunk, n - j0);
    for (int64_t p0 = 0; p0 < k; p0 += PC) {
      const int64_t pc = std::min<int64_t>(PC, k - p0);
      const bool first = p0 == 0, last = p0 + pc == k;
      const double* Lj = L + j0;
      double* Cj = C + j0 * R;
      if (pc == PC) {
        below_columns<ISA, MI, PC>(nj, p0, first, last, A, R, Lj, ld, Cj, S);
      } else if (pc == 5) {
        below_columns<ISA, MI, 5>(nj, p0, first, last, A, R, Lj, ld, Cj, S);
      } else if (pc == 4) {
        below_columns<ISA, MI, 4>(nj, p0, first, last, A, R, Lj, ld, Cj, S);
      } else if (pc == 3) {
        below_columns<ISA, MI, 3>(nj, p0, first, last, A, R, Lj, ld, Cj, S);
      } else if (pc == 2) {
        below_columns<ISA, MI, 2>(nj, p0, first, last, A, R, Lj, ld, Cj, S);
      } else {
        below_columns<ISA, MI, 1>(nj, p0, first, last, A, R, Lj, ld, Cj, S);
      }
    }
  }
}

// The lanes in blocks of at most kMostVectors vectors, as even as they come.
template <class ISA>
[[gnu::always_inline]] inline void below_panel(int32_t R, int64_t n, int64_t k, const double* A, const double* L,
                                               int64_t ld, double* C, double* S) {
  const int32_t vec = R / 8;
  const int32_t blocks = (vec + kMostVectors - 1) / kMostVectors;
  for (int32_t q = 0, v = 0; q < blocks; ++q) {
    const int32_t mi = (vec - v) / (blocks - q);
    const double* Aq = A + 8 * v;
    double* Cq = C + 8 * v;
    switch (mi) {
      case 5:
        below_lanes<ISA, 5>(n, k, Aq, R, L, ld, Cq, S);
        break;
      case 4:
        below_lanes<ISA, 4>(n, k, Aq, R, L, ld, Cq, S);
        break;
      case 3:
        below_lanes<ISA, 3>(n, k, Aq, R, L, ld, Cq, S);
        break;
      case 2:
        below_lanes<ISA, 2>(n, k, Aq, R, L, ld, Cq, S);
        break;
      default:
        below_lanes<ISA, 1>(n, k, Aq, R, L, ld, Cq, S);
    }
    v += mi;
  }
}
[[gnu::flatten, gnu::target("avx512f")]] void below_panel_avx512(int32_t R, int64_t n, int64_t k, const double* A,
                                                                 const double* L, int64_t ld, double* C,
                                                                 double* S) {
  below_panel<lanes::Avx512>(R, n, k, A, L, ld, C, S);
}
[[gnu::flatten, gnu::target("avx2,fma")]] void below_panel_avx2(int32_t R, int64_t n, int64_t k, const double* A,
                                                                const double* L, int64_t ld, double* C, double* S) {
  below_panel<lanes::Avx2>(R, n, k, A, L, ld, C, S);
}
void below_panel_plain(int32_t R, int64_t n, int64_t k, const double* A, const double* L, int64_t ld, double* C,
                       double* S) {
  below_panel<lanes::Plain>(R, n, k, A, L, ld, C, S);
}

// ---- A panel's rows from the rows of a later block, backward ----
//
// C_j := C_j - sum over p < k of l(p, j) A_p for the rows j < n, l(p, j) =
// L[p + j*ld]: the sums of the slice products again, NJ of the factor's
// columns at a time with their rows' lanes in registers, each column's run
// fetched ahead of use (the next group's as a group's runs end).
template <class ISA, int MI, int NJ>
[[gnu::always_inline]] inline void above_columns(int64_t k, const double* A, int32_t R, const double* L, int64_t ld,
                                                 double* C, const double* next) {
  v8 acc[NJ][MI];
#pragma GCC unroll 8
  for (int t = 0; t < NJ; ++t)
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) acc[t][mi] = v8{};
  for (int64_t p = 0; p < k; ++p) {
    if ((p & 7) == 0) {
      const int64_t ahead = p + kAheadRows;
      const double* base = ahead < k ? L + ahead : next != nullptr ? next + (ahead - k) : nullptr;
      if (base != nullptr)
#pragma GCC unroll 8
        for (int t = 0; t < NJ; ++t) __builtin_prefetch(base + t * ld);
    }
    v8 a[MI];
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) lanes::load(a[mi], A + p * R + 8 * mi);
#pragma GCC unroll 8
    for (int t = 0; t < NJ; ++t) {
      const double b = L[p + t * ld];
#pragma GCC unroll 8
      for (int mi = 0; mi < MI; ++mi) ISA::madd(acc[t][mi], a[mi], b);
    }
  }
#pragma GCC unroll 8
  for (int t = 0; t < NJ; ++t)
#pragma GCC unroll 8
    for (int mi = 0; mi < MI; ++mi) {
      double* c = C + t * R + 8 * mi;
      v8 old;
      lanes::load(old, c);
      old = old - acc[t][mi];
      lanes::store(c, old);
    }
}

template <class ISA, int MI>
[[gnu::always_inline]] inline void above_lanes(int64_t n, int64_t k, const double* A, int32_t R, const double* L,
                                               int64_t ld, double* C) {
  constexpr int NJ = std::min(6, (31 - MI) / MI);
  for (int64_t j0 = 0; j0 < n; j0 += NJ) {
    const int64_t nj = std::min<int64_t>(NJ, n - j0);
    const double* Lj = L + j0 * ld;
    double* Cj = C + j0 * R;
    const double* next = j0 + NJ < n ? Lj + NJ * ld : nullptr;
    if (nj == NJ) {
      above_columns<ISA, MI, NJ>(k, A, R, Lj, ld, Cj, next);
    } else if (nj == 5) {
      above_columns<ISA, MI, 5>(k, A, R, Lj, ld, Cj, next);
    } else if (nj == 4) {
      above_columns<ISA, MI, 4>(k, A, R, Lj, ld, Cj, next);
    } else if (nj == 3) {
      above_columns<ISA, MI, 3>(k, A, R, Lj, ld, Cj, next);
    } else if (nj == 2) {
      above_columns<ISA, MI, 2>(k, A, R, Lj, ld, Cj, next);
    } else {
      above_columns<ISA, MI, 1>(k, A, R, Lj, ld, Cj, next);
    }
  }
}

template <class ISA>
[[gnu::always_inline]] inline void above_panel(int32_t R, int64_t n, int64_t k, const double* A, const double* L,
                                               int64_t ld, double* C) {
  const int32_t vec = R / 8;
  const int32_t blocks = (vec + kMostVectors - 1) / kMostVectors;
  for (int32_t q = 0, v = 0; q < blocks; ++q) {
    const int32_t mi = (vec - v) / (blocks - q);
    const double* Aq = A + 8 * v;
    double* Cq = C + 8 * v;
    switch (mi) {
      case 5:
        above_lanes<ISA, 5>(n, k, Aq, R, L, ld, Cq);
        break;
      case 4:
        above_lanes<ISA, 4>(n, k, Aq, R, L, ld, Cq);
        break;
      case 3:
        above_lanes<ISA, 3>(n, k, Aq, R, L, ld, Cq);
        break;
      case 2:
        above_lanes<ISA, 2>(n, k, Aq, R, L, ld, Cq);
        break;
      default:
        above_lanes<ISA, 1>(n, k, Aq, R, L, ld, Cq);
    }
    v += mi;
  }
}
[[gnu::flatten, gnu::target("avx512f")]] void above_panel_avx512(int32_t R, int64_t n, int64_t k, const double* A,
                                                                 const double* L, int64_t ld, double* C) {
  above_panel<lanes::Avx512>(R, n, k, A, L, ld, C);
}
[[gnu::flatten, gnu::target("avx2,fma")]] void above_panel_avx2(int32_t R, int64_t n, int64_t k, const double* A,
                                                                const double* L, int64_t ld, double* C) {
  above_panel<lanes::Avx2>(R, n, k, A, L, ld, C);
}
void above_panel_plain(int32_t R, int64_t n, int64_t k, const double* A, const double* L, int64_t ld, double* C) {
  above_panel<lanes::Plain>(R, n, k, A, L, ld, C);
}

// The slice products of one build (every build gives the same bits), in
// one caller's room.
struct Products {
  int build = 0;
  ProductRoom* room = nullptr;
  // rows below a panel, forward (below_panel); S: room for kChunk rows of
  // kMostVectors vectors
  void below(int32_t R, int64_t n, int64_t k, const double* A, const double* L, int64_t ld, double* C,
             double* S) const {
    (build == 2 ? below_panel_avx512 : build == 1 ? below_panel_avx2 : below_panel_plain)(R, n, k, A, L, ld, C, S);
  }
  // a panel's rows from a later block's, backward (above_panel)
  void above(int32_t R, int64_t n, int64_t k, const double* A, const double* L, int64_t ld, double* C) const {
    (build == 2 ? above_panel_avx512 : build == 1 ? above_panel_avx2 : above_panel_plain)(R, n, k, A, L, ld, C);
  }
  void nt(bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B, int64_t ldb,
          double* C, int64_t ldc) const {
    slice_product_nt_build(build, sub, m, n, k, A, lda, B, ldb, C, ldc, room);
  }
  void nn_sub(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B, int64_t ldb,
              double* C, int64_t ldc) const {
    slice_product_nn_sub_build(build, m, n, k, A, lda, B, ldb, C, ldc);
  }
};

double* row_at(double* X, int32_t R, int64_t r) { return X + r * R; }

// The diagonal block of order W (D, leading dimension ld) on rows r0 ..
// r0+W-1, forward: x_j := x_j (/ d_j), then x_t := x_t - l_tj x_j for the
// later rows; a flagged column is 0 and feeds nothing.
void diagonal_forward(const Products& pr, double* X, int32_t R, int64_t r0, int64_t W, const double* D, int64_t ld,
                      const int32_t* flags, bool unit) {
  for (int64_t j0 = 0; j0 < W; j0 += kStep) {
    const int64_t m = std::min(kStep, W - j0);
    if (j0 > 0) pr.nt(true, R, m, j0, row_at(X, R, r0), R, D + j0, ld, row_at(X, R, r0 + j0), R);
    for (int64_t j = j0; j < j0 + m; ++j) {
      double* x = row_at(X, R, r0 + j);
      if (is_true(flags[j])) {
        std::fill(x, x + R, 0.0);
        continue;
      }
      if (!unit) {
        const double d = D[j * (ld + 1)];
        for (int32_t r = 0; r < R; ++r) x[r] = x[r] / d;
      }
      if (j + 1 < j0 + m) pr.nt(true, R, j0 + m - j - 1, 1, x, R, D + (j + 1) + j * ld, ld, x + R, R);
    }
  }
}

// Backward: x_j := x_j - sum over later rows t of l_tj x_t, then (/ d_j).
void diagonal_backward(const Products& pr, double* X, int32_t R, int64_t r0, int64_t W, const double* D, int64_t ld,
                       const int32_t* flags, bool unit) {
  for (int64_t j0 = (W - 1) / kStep * kStep; j0 >= 0; j0 -= kStep) {
    const int64_t m = std::min(kStep, W - j0), j1 = j0 + m;
    if (j1 < W) pr.nn_sub(R, m, W - j1, row_at(X, R, r0 + j1), R, D + j1 + j0 * ld, ld, row_at(X, R, r0 + j0), R);
    for (int64_t j = j1 - 1; j >= j0; --j) {
      double* x = row_at(X, R, r0 + j);
      if (is_true(flags[j])) {
        std::fill(x, x + R, 0.0);
        continue;
      }
      if (j + 1 < j1) pr.nn_sub(R, 1, j1 - j - 1, x + R, R, D + (j + 1) + j * ld, ld, x, R);
      if (!unit) {
        const double d = D[j * (ld + 1)];
        for (int32_t r = 0; r < R; ++r) x[r] = x[r] / d;
      }
    }
  }
}

void supernode_flags(const Sx2Factor& f, const Sx2Supernode& v, int32_t* flags) {
  for (int32_t j = 0; j < v.w; ++j) flags[j] = is_flagged(f, v.first + j, *v.diag(j)) ? kTrue : kFalse;
}

// The top's forward pass, the clearing of its constrained equations and its
// backward pass (pivots of an LDL form applied at the start of each
// supernode's backward step). tmp: room for R values of every row below the
// widest unpacked supernode; sums: room for below_panel.
void top_passes(const Products& pr, const Sx2Factor& f, double* X, int32_t R, bool ldl, int32_t* flags,
                std::vector<double>& tmp, double* sums) {
  for (int32_t s = 1; s <= f.ns; ++s) {
    const Sx2Supernode v = sx2_supernode_of(f, s);
    supernode_flags(f, v, flags);
    const int64_t r0 = v.first - 1;
    if (!v.packed) {
      diagonal_forward(pr, X, R, r0, v.w, v.p0, v.w, flags, ldl);
      if (v.nb == 0) continue;
      double* T = tmp.data();
      pr.nt(false, R, v.nb, v.w, row_at(X, R, r0), R, v.p0 + static_cast<int64_t>(v.w) * v.w, v.nb, T, R);
      for (int64_t k = 0; k < v.nb; ++k) {
        double* x = row_at(X, R, v.rows[k] - 1);
        const double* t = T + k * R;
        for (int32_t r = 0; r < R; ++r) x[r] = x[r] - t[r];
      }
      continue;
    }
    for (int64_t P = 0; P < v.K; ++P) {
      const int64_t kb = std::min(v.b, v.w - P * v.b), rest = v.w - (P + 1) * v.b;
      const double* D = v.panel(P);
      const int64_t ld = v.panel_ld(P);
      diagonal_forward(pr, X, R, r0 + P * v.b, kb, D, ld, flags + P * v.b, ldl);
      if (rest > 0)
        pr.below(R, rest, kb, row_at(X, R, r0 + P * v.b), D + v.b, ld, row_at(X, R, r0 + (P + 1) * v.b), sums);
    }
  }
  for (int32_t c = 1; c <= f.n; ++c)
    if (is_true(f.iszero[c - 1])) std::fill(row_at(X, R, c - 1), row_at(X, R, c), 0.0);
  for (int32_t s = f.ns; s >= 1; --s) {
    const Sx2Supernode v = sx2_supernode_of(f, s);
    supernode_flags(f, v, flags);
    const int64_t r0 = v.first - 1;
    if (ldl)
      for (int32_t j = 0; j < v.w; ++j) {
        double* x = row_at(X, R, r0 + j);
        const double d = *v.diag(j);
        for (int32_t r = 0; r < R; ++r) x[r] = is_true(flags[j]) ? 0.0 : x[r] / d;
      }
    if (!v.packed) {
      if (v.nb > 0) {
        double* T = tmp.data();
        for (int64_t k = 0; k < v.nb; ++k) {
          const double* x = row_at(X, R, v.rows[k] - 1);
          std::copy(x, x + R, T + k * R);
        }
        pr.nn_sub(R, v.w, v.nb, T, R, v.p0 + static_cast<int64_t>(v.w) * v.w, v.nb, row_at(X, R, r0), R);
      }
      diagonal_backward(pr, X, R, r0, v.w, v.p0, v.w, flags, ldl);
      continue;
    }
    for (int64_t P = v.K - 1; P >= 0; --P) {
      const int64_t kb = std::min(v.b, v.w - P * v.b);
      const double* D = v.panel(P);
      const int64_t ld = v.panel_ld(P);
      for (int64_t Q = P + 1; Q < v.K; ++Q) {
        const int64_t kq = std::min(v.b, v.w - Q * v.b);
        pr.above(R, kb, kq, row_at(X, R, r0 + Q * v.b), D + (Q - P) * v.b, ld, row_at(X, R, r0 + P * v.b));
      }
      diagonal_backward(pr, X, R, r0 + P * v.b, kb, D, ld, flags + P * v.b, ldl);
    }
  }
}

}  // namespace

int32_t wide_top_start(const Sx2Factor& f, bool any) {
  if (f.ns < 2) return 0;
  int32_t s_top = f.ns + 1;
  while (s_top > 1 && f.snode[s_top - 1] - f.snode[s_top - 2] >= kTopLeast) --s_top;
  if (s_top > f.ns || s_top == 1) return 0;
  if (any) return s_top;
  double top = 0.0, below = 0.0, below_wide = 0.0;
  for (int32_t s = 1; s <= f.ns; ++s) {
    const double e = supernode_entries(f, s);
    if (s >= s_top) {
      top += e;
    } else {
      below += e;
      if (f.snode[s] - f.snode[s - 1] >= kTopLeast) below_wide += e;
    }
  }
  return top >= below && below_wide < 0.5 * below ? s_top : 0;
}

void split_at_top(const Sx2Factor& f, int32_t s_top, FactorTop& out) {
  out.first = f.snode[s_top - 1];
  out.below = f;
  out.below.ns = s_top - 1;
  const int32_t off = out.first - 1;
  const int32_t ns = f.ns - s_top + 1;
  const int64_t k0 = f.XBSUB[s_top - 1];
  out.snode.resize(static_cast<size_t>(ns) + 1);
  out.xbsub.resize(static_cast<size_t>(ns) + 1);
  out.widest = 0;
  out.most_below = 0;
  for (int32_t s = 0; s <= ns; ++s) {
    out.snode[static_cast<size_t>(s)] = f.snode[s_top - 1 + s] - off;
    out.xbsub[static_cast<size_t>(s)] = f.XBSUB[s_top - 1 + s] - k0 + 1;
    if (s == 0) continue;
    const auto u = static_cast<size_t>(s);
    out.most_below = std::max<int64_t>(out.most_below, out.xbsub[u] - out.xbsub[u - 1]);
    out.widest = std::max<int64_t>(out.widest, out.snode[u] - out.snode[u - 1]);
  }
  out.bsub.resize(static_cast<size_t>(f.XBSUB[f.ns] - k0));
  for (size_t k = 0; k < out.bsub.size(); ++k) out.bsub[k] = f.BSUB[k0 - 1 + static_cast<int64_t>(k)] - off;
  Sx2Factor& t = out.top;
  t = f;
  t.n = f.n - off;
  t.ns = ns;
  t.snode = out.snode.data();
  t.XBSUB = out.xbsub.data();
  t.BSUB = out.bsub.data();
  t.EXTLNZ = f.EXTLNZ + (s_top - 1);
  t.EXIDIAG = f.EXIDIAG != nullptr ? f.EXIDIAG + off : nullptr;
  t.iszero = f.iszero + off;
  t.sol2snode = nullptr;  // the solves do not read it; the whole factor's would not fit the top
  // a supernode's rows below ascend (the factorization takes them so)
  out.top_rows.resize(static_cast<size_t>(s_top) - 1);
  for (int32_t s = 1; s < s_top; ++s)
    out.top_rows[static_cast<size_t>(s) - 1] =
        std::lower_bound(f.BSUB + (f.XBSUB[s - 1] - 1), f.BSUB + (f.XBSUB[s] - 1), out.first) - f.BSUB;
}

bool solve_with_top(const TopSlices& s, bool ldl, int team, int build) {
  const FactorTop& ft = *s.split;
  const auto nslices = static_cast<int32_t>(s.lanes.size());
  const int64_t n_top = ft.top.n;
  const int64_t row0 = ft.first - 1;  // the top's first row in a slice
  const int32_t group = std::max(1, s.group);
  Products pr;
  pr.build = slice_product_usable(build);
  team = std::max(1, team);
  if (omp_in_parallel()) team = 1;
  // the room of the largest group's pieces, taken before anything is solved
  TopRoom room;
  try {
    int64_t most = 0;
    for (int32_t g0 = 0; g0 < nslices; g0 += group) {
      const std::vector<int32_t>& at = room.at.emplace_back(piece_starts(g0, std::min(nslices, g0 + group), team));
      for (size_t p = 0; p + 1 < at.size(); ++p) {
        int64_t lanes = 0;
        for (int32_t q = at[p]; q < at[p + 1]; ++q) lanes += s.lanes[static_cast<size_t>(q)];
        most = std::max(most, lanes);
      }
    }
    const int pieces = std::min<int32_t>(team, group);
    room.T.resize(static_cast<size_t>(pieces));
    room.scratch.resize(static_cast<size_t>(pieces));
    room.flags.resize(static_cast<size_t>(pieces));
    room.sums.resize(static_cast<size_t>(pieces));
    room.products.resize(static_cast<size_t>(pieces));
    for (int p = 0; p < pieces; ++p) {
      room.T[static_cast<size_t>(p)].resize(static_cast<size_t>(n_top * most));
      room.scratch[static_cast<size_t>(p)].resize(static_cast<size_t>(most * ft.most_below));
      room.flags[static_cast<size_t>(p)].resize(static_cast<size_t>(std::max<int64_t>(1, ft.widest)));
      room.sums[static_cast<size_t>(p)].resize(static_cast<size_t>(kChunk * 8 * kMostVectors));
      reserve_product_room(room.products[static_cast<size_t>(p)], static_cast<int32_t>(most), ft.widest,
                           std::max<int64_t>(ft.widest, ft.most_below));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // the top of the slices at[p] .. at[p+1]-1, gathered into piece p's block
  auto top_piece = [&](const std::vector<int32_t>& at, int32_t p, int32_t g0) {
    double* T = room.T[static_cast<size_t>(p)].data();
    int64_t R = 0;
    for (int32_t q = at[p]; q < at[p + 1]; ++q) R += s.lanes[static_cast<size_t>(q)];
    for (int32_t q = at[p], lane = 0; q < at[p + 1]; lane += s.lanes[static_cast<size_t>(q)], ++q) {
      const int64_t w = s.lanes[static_cast<size_t>(q)];
      const double* X = s.rows(q - g0) + row0 * w;
      for (int64_t i = 0; i < n_top; ++i) std::copy(X + i * w, X + (i + 1) * w, T + i * R + lane);
    }
    Products own = pr;
    own.room = &room.products[static_cast<size_t>(p)];
    top_passes(own, ft.top, T, static_cast<int32_t>(R), ldl, room.flags[static_cast<size_t>(p)].data(),
               room.scratch[static_cast<size_t>(p)], room.sums[static_cast<size_t>(p)].data());
    for (int32_t q = at[p], lane = 0; q < at[p + 1]; lane += s.lanes[static_cast<size_t>(q)], ++q) {
      const int64_t w = s.lanes[static_cast<size_t>(q)];
      double* X = s.rows(q - g0) + row0 * w;
      for (int64_t i = 0; i < n_top; ++i) std::copy(T + i * R + lane, T + i * R + lane + w, X + i * w);
    }
  };
  for (int32_t g0 = 0; g0 < nslices; g0 += group) {
    const int32_t g1 = std::min(nslices, g0 + group);
    const std::vector<int32_t>& at = room.at[static_cast<size_t>(g0 / group)];
    const auto pieces = static_cast<int32_t>(at.size()) - 1;
    if (team == 1) {
      for (int32_t q = g0; q < g1; ++q) s.run(q, 1, q - g0, 0);
      top_piece(at, 0, g0);
      for (int32_t q = g0; q < g1; ++q) s.run(q, 2, q - g0, 0);
      continue;
    }
#pragma omp parallel num_threads(team)
    {
      runtime::note_team("solve slices below a wide top");
#pragma omp for schedule(dynamic, 1)
      for (int32_t q = g0; q < g1; ++q) s.run(q, 1, q - g0, omp_get_thread_num());
#pragma omp for schedule(dynamic, 1)
      for (int32_t p = 0; p < pieces; ++p) top_piece(at, p, g0);
#pragma omp for schedule(dynamic, 1)
      for (int32_t q = g0; q < g1; ++q) s.run(q, 2, q - g0, omp_get_thread_num());
    }
  }
  return true;
}

}  // namespace orvex::supernodal
