// Kernels of the selected inversion.
#include "supernodal/selected_inverse_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "supernodal/selected_inverse_blas.h"
#include "supernodal/selected_inverse_gather.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

using namespace spinv_blas;

namespace {

// Turns LDL' blocks into blocks of the inverse, one supernode at a time. For a supernode with rows
// below, the inverse over those rows is gathered as C from the supernodes owning them, which must
// already be inverted; C times the negated subdiagonal block gives Z2, and recurrences then finish
// Z2 and the diagonal block. A block treated as a root is instead scaled to a Cholesky factor,
// inverted and multiplied by its own transpose. Zeroed equations are masked separately, on the
// same storage.
bool flagged(const int32_t* iszero, int64_t col) { return is_true(iszero[col - 1]); }

}  // namespace

// ---------------------------------------------------------------------------
// Masking

void mask_zeroed_equations(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, double a) {
  for (int32_t s = 1; s <= l.ns; ++s) {
    const spinv_detail::SnodeBlock B(l, s, ELNZ);
    const int32_t* rows = l.BSUB + (l.XBSUB[s - 1] - 1);
    for (int64_t j = 0; j < B.w; ++j) {
      // A dense supernode stores its w x w diagonal block first and the nb x w block after it:
      // with w = 3 and nb = 2, column 1 below starts at 9 + 2 = 11. A packed one is handled as
      // having no rows below.
      double* below = B.packed ? nullptr : B.V + B.w * B.w + j * B.nb;
      if (flagged(iszero, B.f + j)) {
        B.at(j, j) = a;
        for (int64_t i = j + 1; i < B.w; ++i) B.at(i, j) = 0.0;
        if (below != nullptr) std::fill(below, below + B.nb, 0.0);
        continue;
      }
      // An unflagged column still loses its entries in flagged rows, so a flagged equation is
      // decoupled from both sides.
      for (int64_t i = j + 1; i < B.w; ++i)
        if (flagged(iszero, B.f + i)) B.at(i, j) = 0.0;
      if (below != nullptr)
        for (int64_t q = 0; q < B.nb; ++q)
          if (flagged(iszero, rows[q])) below[q] = 0.0;
    }
  }
}

// Touches only flagged diagonals. Off-diagonal zeros must come from mask_zeroed_equations; the
// decoupling keeps them zero through the inversion.
void set_zeroed_diagonal(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, double v) {
  for (int32_t s = 1; s <= l.ns; ++s) {
    const spinv_detail::SnodeBlock B(l, s, ELNZ);
    for (int64_t j = 0; j < B.w; ++j)
      if (flagged(iszero, B.f + j)) B.at(j, j) = v;
  }
}

// ---------------------------------------------------------------------------
// Gathers and products of tstep1

void gather_inverse_block(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                          const int32_t* rows, double* C) {
  for (int32_t i = 0; i < nr; ++i)
    spinv_detail::gather_column(l, ELNZ, EXIDIAG, nr, rows, i, C + static_cast<int64_t>(i) * nr + i);
}

void gather_inverse_block_packed(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                                 const int32_t* rows, double* C, const int64_t* pos) {
  // pos[i] is the 1-based position of C(i, i), and the rest of column i follows it contiguously.
  for (int32_t i = 0; i < nr; ++i) spinv_detail::gather_column(l, ELNZ, EXIDIAG, nr, rows, i, C + (pos[i] - 1));
}

