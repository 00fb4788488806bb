// Earlier forms of the selected inversion.
#include "supernodal/selected_inverse_older.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "supernodal/selected_inverse_blas.h"
#include "supernodal/selected_inverse_gather.h"
#include "supernodal/selected_inverse_kernels.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

using namespace spinv_blas;

namespace {

// Replaces a supernodal factor in ELNZ by entries of its inverse, in place, with one walk shared
// by an LDL' and a Cholesky driver. Each entry checks the factor's form; run_driver then allocates
// the work vectors, masks the zeroed equations, walks the supernodes and clears the masked
// diagonals. A supernode without rows below is inverted on its own, any other from inverse entries
// already left in ELNZ. Below the drivers stand the root inversion, the form conversion, and the
// gathers and product that the walk calls.
enum class Driver { older, chol };

// The walk of both drivers; the work vectors are allocated by the caller.
int32_t older_walk(const Sx2Factor& l, double* ELNZ, const InvmfParameters& p, Driver kind,
                   std::vector<double>& TMP, std::vector<int32_t>& rows, std::vector<double>& PW,
                   std::vector<int64_t>& diag, std::vector<int64_t>& cpos) {
  const int64_t P = l.b;
  const auto* SN = l.snode;
  const auto* XB = l.XBSUB;
  const auto* BS = l.BSUB;
  const auto* EX = l.EXTLNZ;
  // The order must descend: C is gathered from ELNZ at the rows below supernode s, which belong to
  // later supernodes, so those must hold the inverse by then.
  for (int32_t s = l.ns; s >= 1; --s) {
    const int64_t f = SN[s - 1], w = SN[s] - f, nb = XB[s] - XB[s - 1];
    double* V = ELNZ + (EX[s - 1] - 1);
    if (nb <= 0) {
      int32_t st = 0;
      if (w > P) {
        const int64_t K = ceil_div(w, P);
        if (kind == Driver::older) {
          ldl_to_chol_panel(w, K, P, V);
          st = trtri_step(w, K, P, V);
        } else {
          st = potri_sx2_panel(w, V, K, P, PW.data());
        }
      } else if (w == 1) {
        // A 1 x 1 root needs no LAPACK call: d = 4 in the older form and l = 2 in the Cholesky
        // form both give 0.25. A zero is left as it is.
        if (V[0] != 0.0) V[0] = kind == Driver::older ? 1.0 / V[0] : 1.0 / (V[0] * V[0]);
      } else {
        if (kind == Driver::older) ldl_to_chol_dense(w, V);
        st = potri_l(w, V, w);
      }
      if (st != 0) return 3;
      continue;
    }
    // Only supernodes with rows below are converted; the root blocks above are inverted straight
    // from the Cholesky form.
    if (kind == Driver::chol) chol_to_ldl_snode(l, s, ELNZ);
    std::copy(BS + (XB[s - 1] - 1), BS + (XB[s] - 1), rows.begin());
    double* T2 = TMP.data();
    double* Z2 = V + w * w;
    // Z2 lies on the factor's own rows below the diagonal block, so their negated copy must be
    // taken before a product overwrites them. TMP holds T2 in its first w*nb values and C after
    // it, so maxTMP has to cover both.
    spinv_detail::negated_copy(w * nb, Z2, T2);
    double* C = TMP.data() + w * nb;
    const int32_t nr = static_cast<int32_t>(nb), ww = static_cast<int32_t>(w);
    const int32_t Kc = static_cast<int32_t>(ceil_div(nb, p.blksz));
    // Every branch forms Z2 = C T2; they differ in how much of C is held at once: a full square
    // for small nb, one panel-column, or all packed panels. With nb = 10 and blksz = 4 there are
    // Kc = 3 panels.
    if (nb < p.limC) {
      if (kind == Driver::older) gather_inverse_block_older(l, ELNZ, nr, rows.data(), C);
      else gather_inverse_block(l, ELNZ, diag.data(), nr, rows.data(), C);
      symm_ll(nb, w, 1.0, C, nb, T2, nb, 0.0, Z2, nb);
    } else if (p.spdopt < 1) {
      mult_c_t2_by_panels(l, ELNZ, ww, nr, rows.data(), C, Kc, p.blksz, Z2, T2);
    } else if (kind == Driver::older) {
      gather_inverse_block_packed_older(l, ELNZ, nr, rows.data(), C, Kc, p.blksz);
      mult_c_t2_packed_older(nr, ww, Z2, nb, C, Kc, p.blksz, T2);
    } else {
      panel_packed_diagonal_positions(nb, Kc, p.blksz, cpos.data());
      gather_inverse_block_packed(l, ELNZ, diag.data(), nr, rows.data(), C, cpos.data());
      mult_c_t2_packed(nr, ww, Z2, nb, C, cpos.data(), Kc, p.blksz, T2);
    }
    spinv_detail::column_form_steps(V, w, nb, T2, C);
  }
  return 0;
}

void run_driver(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, const InvmfParameters& p, Driver kind,
                int32_t& status) {
  // Set ahead of the allocations so that the catch can simply return; ELNZ is first changed after
  // them.
  status = 2;
  std::vector<double> TMP, PW;
  std::vector<int32_t> rows;
  std::vector<int64_t> diag, cpos;
  try {
    TMP.assign(static_cast<size_t>(std::max<int64_t>(p.sizes.maxTMP, 0)), 0.0);
    rows.assign(static_cast<size_t>(std::max(p.sizes.maxnc, 0)), 0);
    // The older walk computes positions by formula and never reads these three, so they stay empty
    // there.
    if (kind == Driver::chol) {
      PW.assign(static_cast<size_t>(panel_work_length(l)), 0.0);
      diag.assign(static_cast<size_t>(std::max(l.n, 0)), 0);
      cpos.assign(static_cast<size_t>(std::max(p.sizes.maxnc, 0)), 0);
    }
  } catch (const std::exception&) {  // bad_alloc, or a length beyond the vector's reach
    return;
  }
  // A unit diagonal is the same in both forms and inverts to 1, so masked equations pass through
  // the walk without disturbing the others; their diagonals become 0 only after it succeeds.
  mask_zeroed_equations(l, ELNZ, iszero, 1.0);
  if (kind == Driver::chol) find_diagonal_positions(l, diag);
  if (older_walk(l, ELNZ, p, kind, TMP, rows, PW, diag, cpos) != 0) {
    status = 3;
    return;
  }
  set_zeroed_diagonal(l, ELNZ, iszero, 0.0);
  status = 0;
}

}  // namespace

