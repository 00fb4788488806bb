// Several right-hand sides with the supernodal factor: the row-layout
// steps over a block of right-hand sides, the block solves in place and
// the solves from one block into another in slices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/solve_supernode.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_solve_parts.h"

namespace orvex::supernodal {

namespace {

// to[k] = to[k] - l * from[k] for rows too short for the slice kernels,
// which do the same operations.
inline void short_row_sub(double* to, const double* from, double l, int32_t nrhs) {
  for (int32_t k = 0; k < nrhs; ++k) to[k] = to[k] - l * from[k];
}

}  // namespace

// Block sweeps over rows of nrhs values; the transposed layout keeps a row
// contiguous, the plain layout is solved one right-hand side at a time with
// the same arithmetic.
void forward_rows(const Sx2Factor& f, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag, int32_t s) {
  // Column c is final when the loop reaches it, as every earlier column has been subtracted from
  // its row by then; it next subtracts itself from the later rows. So columns must go upwards, and
  // so must the supernodes in the callers.
  const Snv v = supernode(f, s);
  for (int32_t c = v.first; c <= v.last; ++c) {
    const int32_t j = c - v.first;
    const double* dp = v.diag(j);
    const double d = *dp;
    double* xc = X + static_cast<int64_t>(c - 1) * ldx;
    // Leaving before the subtractions keeps a flagged column from feeding later rows, and its
    // pivot is not divided by.
    if (is_flagged(f, c, d)) {
      std::fill(xc, xc + nrhs, 0.0);
      continue;
    }
    // The Cholesky form divides before the subtractions, which need the finished value; the LDL
    // form leaves its division to the diagonal step.
    if (!ldl_flag)
      for (int32_t k = 0; k < nrhs; ++k) xc[k] = xc[k] / d;
    if (nrhs >= 8) {
      // dp + 1 holds the entries under the diagonal for the consecutive rows from c + 1 on: with
      // v.last = 8 and c = 6 there are two, for rows 7 and 8. The rows beyond the supernode come
      // from the list v.rows instead, and only when it is unpacked.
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
  // Here column c gathers from later rows instead of scattering to them, so those rows must be
  // finished: columns run from last to first, and so must the supernodes in the callers.
  const Snv v = supernode(f, s);
  for (int32_t c = v.last; c >= v.first; --c) {
    const int32_t j = c - v.first;
    const double* dp = v.diag(j);
    const double d = *dp;
    double* xc = X + static_cast<int64_t>(c - 1) * ldx;
    // A flagged row is cleared without gathering, and earlier columns then read its zeros.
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
    // The division comes last, after all later rows have been subtracted; dividing sooner would
    // scale only part of the value.
    if (!ldl_flag)
      for (int32_t k = 0; k < nrhs; ++k) xc[k] = xc[k] / d;
  }
}

namespace {

// Each row is divided by its own pivot and depends on no other row, so the order of the loops has
// no effect on the result.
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

// The heading of a talkative solve of several right-hand sides.
void print_multiple_heading(int32_t nrhs, bool trans, int64_t rows, int64_t cols) {
  write_text(" multiple-solution -----");
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I5)", std::string("   nrhs       = "), nrhs);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,L5)", std::string("   trans      = "), trans);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("   rows order = "), rows);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("   cols order = "), cols);
}

}  // namespace

// ---- several right-hand sides ----