namespace spinv_detail {

void gather_column(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr, const int32_t* rows,
                   int32_t i, double* dst) {
  // The rows must ascend: then every rows[k] with k >= i is at or below the diagonal of column o,
  // and its owner t holds the element.
  const int32_t o = rows[i];
  const int32_t t = l.sol2snode[static_cast<size_t>(o - 1)];
  const int64_t f = l.snode[t - 1], w = l.snode[t] - f;
  const int64_t nbt = l.XBSUB[t] - l.XBSUB[t - 1];
  const double* V = ELNZ + (l.EXTLNZ[t - 1] - 1);
  if (panel_packed(w, nbt, l.b)) {
    const double* src =
        EXIDIAG != nullptr ? V + (EXIDIAG[o - 1] - 1) : V + panel_offset(o - f, o - f, ceil_div(w, l.b), l.b);
    // A panel-column is contiguous downwards, so row r lies r - o places after the diagonal.
    for (int32_t k = i; k < nr; ++k) dst[k - i] = src[rows[k] - o];
    return;
  }
  const int64_t jc = o - f;
  const double* diag = V + jc * w;
  const double* below = V + w * w + jc * nbt;
  const int32_t* list = l.BSUB + (l.XBSUB[t - 1] - 1);
  const int64_t last = f + w;  // first row past t's columns
  // q only moves forward, so both ascending lists are merged in one pass instead of searching for
  // each row.
  int64_t q = 0;
  for (int32_t k = i; k < nr; ++k) {
    const int32_t r = rows[k];
    if (r < last) {
      dst[k - i] = diag[r - f];
      continue;
    }
    while (q < nbt && list[q] < r) ++q;
    if (q < nbt && list[q] == r) dst[k - i] = below[q];
  }
}

void panel_products(int32_t nr, int32_t w, double* Z2, int64_t ldz, const double* D, int64_t ld, int32_t p,
                    int32_t Zc, int32_t blksz, const double* T2) {
  const int64_t r0 = static_cast<int64_t>(p - 1) * blksz;
  // The last panel may be short: nr = 10 and blksz = 4 give heights 4, 4 and 2.
  const int64_t h = std::min<int64_t>(blksz, nr - r0);
  symm_ll(h, w, 1.0, D, ld, T2 + r0, nr, 1.0, Z2 + r0, ldz);
  if (p < Zc) {
    const int64_t r = nr - static_cast<int64_t>(p) * blksz;
    const double* E = D + blksz;
    // Only the part E below the diagonal block is stored; by symmetry its transpose serves the
    // rows of this panel and E itself the rows below. Both add to Z2, which must therefore start
    // cleared.
    gemm("T", "N", blksz, w, r, 1.0, E, ld, T2 + r0 + blksz, nr, 1.0, Z2 + r0, ldz);
    gemm("N", "N", r, w, blksz, 1.0, E, ld, T2 + r0, nr, 1.0, Z2 + r0 + blksz, ldz);
  }
}

void clear_block(int32_t nr, int32_t w, double* Z2, int64_t ldz) {
  for (int64_t j = 0; j < w; ++j) std::fill(Z2 + j * ldz, Z2 + j * ldz + nr, 0.0);
}

void negated_copy(int64_t count, const double* from, double* to) {
  for (int64_t k = 0; k < count; ++k) to[k] = -from[k];
}

void column_form_steps(double* V, int64_t w, int64_t nb, const double* T2, double* area) {
  double* M = area;
  double* d = area + w * w;
  double* Z2 = V + w * w;
  // L_JJ and its diagonal must be saved before the product below overwrites V, and Z2 must be
  // final before it enters that product.
  negated_copy(w * w, V, M);
  copy_dense_diagonal(w, V, d);
  adjust_z2(nb, w, M, Z2);
  gemm("T", "N", w, w, nb, 1.0, Z2, nb, T2, nb, 0.0, V, w);
  add_inv_d(w, V, d);
  adjust_z1(w, M, V);
}

}  // namespace spinv_detail

void mult_c_t2_packed(int32_t nr, int32_t w, double* Z2, int64_t ldz, const double* C, const int64_t* pos,
                      int32_t Zc, int32_t blksz, const double* T2) {
  spinv_detail::clear_block(nr, w, Z2, ldz);
  for (int32_t p = 1; p <= Zc; ++p) {
    const int64_t ld = static_cast<int64_t>(blksz) * (Zc - p + 1);
    const double* D = C + (pos[static_cast<size_t>(p - 1) * blksz] - 1);
    spinv_detail::panel_products(nr, w, Z2, ldz, D, ld, p, Zc, blksz, T2);
  }
}