void invmf_older(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, int32_t ldl_flag,
                 const InvmfParameters& p, int32_t& status) {
  if (!is_true(ldl_flag)) {
    status = 1;
    return;
  }
  run_driver(l, ELNZ, iszero, p, Driver::older, status);
}

void invmf_chol(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, int32_t ldl_flag, const InvmfParameters& p,
                int32_t& status) {
  if (is_true(ldl_flag)) {
    status = 1;
    return;
  }
  run_driver(l, ELNZ, iszero, p, Driver::chol, status);
}

int32_t trtri_step(int64_t n, int64_t Z, int64_t b, double* A) {
  auto blk = [&](int64_t i, int64_t k) { return A + panel_column_start(k, Z, b) + (i - k) * b; };
  auto ld = [&](int64_t k) { return b * (Z - k + 1); };
  for (int64_t p = 1; p <= Z; ++p) {
    // The last block is passed with its true order, since the zero padding would make DTRTRI
    // report it singular: n = 10, b = 4 gives orders 4, 4, 2.
    const int32_t st = trtri_ln(std::min(b, n - (p - 1) * b), blk(p, p), ld(p));
    if (st != 0) return st;
  }
  // With X the inverse, X(3,1) = -X(3,3) (A(3,1) X(1,1) + A(3,2) X(2,1)). Rising i makes X(m,k)
  // ready in time, and rising k keeps the blocks A(i,m) to the right unchanged until they are
  // read.
  for (int64_t k = 1; k < Z; ++k)
    for (int64_t i = k + 1; i <= Z; ++i) {
      trmm("R", "L", "N", "N", b, b, -1.0, blk(k, k), ld(k), blk(i, k), ld(k));
      for (int64_t m = k + 1; m < i; ++m)
        gemm("N", "N", b, b, b, -1.0, blk(i, m), ld(m), blk(m, k), ld(k), 1.0, blk(i, k), ld(k));
      trmm("L", "L", "N", "N", b, b, 1.0, blk(i, i), ld(i), blk(i, k), ld(k));
    }
  // Block (i,k) becomes the sum over m >= i of X(m,i)' X(m,k). Both loops must rise, because the
  // blocks further down and to the right are still read as X.
  for (int64_t k = 1; k <= Z; ++k)
    for (int64_t i = k; i <= Z; ++i) {
      if (i > k) trmm("L", "L", "T", "N", b, b, 1.0, blk(i, i), ld(i), blk(i, k), ld(k));
      else lauum_l(b, blk(k, k), ld(k));
      for (int64_t m = i + 1; m <= Z; ++m)
        gemm("T", "N", b, b, b, 1.0, blk(m, i), ld(i), blk(m, k), ld(k), 1.0, blk(i, k), ld(k));
    }
  return 0;
}

