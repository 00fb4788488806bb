// The level-3 solve kernels of the supernodal factor: panel-packed
// supernodes through the flagged triangular solve and matrix products, many
// right-hand sides side by side through the slice products, and the
// panel and gather helpers around them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/blas_lapack.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_supernode.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_solve_parts.h"

namespace orvex::supernodal {

namespace {

// The panel's pivot flags: set in iszero or a stored diagonal not above zero.
std::vector<int32_t> panel_flags(const Sx2Factor& f, const Snv& v, int64_t P, int64_t kb) {
  std::vector<int32_t> flags(static_cast<size_t>(kb));
  for (int64_t a = 0; a < kb; ++a) {
    // P and a count from zero, and so does j: with v.b = 4, P = 2 and a = 1 it is 9. is_flagged
    // wants the 1-based factor column, hence v.first + j.
    const int32_t j = static_cast<int32_t>(P * v.b + a);
    flags[static_cast<size_t>(a)] = is_flagged(f, v.first + j, *v.diag(j)) ? kTrue : kFalse;
  }
  return flags;
}

// Rows count from 1. Transposed rows are contiguous and lie ldx apart, plain rows are one value
// apart: row 3 with ldx = 10 starts at offset 20 transposed and at offset 2 plain.
double* row_start(const rhs_block& X, int64_t row) { return X.trans ? X.X + (row - 1) * X.ldx : X.X + (row - 1); }

void gemm(char ta, char tb, int64_t m, int64_t n, int64_t k, double alpha, const double* A, int64_t lda,
          const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  const BlasInt mm = static_cast<BlasInt>(m), nn = static_cast<BlasInt>(n), kk = static_cast<BlasInt>(k);
  const BlasInt la = static_cast<BlasInt>(lda), lb = static_cast<BlasInt>(ldb), lc = static_cast<BlasInt>(ldc);
  ::dgemm_(&ta, &tb, &mm, &nn, &kk, &alpha, A, &la, B, &lb, &beta, C, &lc, 1, 1);
}

// Many right-hand sides side by side (transposed layout) on a column-block
// supernode of some width: the diagonal block through the flagged triangular
// solve and the rows below through one product into a gathered block. The
// sums run in another order than the column loops, within rounding of them.
bool level3_worth(const Snv& v, int32_t nrhs) { return nrhs >= 16 && v.w >= 4; }

// Needs an unpacked supernode, the transposed layout and every earlier supernode already applied.
// The triangular solve must come first, because the product then carries the solved values into
// the rows listed in v.rows. T is only a buffer that the next call reuses.
void forward_level3(const Sx2Factor& f, const Snv& v, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag,
                    std::vector<double>& T, ProductRoom& room) {
  const std::vector<int32_t> flags = [&] {
    std::vector<int32_t> fl(static_cast<size_t>(v.w));
    for (int32_t j = 0; j < v.w; ++j)
      fl[static_cast<size_t>(j)] = is_flagged(f, v.first + j, *v.diag(j)) ? kTrue : kFalse;
    return fl;
  }();
  double* Xs = X + static_cast<int64_t>(v.first - 1) * ldx;
  // Xs holds the unknowns transposed, so L Y = B is solved as Y' L' = B': side R with L
  // transposed. Flagged columns come back as zeros and so add nothing to the product below.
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

// The rows listed in v.rows are already final in a backward sweep, so their product is subtracted
// before the diagonal block is solved. Solving first would use right-hand sides that still lack
// those terms.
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

// ---- level-3 kernels ----

void dtrsm_flagged(char side, char uplo, char transa, char diag, int32_t m, int32_t n, double alpha,
                   const double* A, int32_t lda, double* B, int32_t ldb, const int32_t* flags) {
  auto up = [](char ch) { return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch); };
  side = up(side), uplo = up(uplo), transa = up(transa), diag = up(diag);
  const bool left = side == 'L';
  const int32_t order = left ? m : n;
  // info is the position of the first bad argument in dtrsm's own list, where alpha, A and B are
  // 7, 8 and 10: a short lda gives 9, a short ldb 11. B stays untouched then.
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
  // Null flags end the loop at once, so the call becomes a plain dtrsm on A itself, without a
  // copy.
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
      // With order 3 and the second pivot flagged, row 2 and column 2 of the copy become 0, 1, 0.
      // The full square is read, the triangle dtrsm ignores included, so A must have storage for
      // it.
      const bool hit = is_true(flags[i]) || is_true(flags[j]);
      T[static_cast<size_t>(j) * order + i] = hit ? (i == j ? 1.0 : 0.0) : A[static_cast<int64_t>(j) * lda + i];
    }
  for (int32_t i = 0; i < order; ++i) {
    if (!is_true(flags[i])) continue;
    // Unknown i is a row of B when A stands on the left and a column when it stands on the right.
    // Without the clearing, the unit pivot would hand the old value back as the solution.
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

// Supernodes go in ascending order, because each one subtracts its solved values from later rows.
// In a packed one each panel's diagonal block is solved, then its product is taken from the
// supernode's remaining rows. An empty factor or block gives kernel_error 1 and leaves X as it
// was.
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
        // Passing ldx = 1 and nrhs = 1 lets forward_rows, which expects the transposed layout,
        // step through one contiguous vector.
        for (int32_t k = 0; k < X.nrhs; ++k)
          for (int32_t t = s; t <= e; ++t) forward_rows(f, X.X + k * X.ldx, 1, 1, ldl_flag, t);
      }
      // The loop's own ++s moves past the run: if supernodes 1 to 3 are unpacked and 4 is packed,
      // e is 3 and the next pass starts at 4.
      s = e;
      continue;
    }
    for (int64_t p = 0; p < v.K; ++p) {
      // The last panel may be narrower: v.w = 10, v.b = 4 and v.K = 3 give kb = 4, 4, 2. rest is
      // then 6, 2 and -2, which is why the products ask for rest > 0.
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
    // One unknown's values are adjacent in the transposed layout and ldx apart in the plain one.
    const int64_t step = X.trans ? 1 : X.ldx;
    for (int32_t k = 0; k < X.nrhs; ++k) xc[k * step] = 0.0;
  }
}