void vurl_msolve_lower(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error) {
  // X must be in the transposed layout without gaps, nrhs values for each equation in turn, since
  // nrhs also serves as the leading dimension.
  kernel_error = refused(f, nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  for (int32_t s = 1; s <= f.ns; ++s) forward_rows(f, X, nrhs, nrhs, ldl_flag, s);
}

void vurl_msolve_diag(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = 0;
  // In the Cholesky form both triangular sweeps already divide by the diagonal, so there is no
  // middle step, and the call reports 0 even for an empty block.
  if (!ldl_flag) return;
  kernel_error = refused(f, nrhs) ? 1 : 0;
  if (kernel_error == 0) diagonal_rows(f, X, nrhs, nrhs);
}

void vurl_msolve_upper(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  for (int32_t s = f.ns; s >= 1; --s) backward_rows(f, X, nrhs, nrhs, ldl_flag, s);
}

// Equation i of W is equation perm[i - 1] of X, counted from 1: perm = {3, 1, 2} puts X's third
// equation first. X and W must be separate blocks, as a row overwritten early could be needed
// later.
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
    // iszero is looked up by the place i in factor order, not by the equation number `from`. A set
    // entry gives zeros whatever X holds there.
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

// Works in place on X: into factor order if preperm, then the lower, diagonal and upper steps,
// then back if postperm. Without preperm X must already be in factor order, and without postperm
// the solution stays in it.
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
  // size has to match exactly. 100 equations and 3 right-hand sides need 300 in either layout, so
  // this test cannot tell whether trans fits the data.
  if (nrhs < 0 || size != rows * cols) {
    status = vurl_status::bad_arguments;
    return;
  }
  const bool talk = std::abs(verbose) >= 3;
  if (talk) print_multiple_heading(nrhs, trans, rows, cols);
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
    // The status is set ahead of the allocation so that the handler can just return; X is still
    // unchanged at that point.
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
    // The steps work on X itself, so the permuted copy goes back, and W is free again for the
    // closing permutation.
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
    // In the plain layout each right-hand side is a contiguous vector of f.n values and goes
    // through all three steps before the next one starts.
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
  // The inverse of the opening permutation: with perm = {3, 1, 2} the first unknown goes to row 3.
  // W is copied back whole, so perm must name each row once, or old contents of W would reach X.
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

void solve_sx2_forward_block(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, X.nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  if (X.trans) {
    for (int32_t s = 1; s <= f.ns; ++s) forward_rows(f, X.X, X.ldx, X.nrhs, ldl_flag, s);
  } else {
    // One room serves all the right-hand sides and is given back at the end of the scope. With
    // half false, scale_of picks chol or unit, so the LDL form still needs its separate diagonal
    // step.
    const SweepRoom room(f);
    for (int32_t k = 0; k < X.nrhs; ++k)
      forward_sweep(f, *room, X.X + k * X.ldx, scale_of(ldl_flag, false), false, 1);
  }
}

void solve_sx2_backward_block(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error) {
  kernel_error = refused(f, X.nrhs) ? 1 : 0;
  if (kernel_error != 0) return;
  if (X.trans) {
    for (int32_t s = f.ns; s >= 1; --s) backward_rows(f, X.X, X.ldx, X.nrhs, ldl_flag, s);
  } else {
    const SweepRoom room(f);
    for (int32_t k = 0; k < X.nrhs; ++k) backward_sweep(f, *room, X.X + k * X.ldx, scale_of(ldl_flag, false), 1);
  }
}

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
  // The transposed layout takes one pass; the plain one goes in groups, 20 right-hand sides as 0
  // to 7, 8 to 15 and 16 to 19. W comes out the same either way, an equation's values side by
  // side, so ld must be at least nrhs.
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
    // The sweep gets a copy of the factor's description with EXIDIAG null, so it has no such table
    // to read from; f itself is const and stays as it was.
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
  // rhs and sol must agree in shape but may be larger than the system: 100 equations and 3
  // right-hand sides in the plain layout accept 120 by 5 and refuse 90 by 5.
  if (rows != std::max<int64_t>(sol.rows, 0) || cols != std::max<int64_t>(sol.cols, 0) || rows < need_rows ||
      cols < need_cols || nrhs < 0) {
    status = vurl_status::size_mismatch;
    return;
  }
  if (std::abs(verbosity) >= 3) print_multiple_heading(nrhs, trans, rows, cols);
  if (nrhs == 0) {
    status = vurl_status::ok;
    return;
  }
  if (f.n < 1) {
    status = vurl_status::solve_trouble;
    return;
  }
  const Timing t;
  // This is the status the caller sees when solve_in_slices returns false.
  status = vurl_status::no_temporary_memory;
  const bool ldl = s.IPARM.factor_type() != type_CHOL;
  const bool talk = std::abs(verbosity) >= 3;
  // Each slice runs all three passes, so the step lines are printed once, ahead of the work.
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
  // The flags are passed on only when constraints are set and the list is not empty; otherwise
  // null turns the zeroing off.
  io.zero = s.IPARM.user_constraints() >= 1 && !s.iszero.empty() ? s.iszero.data() : nullptr;
  if (!solve_in_slices(f, io, ldl, runtime::caller_team())) return;
  status = vurl_status::solve_trouble;
  // what lies beyond the first n equations and nrhs right-hand sides comes back zero
  const int64_t used_rows = trans ? nrhs : f.n, used_cols = trans ? f.n : nrhs;
  // For 100 equations and 3 right-hand sides in a plain 120 by 5 block, columns 0 to 2 are cleared
  // from row 100 on and columns 3 and 4 from row 0. An early return leaves this margin as it was.
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = j < used_cols ? used_rows : 0; i < rows; ++i) sol(i, j) = 0.0;
  // The clock started after the argument checks, and only a completed solve replaces the recorded
  // times.
  t.record(s);
  status = vurl_status::ok;
}

}  // namespace orvex::supernodal