void chol_to_ldl_snode(const Sx2Factor& l, int32_t s, double* ELNZ) {
  const spinv_detail::SnodeBlock B(l, s, ELNZ);
  for (int64_t k = 0; k < B.w; ++k) {
    double& d = B.at(k, k);
    const double v = d;
    if (v <= 0.0) continue;
    // v keeps the old diagonal for the scaling: a diagonal 2 with 6 below it becomes 4 and 3, and
    // the product 12 is preserved.
    d = v * v;
    scal(B.w - k - 1, 1.0 / v, &d + 1);
    if (!B.packed) scal(B.nb, 1.0 / v, B.V + B.w * B.w + k * B.nb);
  }
}

void gather_inverse_block_older(const Sx2Factor& l, const double* ELNZ, int32_t nr, const int32_t* rows,
                                double* C) {
  // The null pointer stands in for the table of diagonal positions. Column i starts at its
  // diagonal, element i*nr + i, so nr = 5 and i = 2 give 12.
  for (int32_t i = 0; i < nr; ++i)
    spinv_detail::gather_column(l, ELNZ, nullptr, nr, rows, i, C + static_cast<int64_t>(i) * nr + i);
}

void gather_inverse_block_packed_older(const Sx2Factor& l, const double* ELNZ, int32_t nr, const int32_t* rows,
                                       double* C, int32_t Zc, int32_t blksz) {
  for (int32_t i = 0; i < nr; ++i)
    spinv_detail::gather_column(l, ELNZ, nullptr, nr, rows, i, C + panel_offset(i, i, Zc, blksz));
}

void mult_c_t2_packed_older(int32_t nr, int32_t w, double* Z2, int64_t ldz, const double* C, int32_t Zc,
                            int32_t blksz, const double* T2) {
  // Cleared once, because each panel adds its share to Z2. Panels shorten to the right: Zc = 3 and
  // blksz = 4 give leading dimensions 12, 8 and 4.
  spinv_detail::clear_block(nr, w, Z2, ldz);
  for (int32_t p = 1; p <= Zc; ++p)
    spinv_detail::panel_products(nr, w, Z2, ldz, C + panel_column_start(p, Zc, blksz),
                                 static_cast<int64_t>(blksz) * (Zc - p + 1), p, Zc, blksz, T2);
}

void mult_c_t2_by_panels_b(const Sx2Factor& l, const double* ELNZ, int32_t w, int32_t nr, const int32_t* rows,
                           double* buffer, int32_t Zc, int32_t blksz, double* Z2, const double* T2) {
  // Arguments pass through unchanged, so a change to the current kernel also changes this entry.
  mult_c_t2_by_panels(l, ELNZ, w, nr, rows, buffer, Zc, blksz, Z2, T2);
}

void gather_inverse_block_b(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                            const int32_t* rows, double* C) {
  gather_inverse_block(l, ELNZ, EXIDIAG, nr, rows, C);
}

void gather_inverse_block_packed_b(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                                   const int32_t* rows, double* C, const int64_t* pos) {
  gather_inverse_block_packed(l, ELNZ, EXIDIAG, nr, rows, C, pos);
}

int32_t get_one() { return 1; }

}  // namespace orvex::supernodal