void mult_c_t2_by_panels(const Sx2Factor& l, const double* ELNZ, int32_t w, int32_t nr, const int32_t* rows,
                         double* buffer, int32_t Zc, int32_t blksz, double* Z2, const double* T2) {
  spinv_detail::clear_block(nr, w, Z2, nr);
  for (int32_t p = 1; p <= Zc; ++p) {
    const int64_t ld = static_cast<int64_t>(blksz) * (Zc - p + 1);
    const int32_t first = (p - 1) * blksz;
    const int32_t end = std::min(nr, p * blksz);
    // The buffer is reused for each panel-column. Stale values above the diagonal do no harm,
    // since DSYMM reads only the lower triangle.
    for (int32_t i = first; i < end; ++i)
      spinv_detail::gather_column(l, ELNZ, nullptr, nr, rows, i, buffer + (i - first) * ld + (i - first));
    spinv_detail::panel_products(nr, w, Z2, nr, buffer, ld, p, Zc, blksz, T2);
  }
}

// ---------------------------------------------------------------------------
// Panel-packed root inversion

int32_t trtri_panel_packed(int64_t n, double* A, int64_t Z, int64_t b, double* work) {
  if (Z < 1) return 0;
  // Going backwards, the trailing triangle is already inverted when B becomes -inv(L22) * B *
  // inv(Lcc). The solve needs Acc as the factor, so Acc is inverted last.
  for (int64_t c = Z; c >= 1; --c) {
    const int64_t ldc = b * (Z - c + 1);
    double* Acc = A + panel_column_start(c, Z, b);
    if (c < Z) {
      const int64_t m = n - c * b;
      double* B = Acc + b;
      trmm_panel_packed(m, b, 1.0, A + panel_column_start(c + 1, Z, b), B, ldc, Z - c, b, work);
      trsm("R", "L", "N", "N", m, b, -1.0, Acc, ldc, B, ldc);
    }
    const int32_t st = trtri_ln(std::min(b, n - (c - 1) * b), Acc, ldc);
    if (st != 0) return st;
  }
  return 0;
}

void trmm_panel_packed(int64_t m, int64_t nb, double alpha, const double* L, double* B, int64_t ldb, int64_t Zq,
                       int64_t b, double* work) {
  // Bottom to top, so each block row is multiplied by its diagonal block before contributions from
  // above are added. The copy in work keeps the old Bp, which the rows below still need.
  for (int64_t p = Zq; p >= 1; --p) {
    const int64_t g = std::min(b, m - (p - 1) * b);
    const int64_t ldp = b * (Zq - p + 1);
    const double* Lpp = L + panel_column_start(p, Zq, b);
    double* Bp = B + (p - 1) * b;
    for (int64_t j = 0; j < nb; ++j)
      std::memcpy(work + j * g, Bp + j * ldb, static_cast<size_t>(g) * sizeof(double));
    trmm("L", "L", "N", "N", g, nb, alpha, Lpp, ldp, Bp, ldb);
    if (p < Zq) gemm("N", "N", m - p * b, nb, g, alpha, Lpp + b, ldp, work, g, 1.0, B + p * b, ldb);
  }
}