// Supernodes and panels go from last to first, since an unknown depends on later ones. Within a
// packed supernode a solved panel is at once subtracted from all earlier panels, so each panel has
// every later contribution when its turn comes.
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
        // Panel q is stored from its own diagonal block down, so block row p lies p - q blocks
        // further: p = 3, q = 1 and v.b = 4 give 8 rows. Only p can be the short last panel, so q
        // has v.b columns.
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

// Forms C = alpha S B for a symmetric S of order m, stored as lower panels. C is cleared first
// because every product adds to it with beta 1, so B and C must not overlap.
void symm_sx2_panels(int32_t m, int32_t ncol, double alpha, const double* S, const double* B, int32_t ldb,
                     double* C, int32_t ldc, int32_t K, int32_t b) {
  for (int32_t k = 0; k < ncol; ++k)
    std::fill(C + static_cast<int64_t>(k) * ldc, C + static_cast<int64_t>(k) * ldc + m, 0.0);
  for (int64_t p = K - 1; p >= 0; --p) {
    const int64_t kb = std::min<int64_t>(b, m - p * b);
    // The panels before p hold p (2K - p + 1) / 2 blocks of b by b, a division without remainder.
    // With K = 3 and b = 2 the panels start at 0, 12 and 20.
    const double* D = S + static_cast<int64_t>(b) * b * p * (2 * K - p + 1) / 2;
    const double* E = D + b;
    const int64_t ld = (K - p) * b;
    const int64_t r = m - (p + 1) * b;
    if (p < K - 1 && r > 0) {
      // E serves twice: as stored it carries this panel's part of B into the rows below, and
      // transposed it stands for the mirrored upper part, which is not stored.
      gemm('N', 'N', r, ncol, kb, alpha, E, ld, B + p * b, ldb, 1.0, C + (p + 1) * b, ldc);
      gemm('T', 'N', kb, ncol, r, alpha, E, ld, B + (p + 1) * b, ldb, 1.0, C + p * b, ldc);
    }
    const char sd = 'L', ul = 'L';
    const BlasInt mm = static_cast<BlasInt>(kb), nn = ncol, la = static_cast<BlasInt>(ld), lb = ldb, lc = ldc;
    const double one = 1.0;
    ::dsymm_(&sd, &ul, &mm, &nn, &alpha, D, &la, B + p * b, &lb, &one, C + p * b, &lc, 1, 1);
  }
}

// Indices and position count from 1, and a block above the diagonal gives 0 for both results. With
// K = 3, b = 2, i = 3 and j = 2 the position is (3 + 3 * 2 - 2) * 2 + 1 = 15 and ld is 4.
void sx2_panel_block_position(int64_t K, int64_t b, int64_t i, int64_t j, int64_t& position, int64_t& ld) {
  if (i < j) {
    position = 0;
    ld = 0;
    return;
  }
  position = (i + ((j - 1) * (2 * K - j + 2) / 2) * b - j) * b + 1;
  ld = (K - j + 1) * b;
}

// idx holds 1-based rows and Y is packed with leading dimension nrows: idx = {4, 2} makes each
// column of Y rows 4 and 2 of X, in that order.
void gather_rows(int64_t ldx, int32_t nrows, const int32_t* idx, int32_t ncols, const double* X, double* Y) {
  for (int64_t c = 0; c < ncols; ++c)
    for (int64_t k = 0; k < nrows; ++k) Y[c * nrows + k] = X[c * ldx + idx[k] - 1];
}

// Undoes gather_rows for the same idx. Rows not listed keep their values, and a row listed twice
// ends with the later one.
void scatter_rows(int64_t ldx, int32_t nrows, const int32_t* idx, int32_t ncols, double* X, const double* Y) {
  for (int64_t c = 0; c < ncols; ++c)
    for (int64_t k = 0; k < nrows; ++k) X[c * ldx + idx[k] - 1] = Y[c * nrows + k];
}

// X's leading dimension must be nrows itself, since a column is copied as one stretch: idx[k] = 3
// with nrows = 5 copies X[10] to X[14].
void gather_cols(int32_t ncols, const int32_t* idx, int64_t nrows, const double* X, double* Y) {
  for (int64_t k = 0; k < ncols; ++k) std::copy(X + (idx[k] - 1) * nrows, X + idx[k] * nrows, Y + k * nrows);
}

// Undoes gather_cols for the same idx; columns of X that idx does not name stay as they are.
void scatter_cols(int32_t ncols, const int32_t* idx, int64_t nrows, double* X, const double* Y) {
  for (int64_t k = 0; k < ncols; ++k) std::copy(Y + k * nrows, Y + (k + 1) * nrows, X + (idx[k] - 1) * nrows);
}

}  // namespace orvex::supernodal
