// Products with the supernodal factor and its inverse, for one vector and
// for a dense block, and the log-determinant.
#include "supernodal/vurl_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "runtime/units.h"
#include "supernodal/solve_supernode.h"
#include "supernodal/vurl_solve_parts.h"

namespace orvex::supernodal {

// ---- products and determinants ----

void mult_sx2_fact(const Sx2Factor& f, int32_t nrhs, const double* w, double* y, bool ldl_flag,
                   int32_t& kernel_error) {
  kernel_error = f.n < 1 || nrhs != 1 ? 1 : 0;
  if (kernel_error != 0) return;
  // The result is accumulated column by column while w is still being read, so w and y must be
  // different arrays.
  std::fill(y, y + f.n, 0.0);
  for (int32_t s = 1; s <= f.ns; ++s) {
    const Snv v = supernode(f, s);
    for (int32_t c = v.first; c <= v.last; ++c) {
      const int32_t j = c - v.first;
      const double* dp = v.diag(j);
      const double d = *dp;
      // A flagged equation loses what earlier columns added to it, and its own column feeds
      // nothing further down.
      if (is_flagged(f, c, d)) {
        y[c - 1] = 0.0;
        continue;
      }
      // An LDL form multiplies by L D^(1/2), with the unit diagonal of L implied. With d = 4 and w
      // = 3, r is 2, the diagonal adds 6 and an entry 0.5 below adds 3. The matching Cholesky
      // column holds 2 and 1 and adds the same 6 and 3, with r = 1.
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

// Copies w into y and solves there in place, using the caller's scratch. startj matters only for
// the forward sweep; the transposed solve is always given column 1.
void mult_sx2_inv_LT(const Sx2Factor& f, SweepScratch& room, int32_t nrhs, const double* w, double* y,
                     bool ldl_flag, int32_t& kernel_error, bool trans, int32_t startj) {
  kernel_error = f.n < 1 || nrhs != 1 ? 1 : 0;
  if (kernel_error != 0) return;
  std::copy(w, w + f.n, y);
  if (trans) {
    backward_sweep(f, room, y, scale_of(ldl_flag, true), 1);
  } else {
    forward_sweep(f, room, y, scale_of(ldl_flag, true), true, start_column(f, startj));
  }
}

// For callers without scratch of their own. vurl_mult_inv_factor passes its room instead, so that
// a failed allocation there becomes a status.
void mult_sx2_inv_LT(const Sx2Factor& f, int32_t nrhs, const double* w, double* y, bool ldl_flag,
                     int32_t& kernel_error, bool trans, int32_t startj) {
  const SweepRoom room(f);
  mult_sx2_inv_LT(f, *room, nrhs, w, y, ldl_flag, kernel_error, trans, startj);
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
  // Set ahead of the allocations so that the catch can simply return; solve_trouble below is
  // preset in the same way for a kernel error.
  status = vurl_status::no_temporary_memory;
  std::vector<double> w, r;
  std::optional<SweepRoom> room;  // the sweeps below work in it
  try {
    w.resize(static_cast<size_t>(f.n));
    r.resize(static_cast<size_t>(f.n));
    room.emplace(f);
    // Reserved inside the try, where running out of memory can still be reported.
    reserve_scratch(**room, f.n);
  } catch (const std::bad_alloc&) {
    return;
  }
  const bool ldl_flag = s.IPARM.factor_type() != type_CHOL;
  status = vurl_status::solve_trouble;
  if (preperm) {
    if (level >= 2) write_text("* pre-permutation of the right hand side");
    // With perm = (3, 1, 2), x = (10, 20, 30) becomes w = (30, 10, 20). Nonzeros may now stand
    // ahead of the caller's startj, so the sweep has to begin at column 1.
    for (int32_t i = 1; i <= f.n; ++i) w[i - 1] = x[s.perm[i - 1] - 1];
    startj = 1;
    if (level >= 3) write_text("* reset starting position");
  } else {
    if (level >= 2) write_text("* NO pre-permutation");
    for (int32_t i = 1; i <= f.n; ++i) w[i - 1] = x[i - 1];
  }
  // iszero is indexed in factor order, so the flags are applied after the permutation.
  if (s.IPARM.user_constraints() > 0)
    for (int32_t i = 1; i <= f.n; ++i)
      if (is_true(s.iszero[i - 1])) w[i - 1] = 0.0;
  if (level >= 3) runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", std::string("* startj="), startj);
  int32_t err = 0;
  // trans counts only together with inv; without inv the product is with the factor itself.
  if (inv && trans) {
    if (level >= 2) write_text("* mult_sx2_inv_LT (TRSM_LT) transposed");
    mult_sx2_inv_LT(f, **room, 1, w.data(), r.data(), ldl_flag, err, true);
  } else if (inv) {
    if (level >= 2) write_text("* mult_sx2_inv_LT (TRSM_LN) non-transposed");
    mult_sx2_inv_LT(f, **room, 1, w.data(), r.data(), ldl_flag, err, false, startj);
  } else {
    if (level >= 2) write_text("* mult_sx2_fact (TRMM_LN) non-transposed");
    mult_sx2_fact(f, 1, w.data(), r.data(), ldl_flag, err);
  }
  if (err != 0) return;
  // The result goes to y only now, so that y may be the operand itself.
  if (postperm) {
    if (level >= 2) write_text("* post-permutation of solutions");
    // Undoes the pre-permutation: with perm = (3, 1, 2), r = (30, 10, 20) goes back to y = (10,
    // 20, 30).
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
      // A Cholesky diagonal is the square root of the pivot, hence the factor 2: a diagonal of 3
      // and an LDL pivot of 9 both add log 9. Values that are not above zero add nothing.
      if (d > 0.0) sum += ldl_flag ? std::log(d) : 2.0 * std::log(d);
    }
  }
  logdet = sum;
}

// ---- products of dense blocks with the inverse factor ----

void permute_block_columns(int32_t n, int32_t nrhs, const int32_t* perm, runtime::MatrixRef<const double> B,
                           double* W) {
  // W keeps the nrhs values of one equation together: with nrhs = 3, value r = 1 of position i = 2
  // lands at index 4. The index is widened before the product so that large blocks do not overflow
  // 32 bits.
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t r = 0; r < nrhs; ++r) W[static_cast<int64_t>(i - 1) * nrhs + r] = B(r, perm[i - 1] - 1);
}

// Forward elimination in place: each column is finished, then its multiple is subtracted from the
// equations below, so columns must be taken in ascending order.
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
      // Tested before any division, so a flagged pivot is never used as a divisor.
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
        // tt is the multiplier for the entries below. For LDL with d = 4 and g = 6, the unknown is
        // 3 but tt stays 6, because the stored entries lack the factor sqrt(d): an entry 0.5
        // subtracts 3. The Cholesky column 2, 1 gives unknown and tt 3, and also subtracts 3.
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
        // lb is null for a packed supernode, which is finished by the loop over its own columns.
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
  // inverse defaults to false, so a caller has to pass true explicitly to get a product at all.
  if (!inverse || transposed) {
    if (talk)
      write_text(inverse ? "* mult_sx2_inv_LT (TRSM_LT) transposed" : "* mult_sx2_fact (TRMM_LN) non-transposed");
    write_text("Not implemented yet.");
    status = vurl_status::bad_arguments;
    return;
  }
  // Rows must match exactly, while columns beyond n are allowed and stay untouched.
  if (B.rows != nrhs || B.cols < f.n) {
    status = vurl_status::bad_arguments;
    return;
  }
  if (f.n < 1 || nrhs < 1) {
    status = vurl_status::solve_trouble;
    return;
  }
  status = vurl_status::no_temporary_memory;
  // All work happens in this copy; B is first written after the kernel has run, so the returns
  // above and below leave it as given.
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
  // The kernel refuses only n or nrhs below 1, and both were turned away earlier, so info needs no
  // test here.
  mult_sx2_inv_block(f, nrhs, W.data(), s.IPARM.factor_type() != type_CHOL, info);
  if (postpermute) {
    if (talk) write_text("* post-permutation of solutions");
    // Position i of the factor order returns to column perm(i), the reverse of
    // permute_block_columns. Either permutation can be switched off on its own, leaving that side
    // in factor order.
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