int32_t lauum_panel_packed(int64_t n, double* A, int64_t Z, int64_t b) {
  if (Z < 1) return 0;
  // Block row i of L'L needs only rows i and below of L, so ascending i never reads an overwritten
  // row. The products with Aii come before lauum_l replaces it.
  for (int64_t i = 1; i <= Z; ++i) {
    const int64_t hi = std::min(b, n - (i - 1) * b);
    const int64_t ldi = b * (Z - i + 1);
    double* Aii = A + panel_column_start(i, Z, b);
    for (int64_t j = 1; j < i; ++j) {
      const int64_t ldj = b * (Z - j + 1);
      trmm("L", "L", "T", "N", hi, b, 1.0, Aii, ldi, A + panel_column_start(j, Z, b) + (i - j) * b, ldj);
    }
    const int32_t st = lauum_l(hi, Aii, ldi);
    if (st != 0) return st;
    if (i < Z) {
      const double* Ri = Aii + b;
      const int64_t rn = n - i * b;
      for (int64_t j = 1; j < i; ++j) {
        const int64_t ldj = b * (Z - j + 1);
        double* Xj = A + panel_column_start(j, Z, b);
        gemm("T", "N", b, b, rn, 1.0, Ri, ldi, Xj + (i - j + 1) * b, ldj, 1.0, Xj + (i - j) * b, ldj);
      }
      syrk_lt(hi, rn, 1.0, Ri, ldi, 1.0, Aii, ldi);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Per-supernode steps

void ldl_to_chol_panel(int64_t w, int64_t K, int64_t P, double* block) {
  for (int64_t k = 0; k < w; ++k) {
    double* d = block + panel_offset(k, k, K, P);
    // Column k of L times sqrt(d) gives the Cholesky column: d = 4 with 0.5 below becomes 2 and 1.
    // A column whose d is not positive stays unscaled.
    if (*d > 0.0) {
      const double r = std::sqrt(*d);
      *d = r;
      scal(w - k - 1, r, d + 1);
    }
  }
}

void ldl_to_chol_dense(int64_t w, double* block) {
  for (int64_t k = 0; k < w; ++k) {
    double* d = block + k * w + k;
    if (*d > 0.0) {
      const double r = std::sqrt(*d);
      *d = r;
      scal(w - k - 1, r, d + 1);
    }
  }
}

int32_t potri_sx2_panel(int64_t w, double* block, int64_t K, int64_t P, double* work) {
  const int32_t st = trtri_panel_packed(w, block, K, P, work);
  if (st != 0) return st;
  return lauum_panel_packed(w, block, K, P);
}

int64_t panel_work_length(const Sx2Factor& l) {
  const int64_t P = l.b;
  for (int32_t s = 1; s <= l.ns; ++s) {
    const int64_t w = l.snode[s] - l.snode[s - 1], nb = l.XBSUB[s] - l.XBSUB[s - 1];
    // trmm_panel_packed saves at most one P x P block, and only a root wider than one panel
    // reaches it with work to do.
    if (nb <= 0 && w > P) return P * P;
  }
  return 0;
}

void adjust_z2(int64_t nb, int64_t w, const double* M, double* Z2) {
  // Right to left, because column j adds multiples of the finished columns j + 1 to w - 1. M holds
  // -L_JJ, hence the plus sign; its diagonal is never read.
  for (int64_t j = w - 2; j >= 0; --j)
    gemm("N", "N", nb, 1, w - j - 1, 1.0, Z2 + (j + 1) * nb, nb, M + j * w + j + 1, w, 1.0, Z2 + j * nb, nb);
}

void add_inv_d(int64_t w, double* Z1, const double* d) {
  // The full term is inv(L_JJ') * inv(D), whose lower triangle is just 1/d on the diagonal. A d
  // that is not positive adds nothing.
  for (int64_t k = 0; k < w; ++k)
    if (d[k] > 0.0) Z1[k * w + k] += 1.0 / d[k];
}

void adjust_z1(int64_t w, const double* M, double* Z1) {
  for (int64_t j = w - 2; j >= 0; --j) {
    const double* m = M + j * w;  // column j of M
    // Row i needs Z1(i, k) for all k > j, on both sides of the diagonal, so each finished element
    // is mirrored at once.
    for (int64_t i = j + 1; i < w; ++i) {
      double s = 0.0;
      for (int64_t k = j + 1; k < w; ++k) s += Z1[k * w + i] * m[k];
      Z1[j * w + i] += s;
      Z1[i * w + j] = Z1[j * w + i];
    }
    // The diagonal comes last, as it uses the elements of column j just finished above.
    double s = 0.0;
    for (int64_t k = j + 1; k < w; ++k) s += Z1[j * w + k] * m[k];
    Z1[j * w + j] += s;
  }
}

}  // namespace orvex::supernodal
