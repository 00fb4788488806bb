// Preconditioned conjugate gradients, conjugate gradient squared and BiCGSTAB on
// the dense and hash storages. One template per method serves both storages; they
// differ only in the element getter and the matrix-vector product.
#include "sparse/krylov_solvers.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/classic_products.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/sparse_interface.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_print.h"

namespace orvex::sparse {

namespace {

using Vec = std::vector<double>;

// Sums from left to right over the length of a, so b must hold at least as many values; two empty
// vectors give 0. The scalars of the three loops are built from these sums, so another summation
// order changes the rounding and can shift the round in which a solve ends.
double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The second test also catches a divisor that is tiny but not 0: 1 / 1e-320 overflows to infinity.
// It catches NaN too, which fails every comparison and would otherwise run through all later
// rounds.
bool unusable(double divisor, double quotient) { return divisor == 0.0 || !std::isfinite(quotient); }

// The two operations on A that differ between the storages.
struct DenseOps {
  // Only a reference, so the matrix must outlive this object. The entry points build it as a
  // temporary that lasts until the solve returns.
  const densem& A;
  double element(int32_t i, int32_t j) const { return get_densem(i, j, A); }
  Vec times(std::span<const double> v) const { return dense_times_vector(A, v); }
};
// The hash products of a solve walk a packed copy of the table's terms, made
// once per call (A does not change during the solve).
struct HashOps {
  explicit HashOps(const sparse_hashm& a) : A(a), terms(a) {}
  const sparse_hashm& A;
  HashmProductList terms;
  double element(int32_t i, int32_t j) const { return get_hashm(i, j, A); }
  Vec times(std::span<const double> v) const { return terms.times(v); }
};

// M^-1 of the inverse diagonal or of the inverted diagonal blocks.
class Preconditioner {
 public:
  // Reads A only through ops.element, which is why one constructor serves both storages. It fills
  // either pinv_ or Q_, and block_ records which of the two apply has to use.
  template <class Ops>
  Preconditioner(const Ops& ops, int32_t n, std::optional<int32_t> block_size, bool print) : n_(n) {
    const int32_t k = std::max(block_size.value_or(1), 1);
    if (k == 1) {
      // A zero diagonal element keeps the 0 set here, so apply returns 0 for that row and no
      // division by zero takes place. A diagonal of 4 is stored as 0.25 and turns a residual of 8
      // into 2.
      pinv_.assign(static_cast<size_t>(n), 0.0);
      for (int32_t i = 1; i <= n; ++i) {
        const double d = ops.element(i, i);
        if (d != 0.0) pinv_[static_cast<size_t>(i - 1)] = 1.0 / d;
      }
      if (print) {
        runtime::write_list(runtime::kStdoutUnit, "Preconditioner");
        Vec diag(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) diag[static_cast<size_t>(i)] = 1.0 / pinv_[static_cast<size_t>(i)];
        runtime::write_formatted_text(runtime::kStdoutUnit, "(100F12.4)", runtime::out_items(diag));
        runtime::write_list(runtime::kStdoutUnit);
      }
      return;
    }
    // The upper triangles of the diagonal blocks, the last block cut at n.
    sparse_hashm P;
    init_hashm(P, n);
    // With n = 7 and k = 3 the blocks are rows 1..3, 4..6 and 7..7. Elements of A that couple two
    // blocks are never read.
    for (int32_t s = 1; s <= n; s += k) {
      const int32_t e = std::min(s + k - 1, n);
      for (int32_t i = s; i <= e; ++i)
        for (int32_t j = s; j <= e; ++j) hashm_add(ops.element(i, j), i, j, P);
    }
    if (print) {
      runtime::write_list(runtime::kStdoutUnit, "Preconditioner");
      print_hashm(P);
      runtime::write_list(runtime::kStdoutUnit);
    }
    // The hash table is only a staging form for collecting the blocks; it is emptied as soon as Q_
    // holds its terms in compressed rows.
    CONVERT_HASH_IJA(Q_, P);
    reset_hashm(P);
    // The package tells matrices apart by their structure only: a factor left by
    // another matrix of this pattern would be inverted, so start from a reset.
    QORDANER4("reset", Q_);
    // Q_ goes in as the diagonal blocks and is used afterwards as their inverse. On a nonzero
    // return there is no inverse to apply, so the run stops instead of iterating with a wrong M.
    if (QORDANER4("invert", Q_) != 0) {
      QORDANER4("reset", Q_);
      runtime::stop_with_list("ERROR: block preconditioner: the diagonal blocks could not be inverted");
    }
    // The inverse stays in Q_. The package is reset so that a later matrix of the same pattern
    // does not meet the factor of this one.
    QORDANER4("reset", Q_);
    // Set only once Q_ holds the inverse: apply and the destructor both go by this flag.
    block_ = true;
  }
  ~Preconditioner() {
    if (block_) reset_ija(Q_);
  }
  // A copy would carry block_ along, and its destructor would call reset_ija for the same matrix a
  // second time.
  Preconditioner(const Preconditioner&) = delete;
  Preconditioner& operator=(const Preconditioner&) = delete;

  // Returns M^-1 v in a new vector and leaves the object unchanged, so a loop may apply it to
  // several vectors in one round. v must hold n values.
  Vec apply(const Vec& v) const {
    if (block_) return ija_sym_times_vector(Q_, v);
    Vec y(static_cast<size_t>(n_));
    for (size_t i = 0; i < y.size(); ++i) y[i] = v[i] * pinv_[i];
    return y;
  }

 private:
  int32_t n_;
  bool block_ = false;
  Vec pinv_;
  ija Q_;
};

// An exact test on the first n values; a tiny value still counts as nonzero. The solvers divide by
// b'b for their convergence figure, so b = 0 has to be settled before their loops start.
bool all_zero(std::span<const double> b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (b[static_cast<size_t>(i)] != 0.0) return false;
  return true;
}

// The outcome of a solve, read by the summary line and the status. The round limit is the default
// end, so only convergence and breakdown have to set another.
struct Loop {
  int32_t count = 0;  // rounds reported
  // The squared residual norm over the squared norm of b, so a criterion of 1e-12 asks for a
  // relative residual norm below 1e-6.
  double conv = 0.0;
  int end = kSolveRoundLimit;

  // The stop rule after round k: the criterion ends with count k, the limit
  // with count max + 1.
  bool ends(int32_t k, double crit, int32_t max_rounds) {
    // Tested before the limit, so a solve that meets the criterion in its last permitted round
    // still counts as converged. The comparison is strict: a criterion of 0 is never met.
    if (conv < crit) {
      count = k;
      end = kSolveConverged;
      return true;
    }
    // With max_rounds = 100, an unconverged round 100 reports 101, which tells it apart from
    // convergence in round 100.
    if (k >= max_rounds) {
      count = max_rounds + 1;
      return true;
    }
    return false;
  }
};

// The count is 0 when b = 0 or when the start already solved the system, and the guard then
// returns 0. Otherwise 2 seconds over 4 rounds give 0.5.
float seconds_per_round(float t0, float t1, int32_t count) {
  return count > 0 ? (t1 - t0) / static_cast<float>(count) : 0.0f;
}

// Each round preconditions the residual, makes the result conjugate to the previous direction and
// steps along it by the alpha that minimizes the error in the A-norm. The recurrences rely on A
// and M being symmetric positive definite. The iterate lives in xv, and x is written only at the
// end, in its first n values.
template <class Ops>
void pcg(std::string_view routine, const Ops& ops, int32_t n, bool dense, std::span<const double> b,
         std::span<double> x, std::optional<int32_t> block_size, std::optional<int32_t> verbosity_arg,
         std::optional<bool> print, int* status) {
  check_solve_lengths(routine, n, b, x);
  const int32_t verbosity = verbosity_arg.value_or(2);
  const sparse_settings& set = sparse_settings_state();
  const double crit = static_cast<double>(set.conv_crit);
  const int32_t max_rounds = set.max_rounds;
  // This is the right operand of % below, so 0 must not get through. With 1 the residual is
  // recomputed in every round.
  const int32_t interval = std::max(set.exact_residual_every, 1);
  Loop loop;
  auto summary = [&](float secs) {
    if (verbosity < 1) return;
    if (dense)
      runtime::write_fmt(runtime::kStdoutUnit, "(I0,A,G10.3,A,G10.3)", loop.count,
                         " iterations,   convergence criterion=", loop.conv, " sec per round=", secs);
    else
      runtime::write_fmt(runtime::kStdoutUnit, "(I5,A,G11.4)", loop.count,
                         " iterations,   convergence criterion=", loop.conv);
  };
  if (all_zero(b, n)) {
    std::fill(x.begin(), x.begin() + n, 0.0);
    loop.end = kSolveConverged;
    summary(0.0f);
    if (status) *status = loop.end;
    return;
  }
  Preconditioner M(ops, n, block_size, print.value_or(false));
  const Vec bv(b.begin(), b.begin() + n);
  Vec xv(x.begin(), x.begin() + n), r(static_cast<size_t>(n)), p, q;
  // From a zero start the residual is b itself, which saves a product with A. Otherwise the
  // incoming x is the start and r = b - A x.
  if (set.zero_start) {
    std::fill(xv.begin(), xv.end(), 0.0);
    std::copy(b.begin(), b.begin() + n, r.begin());
  } else {
    const Vec ax = ops.times(xv);
    for (int32_t i = 0; i < n; ++i)
      r[static_cast<size_t>(i)] = b[static_cast<size_t>(i)] - ax[static_cast<size_t>(i)];
  }
  // Read after the preconditioner and the start residual are done, so the time per round covers
  // the rounds alone. Only the dense summary prints it, so hash solves leave both readings at 0.
  const float t0 = dense ? static_cast<float>(runtime::cpu_time()) : 0.0f;
  // Without this test r = 0 would give p = 0 and p'Ap = 0 in the first round and be reported as a
  // breakdown.
  if (dot(r, r) == 0.0) {
    // The start solves the system already.
    loop.end = kSolveConverged;
  } else if (max_rounds < 1) {
    loop.count = 1;
  } else {
    double rho_prev = 0.0;
    for (int32_t k = 1;; ++k) {
      const Vec z = M.apply(r);
      const double rho = dot(r, z);
      if (k == 1) {
        p = z;
      } else {
        const double beta = rho / rho_prev;
        // Tested before p is overwritten; xv still holds the iterate of round k - 1.
        if (unusable(rho_prev, beta)) {
          loop.count = k;
          loop.end = kSolveBreakdown;
          break;
        }
        for (size_t i = 0; i < p.size(); ++i) p[i] = z[i] + beta * p[i];
      }
      // One product serves both the step length and the residual update.
      q = ops.times(p);
      const double pq = dot(p, q);
      const double alpha = rho / pq;
      // xv is changed only after this check, so a failing alpha cannot put infinities or NaN into
      // the result.
      if (unusable(pq, alpha)) {
        loop.count = k;
        loop.end = kSolveBreakdown;
        break;
      }
      for (size_t i = 0; i < xv.size(); ++i) xv[i] += alpha * p[i];
      // The short update of r drifts from the true residual through rounding. Every interval-th
      // round pays one more product to set r = b - A x afresh; with an interval of 20 that is
      // rounds 20, 40, 60.
      if (k % interval != 0) {
        for (size_t i = 0; i < r.size(); ++i) r[i] -= alpha * q[i];
      } else {
        const Vec ax = ops.times(xv);
        for (int32_t i = 0; i < n; ++i)
          r[static_cast<size_t>(i)] = b[static_cast<size_t>(i)] - ax[static_cast<size_t>(i)];
      }
      loop.conv = dot(r, r) / dot(bv, bv);
      if (verbosity >= 2)
        runtime::write_fmt(runtime::kStdoutUnit, "(A,I5,A,G11.4)", "round = ", k, "  convergence = ", loop.conv);
      if (loop.ends(k, crit, max_rounds)) break;
      // Must follow the use of the old value above: the next round divides its own rho by this
      // one.
      rho_prev = rho;
    }
  }
  const float t1 = dense ? static_cast<float>(runtime::cpu_time()) : 0.0f;
  if (loop.end == kSolveBreakdown && verbosity >= 1) runtime::write_list(runtime::kStdoutUnit, "PCG Fail ");
  std::copy(xv.begin(), xv.end(), x.begin());
  summary(seconds_per_round(t0, t1, loop.count));
  if (status) *status = loop.end;
}

// The start and summary lines of CGS and BiCGSTAB, and their b = 0 case.
struct GeneralReport {
  Loop loop;
  float t0 = 0.0f;
  // Takes the end time at the call, so t0 has to be set before the rounds and the summary written
  // right after them.
  void summary() const {
    const float t1 = static_cast<float>(runtime::cpu_time());
    runtime::write_list(runtime::kStdoutUnit, loop.count, " iterations,   convergence criterion=", loop.conv,
                        " sec/round=", seconds_per_round(t0, t1, loop.count));
  }
};

// The start of CGS and BiCGSTAB: the length check, the start line and the b = 0
// case (x = 0 with its summary); true when the solve is already done.
bool general_start(std::string_view routine, int32_t n, std::span<const double> b, std::span<double> x,
                   GeneralReport& rep, int* status) {
  check_solve_lengths(routine, n, b, x);
  runtime::write_list(runtime::kStdoutUnit, "Solving by " + std::string(routine));
  if (!all_zero(b, n)) return false;
  std::fill(x.begin(), x.begin() + n, 0.0);
  rep.loop.end = kSolveConverged;
  rep.t0 = static_cast<float>(runtime::cpu_time());
  rep.summary();
  if (status) *status = rep.loop.end;
  return true;
}

// Needs two products with A and two uses of M per round but none with the transpose of A, which is
// why it suits a general A. The start is x = 0, so the first residual is b, and bv doubles as the
// fixed shadow residual in rho and sigma.
template <class Ops>
void cgs(std::string_view routine, const Ops& ops, int32_t n, std::span<const double> b, std::span<double> x,
         std::optional<int32_t> block_size, int* status) {
  GeneralReport rep;
  if (general_start(routine, n, b, x, rep, status)) return;
  Preconditioner M(ops, n, block_size, false);
  const Vec bv(b.begin(), b.begin() + n);
  Vec xv(static_cast<size_t>(n), 0.0), r(bv), u, p, q(static_cast<size_t>(n), 0.0);
  const double crit = static_cast<double>(sparse_settings_state().conv_crit);
  const int32_t max_rounds = sparse_settings_state().max_rounds;
  rep.t0 = static_cast<float>(runtime::cpu_time());
  Loop& loop = rep.loop;
  // The loop below does not run at all in this case; x becomes 0 and the end stays the round
  // limit.
  if (max_rounds < 1) loop.count = 1;
  double rho_prev = 0.0;
  for (int32_t k = 1; k <= max_rounds; ++k) {
    const double rho = dot(bv, r);
    double beta = 0.0;
    if (k > 1) beta = rho / rho_prev;
    // Round 1 has no previous rho, so beta is judged only from round 2 on. A zero rho would make
    // every later step zero.
    if (rho == 0.0 || (k > 1 && unusable(rho_prev, beta))) {
      loop.count = k;
      loop.end = kSolveBreakdown;
      runtime::write_list(runtime::kStdoutUnit, "CGS Fail ");
      break;
    }
    if (k == 1) {
      u = r;
      p = u;
    } else {
      for (size_t i = 0; i < u.size(); ++i) u[i] = r[i] + beta * q[i];
      // Needs the new u but still the q and p of the round before, so u is renewed first and q
      // only after alpha is known.
      for (size_t i = 0; i < p.size(); ++i) p[i] = u[i] + beta * (q[i] + beta * p[i]);
    }
    // M stands to the right of A here, so r remains the residual of the original system and the
    // convergence figure needs no correction for M.
    const Vec vhat = ops.times(M.apply(p));
    const double sigma = dot(bv, vhat);
    const double alpha = rho / sigma;
    if (unusable(sigma, alpha)) {
      loop.count = k;
      loop.end = kSolveBreakdown;
      runtime::write_list(runtime::kStdoutUnit, "CGS Fail ");
      break;
    }
    for (size_t i = 0; i < q.size(); ++i) q[i] = u[i] - alpha * vhat[i];
    Vec uq(static_cast<size_t>(n));
    for (size_t i = 0; i < uq.size(); ++i) uq[i] = u[i] + q[i];
    const Vec uhat = M.apply(uq);
    for (size_t i = 0; i < xv.size(); ++i) xv[i] += alpha * uhat[i];
    const Vec qhat = ops.times(uhat);
    for (size_t i = 0; i < r.size(); ++i) r[i] -= alpha * qhat[i];
    loop.conv = dot(r, r) / dot(bv, bv);
    runtime::write_list(runtime::kStdoutUnit, "round ", k, "   convergence=", loop.conv);
    if (loop.ends(k, crit, max_rounds)) break;
    rho_prev = rho;
  }
  std::copy(xv.begin(), xv.end(), x.begin());
  rep.summary();
  if (status) *status = loop.end;
}

// Each round makes two half steps: alpha along y = M^-1 p, which leaves the residual s, then omega
// along z = M^-1 s, chosen to make s - omega w as short as possible. As in cgs, x starts at 0 and
// bv is the shadow residual.
template <class Ops>
void bicgstab(std::string_view routine, const Ops& ops, int32_t n, std::span<const double> b, std::span<double> x,
              std::optional<int32_t> block_size, int* status) {
  GeneralReport rep;
  if (general_start(routine, n, b, x, rep, status)) return;
  Preconditioner M(ops, n, block_size, false);
  const Vec bv(b.begin(), b.begin() + n);
  Vec xv(static_cast<size_t>(n), 0.0), r(bv), p, v;
  const double crit = static_cast<double>(sparse_settings_state().conv_crit);
  const int32_t max_rounds = sparse_settings_state().max_rounds;
  rep.t0 = static_cast<float>(runtime::cpu_time());
  Loop& loop = rep.loop;
  if (max_rounds < 1) loop.count = 1;
  double rho_prev = 0.0, alpha = 0.0, omega = 0.0;
  auto breakdown = [&](int32_t k) {
    loop.count = k;
    loop.end = kSolveBreakdown;
    runtime::write_list(runtime::kStdoutUnit, "BiCGSAB Fail ");
  };
  for (int32_t k = 1; k <= max_rounds; ++k) {
    const double rho = dot(bv, r);
    if (rho == 0.0) {
      breakdown(k);
      break;
    }
    if (k == 1) {
      p = r;
    } else {
      // A finite check is enough: a round with a zero rho or a zero omega has already left the
      // loop, so neither divisor can be 0 here.
      const double beta = (alpha / omega) * (rho / rho_prev);
      if (!std::isfinite(beta)) {
        breakdown(k);
        break;
      }
      // v is still the product of the previous round, matching the old p; it is replaced only
      // below.
      for (size_t i = 0; i < p.size(); ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
    }
    const Vec y = M.apply(p);
    v = ops.times(y);
    const double bv_dot = dot(bv, v);
    const double a = rho / bv_dot;
    if (unusable(bv_dot, a)) {
      breakdown(k);
      break;
    }
    alpha = a;
    Vec s(static_cast<size_t>(n));
    for (size_t i = 0; i < s.size(); ++i) s[i] = r[i] - alpha * v[i];
    loop.conv = dot(s, s) / dot(bv, bv);
    // When the first half step is good enough, only its share alpha y is added. Leaving here also
    // avoids 0 / 0 in omega when s is exactly 0.
    if (loop.conv < crit) {
      runtime::write_list(runtime::kStdoutUnit, "round ", k, "   convergence by norms=", loop.conv);
      for (size_t i = 0; i < xv.size(); ++i) xv[i] += alpha * y[i];
      loop.count = k;
      loop.end = kSolveConverged;
      break;
    }
    const Vec z = M.apply(s);
    const Vec w = ops.times(z);
    const double ww = dot(w, w);
    const double om = dot(s, w) / ww;
    // omega = 0 would leave the residual unchanged and make the next beta divide by 0. If w = 0
    // the quotient is NaN and is caught here too.
    if (om == 0.0 || !std::isfinite(om)) {
      breakdown(k);
      break;
    }
    omega = om;
    for (size_t i = 0; i < xv.size(); ++i) xv[i] = xv[i] + (omega * z[i] + alpha * y[i]);
    // Rounds 50, 100 and so on replace the updated residual by b - A x to remove the rounding
    // drift; the interval is fixed here, unlike in pcg.
    if (k % 50 != 0) {
      for (size_t i = 0; i < r.size(); ++i) r[i] = s[i] - omega * w[i];
    } else {
      const Vec ax = ops.times(xv);
      for (size_t i = 0; i < r.size(); ++i) r[i] = bv[i] - ax[i];
    }
    loop.conv = dot(r, r) / dot(bv, bv);
    runtime::write_list(runtime::kStdoutUnit, "round ", k, "   convergence=", loop.conv);
    if (loop.ends(k, crit, max_rounds)) break;
    rho_prev = rho;
  }
  std::copy(xv.begin(), xv.end(), x.begin());
  rep.summary();
  if (status) *status = loop.end;
}

}  // namespace

void solve_densem_pcg(const densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<int32_t> block_size, std::optional<int32_t> verbosity,
                      std::optional<bool> print_preconditioner, int* status) {
  // The flag true selects the summary line with seconds per round and switches the clock readings
  // on.
  pcg("solve_densem_pcg", DenseOps{A}, A.n, true, b, x, block_size, verbosity, print_preconditioner, status);
}

void SOLVE_SPARSE_HASHM_PCG(const sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<int32_t> block_size, std::optional<int32_t> verbosity,
                            std::optional<bool> print_preconditioner, int* status) {
  if (A.storage == 'f')
    runtime::write_list(runtime::kStdoutUnit, "SOLVE_SPARSE_HASHM_PCG: not work Non-Symetric full-stored matrix");
  // The packed copy of the terms is made in this argument and lives until pcg returns.
  pcg("SOLVE_SPARSE_HASHM_PCG", HashOps(A), A.n, false, b, x, block_size, verbosity, print_preconditioner, status);
}

void SOLVE_DENSEM_CGS(const densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<int32_t> block_size, int* status) {
  cgs("SOLVE_DENSEM_CGS", DenseOps{A}, A.n, b, x, block_size, status);
}

void SOLVE_SPARSE_HASHM_CGS(const sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<int32_t> block_size, int* status) {
  cgs("SOLVE_SPARSE_HASHM_CGS", HashOps(A), A.n, b, x, block_size, status);
}

void SOLVE_DENSEM_BiCGSTAB(const densem& A, std::span<const double> b, std::span<double> x,
                           std::optional<int32_t> block_size, int* status) {
  bicgstab("SOLVE_DENSEM_BiCGSTAB", DenseOps{A}, A.n, b, x, block_size, status);
}

void SOLVE_SPARSE_HASHM_BiCGSTAB(const sparse_hashm& A, std::span<const double> b, std::span<double> x,
                                 std::optional<int32_t> block_size, int* status) {
  // Packing the terms once pays off here, since a full round makes two products with A.
  bicgstab("SOLVE_SPARSE_HASHM_BiCGSTAB", HashOps(A), A.n, b, x, block_size, status);
}

}  // namespace orvex::sparse
