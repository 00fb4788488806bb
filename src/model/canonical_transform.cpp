// Canonical transformation of covariance matrices by eigen-decomposition and weighted
// joint diagonalization. The arithmetic follows the published routines closely
// (row-cyclic order, thresholds, the restart from a rotated start), so the order of
// operations below is part of the results.
#include "model/canonical_transform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

// Pi rounded to single precision and widened, about 3.14159274. Using the full double value would
// change the angles from the eighth digit on, and with them the last digits of the results.
constexpr double kPiSingle = static_cast<double>(3.14159265f);
// Stands in for a repaired eigenvalue. It must be positive, because prepare and finish divide by
// its square root.
constexpr double kRepairedEigenvalue = static_cast<double>(1e-10f);
// Weighted sums smaller than this in size count as zero when the angle is chosen.
constexpr double kAngleLimit = 1e-14;
// The sweeps end when no element of B has moved by this much since the sweep before.
constexpr double kSettled = 1e-10;
constexpr int kMaxSweeps = 15;
// Each matrix takes a full block whatever its order, so matrix m (from 0) starts at m * kBlock.
constexpr int kBlock = kJointLd * kJointLd;

// Atomic so that calls from several threads are all counted; the count orders no other memory
// access, hence the relaxed increment.
std::atomic<unsigned long long> g_joint_calls{0};

// Element (i,j), 1-based, of a column-major matrix with leading dimension ld.
inline double& at(double* a, int ld, int i, int j) {
  return a[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(ld)];
}
inline double at(const double* a, int ld, int i, int j) {
  return a[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(ld)];
}

using Block = std::array<double, kBlock>;
using Blocks = std::array<double, kBlock * kJointMaxMatrices>;

// The angle that minimises the weighted sum of the squared (j,l) elements.
double joint_angle(double c, double b) {
  // With u half the difference of the diagonal elements and v the (j,l) element, c is the weighted
  // sum of u*u - v*v and b that of u*v. A rotation by theta turns v into v cos(2 theta) + u sin(2
  // theta), and the weighted squares of that are smallest where tan(4 theta) = -2b/c.
  double theta;
  if (std::fabs(b) < kAngleLimit || std::fabs(c) < kAngleLimit) {
    // At most one of the three cases below applies, since one of b and c is near zero here. With
    // both near zero, or b near zero and c positive, no rotation improves the sum and the angle
    // stays 0.
    theta = 0.0;
    if (c <= -kAngleLimit) theta = -kPiSingle / 4.0;
    if (b >= kAngleLimit) theta = -kPiSingle / 8.0;
    if (b <= -kAngleLimit) theta = kPiSingle / 8.0;
  } else {
    // atan covers half a turn, so for negative c a quarter of pi is added or taken off to reach
    // the minimum instead of the maximum. For u = 1, v = 2: c = -3, b = 2, atan(4/3)/4 = 0.232,
    // less 0.785 gives -0.554, and the rotated element is 0.
    theta = std::atan(-2.0 * b / c) / 4.0;
    if (b > 0.0 && c < 0.0) theta -= kPiSingle / 4.0;
    if (b < 0.0 && c < 0.0) theta += kPiSingle / 4.0;
  }
  return theta;
}

// Four doubles at a time in the vector unit the function is compiled for; the
// operations per element are those of the scalar loop, so the results are too.
using Lanes = double __attribute__((vector_size(32)));

// y <- y - f x over n elements.
[[gnu::always_inline]] inline void subtract_multiple(double* __restrict y, const double* __restrict x, int n,
                                                     double f) {
  // The copies through memcpy allow columns at any alignment. For n = 7 the first loop handles
  // elements 0..3 and the scalar loop 4..6.
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, y + i, sizeof b);
    b -= f * a;
    std::memcpy(y + i, &b, sizeof b);
  }
  for (; i < n; ++i) y[i] -= f * x[i];
}

// Modified Gram-Schmidt on the columns 1..p of B (leading dimension 20). The
// projections on column j depend only on column j and their own column, so
// several of them are summed side by side, each in its own order.
[[gnu::always_inline]] inline void orthonormalise(double* B, int p) {
  for (int j = 1; j <= p; ++j) {
    double* bj = &at(B, kJointLd, 1, j);
    double norm = 0.0;
    for (int i = 0; i < p; ++i) norm += bj[i] * bj[i];
    // The columns must be linearly independent: a column that is zero after the earlier
    // projections would be divided by 0.
    norm = std::sqrt(norm);
    int i = 0;
    for (; i + 4 <= p; i += 4) {
      Lanes a;
      std::memcpy(&a, bj + i, sizeof a);
      a /= norm;
      std::memcpy(bj + i, &a, sizeof a);
    }
    for (; i < p; ++i) bj[i] /= norm;
    int c = j + 1;
    // Four projections are formed before any of the four columns changes, which is allowed because
    // none depends on another. For p = 10 and j = 1 the groups are columns 2..5 and 6..9, and
    // column 10 goes through the scalar loop.
    for (; c + 3 <= p; c += 4) {
      double* b0 = &at(B, kJointLd, 1, c);
      double* b1 = b0 + kJointLd;
      double* b2 = b1 + kJointLd;
      double* b3 = b2 + kJointLd;
      double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
      for (int r = 0; r < p; ++r) {
        p0 += bj[r] * b0[r];
        p1 += bj[r] * b1[r];
        p2 += bj[r] * b2[r];
        p3 += bj[r] * b3[r];
      }
      subtract_multiple(b0, bj, p, p0);
      subtract_multiple(b1, bj, p, p1);
      subtract_multiple(b2, bj, p, p2);
      subtract_multiple(b3, bj, p, p3);
    }
    for (; c <= p; ++c) {
      double* bc = &at(B, kJointLd, 1, c);
      double proj = 0.0;
      for (int r = 0; r < p; ++r) proj += bj[r] * bc[r];
      subtract_multiple(bc, bj, p, proj);
    }
  }
}

// A <- B' A B for one 20 x 20 block of order p.
void transform_block(double* A, const double* B, int p) {
  // The product A B needs all of the old A, so it is built in tmp, and A is overwritten only in
  // the second pass.
  Block tmp{};
  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j <= p; ++j) {
      double s = 0.0;
      for (int k = 1; k <= p; ++k) s += at(A, kJointLd, i, k) * at(B, kJointLd, k, j);
      at(tmp.data(), kJointLd, i, j) = s;
    }
  }
  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j <= p; ++j) {
      double s = 0.0;
      for (int k = 1; k <= p; ++k) s += at(B, kJointLd, k, i) * at(tmp.data(), kJointLd, k, j);
      at(A, kJointLd, i, j) = s;
    }
  }
}

// Relative off-diagonal measure of one transformed matrix (20 x 20 block).
double offdiagonal_measure(const double* Y, int n, double npairs, double guard) {
  // Sums y_ij^2 / (y_ii y_jj) over the pairs above the diagonal, much like squared correlations.
  // Diagonal 4 and 9 with off-diagonal 3 give 9/36 = 0.25, so the result is 0.5 for one pair. The
  // fabs keeps the root real if a diagonal product is negative.
  double m = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      double yij = at(Y, kJointLd, i, j);
      m += std::fabs(yij * yij / (at(Y, kJointLd, i, i) * at(Y, kJointLd, j, j)));
    }
  }
  return std::sqrt(m + guard) / npairs;
}

void refuse_sizes(std::string_view routine, int ld, int n, int nrand) {
  runtime::stop_with_list("ERROR: " + std::string(routine) + ": invalid sizes: n=", n, " ld=", ld,
                          " nrand=", nrand);
}

// What the two entry routines share up to the joint diagonalization: the checks,
// R = V D V', and Y_l = D^(-1/2) V' G_l V D^(-1/2) repaired to be positive
// semi-definite. Returns false when n = 1 was handled in closed form.
struct Prepared {
  std::array<double, kJointLd> d{};
  Block V{};
  Blocks Y{};
};

bool prepare(std::string_view routine, int ld, int n, int nrand, const double* G, const double* R, double* T,
             double* Tinv, double* ratio, Prepared& pr) {
  if (n < 1 || ld < n || nrand < 1) refuse_sizes(routine, ld, n, nrand);
  // The G matrices follow one another as full ld x ld arrays, so the distance between them depends
  // on ld and not on n.
  const size_t gstride = static_cast<size_t>(ld) * static_cast<size_t>(ld);
  // Order 1 must be handled here, since joint_diagonalization refuses p < 2. For r = 4 and g = 2:
  // T = 0.5, Tinv = 2, ratio = 2. The limits on order and number of matrices are tested afterwards
  // and do not apply to this case.
  if (n == 1) {
    const double r = R[0];
    Tinv[0] = std::sqrt(r);
    T[0] = 1.0 / std::sqrt(r);
    for (int l = 1; l <= nrand; ++l) at(ratio, ld, 1, l) = r / G[static_cast<size_t>(l - 1) * gstride];
    return false;
  }
  if (n > kJointMaxOrder || nrand > kJointMaxMatrices) {
    runtime::stop_with_list("nscr too low or too many random effects");
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      at(T, ld, i, j) = 0.0;
      at(Tinv, ld, i, j) = 0.0;
    }
  }
  Block rcopy{}, scratch_v{};
  std::array<double, kJointLd> scratch_d{};
  for (int l = 1; l <= nrand; ++l) {
    // Decomposed and repaired on a copy that serves just for the message: G keeps its values, and
    // Y below is built from G as it was passed.
    Block gcopy{};
    const double* Gl = G + static_cast<size_t>(l - 1) * gstride;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) at(gcopy.data(), kJointLd, i, j) = at(Gl, ld, i, j);
    int nrot = 0, nneg = 0;
    jacobi_eigen(gcopy.data(), n, kJointLd, scratch_d.data(), scratch_v.data(), nrot);
    remove_negative_eigenvalues(gcopy.data(), n, kJointLd, scratch_d.data(), scratch_v.data(), nneg);
    if (nneg > 0) runtime::write_list(runtime::kStdoutUnit, "g(", l, ") not positive definite");
  }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) at(rcopy.data(), kJointLd, i, j) = at(R, ld, i, j);
  int nrot = 0, nneg = 0;
  // The eigenvalues and vectors of R are kept in pr for building Y here and T and Tinv in finish;
  // R itself is not changed.
  jacobi_eigen(rcopy.data(), n, kJointLd, pr.d.data(), pr.V.data(), nrot);
  // An eigenvalue of exactly 0 would put 1/sqrt(0) into T: repaired like a negative one.
  remove_negative_eigenvalues(rcopy.data(), n, kJointLd, pr.d.data(), pr.V.data(), nneg, true);
  if (nneg > 0) runtime::write_list(runtime::kStdoutUnit, "r not positive definite");

  const double* V = pr.V.data();
  for (int l = 1; l <= nrand; ++l) {
    const double* Gl = G + static_cast<size_t>(l - 1) * gstride;
    double* Yl = pr.Y.data() + static_cast<size_t>(l - 1) * kBlock;
    for (int j = 1; j <= n; ++j) {
      // One triangle is computed and stored twice, because joint_diagonalization compares mirrored
      // elements with == and would refuse a matrix whose halves round differently.
      for (int k = 1; k <= j; ++k) {
        double s = 0.0;
        for (int a = 1; a <= n; ++a)
          for (int b = 1; b <= n; ++b) s += at(V, kJointLd, a, k) * at(Gl, ld, a, b) * at(V, kJointLd, b, j);
        // Dividing by the roots of both eigenvalues scales R to the identity, so Y_l is G_l
        // measured in units of R.
        s /= std::sqrt(pr.d[k - 1]) * std::sqrt(pr.d[j - 1]);
        at(Yl, kJointLd, k, j) = s;
        at(Yl, kJointLd, j, k) = s;
      }
    }
  }
  for (int l = 1; l <= nrand; ++l) {
    double* Yl = pr.Y.data() + static_cast<size_t>(l - 1) * kBlock;
    int yrot = 0, yneg = 0;
    // Unlike the copies above, Y is repaired in place and goes on to the joint diagonalization.
    // jacobi_eigen spoils its upper triangle, and the repair call restores it even when no
    // eigenvalue is negative.
    jacobi_eigen(Yl, n, kJointLd, scratch_d.data(), scratch_v.data(), yrot);
    remove_negative_eigenvalues(Yl, n, kJointLd, scratch_d.data(), scratch_v.data(), yneg);
    if (yneg > 0) runtime::write_list(runtime::kStdoutUnit, "y(", l, ") not positive definite");
  }
  return true;
}

// Ratios from the diagonals of B'Y_lB, and T = B' D^(-1/2) V' with its inverse.
void finish(int ld, int n, int nrand, const Prepared& pr, const double* B, double* T, double* Tinv, double* ratio) {
  // Needs Y as joint_diagonalization left it, already B'YB. R has become the identity, so a
  // diagonal element is G relative to R and its inverse the ratio of R to G: 0.5 gives 2, as in
  // the closed form for order 1.
  for (int l = 1; l <= nrand; ++l) {
    const double* Yl = pr.Y.data() + static_cast<size_t>(l - 1) * kBlock;
    for (int i = 1; i <= n; ++i) at(ratio, ld, i, l) = 1.0 / at(Yl, kJointLd, i, i);
  }
  const double* V = pr.V.data();
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      double t = 0.0, ti = 0.0;
      for (int k = 1; k <= n; ++k) {
        // No matrix is inverted: B and V are orthogonal, so the inverse of B' D^(-1/2) V' is V
        // D^(1/2) B. That is why t divides by sd and ti multiplies by it.
        const double sd = std::sqrt(pr.d[k - 1]);
        t += at(B, kJointLd, k, i) * at(V, kJointLd, j, k) / sd;
        ti += at(V, kJointLd, i, k) * sd * at(B, kJointLd, k, j);
      }
      at(T, ld, i, j) = t;
      at(Tinv, ld, i, j) = ti;
    }
  }
}

}  // namespace

void multiple_diagonalization(int ld, int n, int nrand, const double* G, const double* R, double* T, double* Tinv,
                              double* ratio, double* weight, double* offdiag) {
  Prepared pr;
  // For order 1 everything is done at this point, and weight and offdiag are left as passed.
  if (!prepare("multiple_diagonalization", ld, n, nrand, G, R, T, Tinv, ratio, pr)) return;
  // Each joint_diagonalization overwrites Y, so every trial must start from this copy.
  const Blocks saved = pr.Y;
  const double npairs = static_cast<double>(n * (n - 1) / 2);
  std::array<double, kJointMaxMatrices> w{}, best_w{};
  std::array<double, 20> m{}, best_m{};
  // 100 is both the bar a first result must beat and, further down, the sign that no trial was
  // accepted.
  best_m.fill(100.0);
  double best_total = 100.0;
  Block B{};
  int status = 0, nsweep = 0;

  // Reads pr.Y as the last run left it, so it must be called before Y is restored for another
  // trial.
  auto measure = [&](std::array<double, 20>& out) {
    double total = 0.0;
    for (int l = 1; l <= nrand; ++l) {
      out[static_cast<size_t>(l - 1)] =
          offdiagonal_measure(pr.Y.data() + static_cast<size_t>(l - 1) * kBlock, n, npairs, 1e-20);
      total += out[static_cast<size_t>(l - 1)];
    }
    return total;
  };

  if (nrand == 1) {
    // One random effect has an exact answer: no search, one run with weight 1.
    w.fill(1.0);
    joint_diagonalization(pr.Y.data(), w.data(), B.data(), n, nrand, status, nsweep);
    const double total = measure(m);
    // Written as a negated comparison so that a NaN total stops the run too.
    if (status != 0 || !(total < 100.0)) {
      runtime::stop_with_list("multiple diagonalization was fault");
    }
    best_w = w;
    best_m = m;
  } else {
    // Weight x stays 1 while the others are raised one at a time; a changed weight remains for the
    // following trials, so this is a path and not a full grid. For three matrices and x = 1 the
    // weights run 1,1,1 then 1,2,1 then 1,2,2 then 1,3,2 and so on. That makes 6000 runs for nrand
    // = 3.
    for (int x = 1; x <= nrand; ++x) {
      w.fill(1.0);
      for (int z = 1; z <= 1000; ++z) {
        for (int a = 1; a <= nrand; ++a) {
          if (a == x) continue;
          w[static_cast<size_t>(a - 1)] = static_cast<double>(z);
          pr.Y = saved;
          joint_diagonalization(pr.Y.data(), w.data(), B.data(), n, nrand, status, nsweep);
          // A trial that failed or did not settle within the sweep limit takes no part in the
          // choice.
          if (status != 0) continue;
          const double total = measure(m);
          // The strict test keeps the earliest of equal totals and passes over a NaN.
          if (total < best_total) {
            best_total = total;
            best_w = w;
            best_m = m;
          }
        }
      }
    }
    if (best_total == 100.0) {
      runtime::stop_with_list("multiple diagonalization was fault");
    }
    // Y and B still belong to the last trial, not to the best one. The run is repeated with the
    // chosen weights, since finish needs the matching pair.
    pr.Y = saved;
    joint_diagonalization(pr.Y.data(), best_w.data(), B.data(), n, nrand, status, nsweep);
  }
  for (int l = 1; l <= nrand; ++l) {
    if (weight != nullptr) weight[l - 1] = best_w[static_cast<size_t>(l - 1)];
    if (offdiag != nullptr) offdiag[l - 1] = best_m[static_cast<size_t>(l - 1)];
  }
  finish(ld, n, nrand, pr, B.data(), T, Tinv, ratio);
}

void multiple_diagonalization_report(int ld, int n, int nrand, const double* G, const double* R, double* T,
                                     double* Tinv, double* ratio) {
  Prepared pr;
  if (!prepare("multiple_diagonalization_report", ld, n, nrand, G, R, T, Tinv, ratio, pr)) return;
  std::array<double, kJointMaxMatrices> w{};
  // No search here: all matrices have weight 1 and one run decides.
  w.fill(1.0);
  Block B{};
  int status = 0, nsweep = 0;
  joint_diagonalization(pr.Y.data(), w.data(), B.data(), n, nrand, status, nsweep);
  if (status != 0) {
    runtime::write_list(runtime::kStdoutUnit, "flag=", status, " in multiple diagonalization");
    // Status 4 means the sweep limit was reached; B and Y are still usable then, so the report
    // goes on. Other codes mean refused input, for which B was not computed.
    if (status != 4) runtime::fatal_stop();
  }
  const double npairs = static_cast<double>(n * (n - 1) / 2);
  std::vector<double> m(static_cast<size_t>(nrand));
  for (int l = 1; l <= nrand; ++l)
    m[static_cast<size_t>(l - 1)] = offdiagonal_measure(pr.Y.data() + static_cast<size_t>(l - 1) * kBlock, n,
                                                        npairs, static_cast<double>(1e-20f));
  runtime::write_list(runtime::kStdoutUnit, "relative off-diagonals in G after diagonalization:");
  runtime::write_fmt(runtime::kStdoutUnit, "(20G10.2)", m);
  finish(ld, n, nrand, pr, B.data(), T, Tinv, ratio);
}

unsigned long long joint_diagonalization_calls() { return g_joint_calls.load(); }

void joint_diagonalization(double* A, const double* w, double* B, int p, int k, int& status, int& nsweep) {
  g_joint_calls.fetch_add(1, std::memory_order_relaxed);
  // Refused input returns with A, B and nsweep unchanged: 1 for the number of matrices, 2 for the
  // order, 3 for a weight that is not positive, and -m when matrix m (from 1) is not symmetric.
  if (k < 1 || k > kJointMaxMatrices) {
    status = 1;
    return;
  }
  if (p < 2 || p > kJointMaxOrder) {
    status = 2;
    return;
  }
  for (int m = 0; m < k; ++m) {
    if (w[m] <= 0.0) {
      status = 3;
      return;
    }
  }
  for (int m = 1; m <= k; ++m) {
    const double* Am = A + static_cast<size_t>(m - 1) * kBlock;
    for (int c = 2; c <= p; ++c) {
      for (int r = 1; r < c; ++r) {
        // Equality is exact, with no tolerance. The negated form makes a NaN count as not
        // symmetric.
        if (!(at(Am, kJointLd, c, r) == at(Am, kJointLd, r, c))) {
          status = -m;
          return;
        }
      }
    }
  }
  status = 0;
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) at(B, kJointLd, i, j) = i == j ? 1.0 : 0.0;
  Blocks saved;
  // The sweeps overwrite A, and the possible second start below needs the input again.
  std::copy(A, A + static_cast<size_t>(k) * kBlock, saved.begin());
  joint_diagonalization_sweeps(A, w, B, p, k, status, nsweep);
  // A single sweep without error means B moved by less than kSettled. Such a point may be a
  // maximum or saddle of the criterion, so it is not accepted at once; any other outcome is final.
  if (status != 0 || nsweep > 1) return;

  // The identity was a stationary point: start again from a rotated basis.
  std::copy(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(k) * kBlock, A);
  // 0.8 and 0.6 are the cosine and sine of one angle (0.64 + 0.36 = 1), so B stays orthogonal up
  // to rounding. For p = 2 the identity becomes the rows 0.8, 0.6 and -0.6, 0.8. Neighbouring rows
  // are mixed in turn, which carries the rotation through all of them.
  const double co = static_cast<double>(0.8f), si = static_cast<double>(0.6f);
  for (int x = 1; x <= p; ++x) {
    for (int i = 1; i < p; ++i) {
      const double a = at(B, kJointLd, i, x), b = at(B, kJointLd, i + 1, x);
      at(B, kJointLd, i, x) = co * a + si * b;
      at(B, kJointLd, i + 1, x) = co * b - si * a;
    }
  }
  // The sweeps first apply the rotated B to A, which is why A had to be restored. This second
  // result stands, even after one sweep.
  joint_diagonalization_sweeps(A, w, B, p, k, status, nsweep);
}

namespace {

// x <- x + s (y - tau x), y <- y - s (x + tau y) over the n elements of two
// distinct vectors. With Mirror, x and y are columns j and l (1-based, j < l) of
// a symmetric 20 x 20 block A whose new values also go to rows j and l; elements
// j and l of both columns are then left undefined: the caller sets the (j, l)
// pair by its formulas.
template <bool Mirror>
[[gnu::always_inline]] inline void rotate_columns(double* x, double* y, int n, double s, double tau,
                                                  double* rj = nullptr, double* rl = nullptr) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, y + i, sizeof b);
    // With tau = s / (1 + cos) this equals x cos + y sin and y cos - x sin, written as a small
    // correction to the old value, which loses less to rounding. Both new values are formed before
    // either is stored.
    const Lanes nx = a + s * (b - tau * a), ny = b - s * (a + tau * b);
    std::memcpy(x + i, &nx, sizeof nx);
    std::memcpy(y + i, &ny, sizeof ny);
    if constexpr (Mirror) {
      // Element i of a column becomes element i of a row, and neighbours in a row lie kJointLd
      // apart.
      double* wj = rj + static_cast<size_t>(i) * kJointLd;
      double* wl = rl + static_cast<size_t>(i) * kJointLd;
      wj[0] = nx[0];
      wj[kJointLd] = nx[1];
      wj[2 * kJointLd] = nx[2];
      wj[3 * kJointLd] = nx[3];
      wl[0] = ny[0];
      wl[kJointLd] = ny[1];
      wl[2 * kJointLd] = ny[2];
      wl[3 * kJointLd] = ny[3];
    }
  }
  for (; i < n; ++i) {
    const double a = x[i], b = y[i];
    const double nx = a + s * (b - tau * a), ny = b - s * (a + tau * b);
    x[i] = nx;
    y[i] = ny;
    if constexpr (Mirror) {
      rj[static_cast<size_t>(i) * kJointLd] = nx;
      rl[static_cast<size_t>(i) * kJointLd] = ny;
    }
  }
}

bool is_identity(const double* B, int p) {
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i)
      if (at(B, kJointLd, i, j) != (i == j ? 1.0 : 0.0)) return false;
  return true;
}

// transform_block for the start B = I: every sum B'AB then has one term A(i,j)
// and zeros, which is A(i,j) + 0 (a zero of either sign becomes +0) while A is
// finite.
bool transform_by_identity(double* A, int p) {
  // All elements are tested before the first write, so a false result leaves A untouched for
  // transform_block. An infinite element times the zeros of B would give NaN in the full product,
  // which the shortcut could not reproduce.
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i)
      if (!std::isfinite(at(A, kJointLd, i, j))) return false;
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) at(A, kJointLd, i, j) += 0.0;
  return true;
}

[[gnu::always_inline]] inline void sweeps_body(double* A, const double* w, double* B, int p, int k, int& status,
                                               int& nsweep) {
  status = 0;
  nsweep = 0;
  // True for the first start of joint_diagonalization; the rotated restart takes the full product.
  const bool identity = is_identity(B, p);
  for (int m = 0; m < k; ++m) {
    double* Am = A + static_cast<size_t>(m) * kBlock;
    if (!(identity && transform_by_identity(Am, p))) transform_block(Am, B, p);
  }
  nsweep = 1;
  Block b_old{};
  for (;;) {
    std::copy(B, B + kBlock, b_old.begin());
    for (int j = 1; j < p; ++j) {
      for (int l = j + 1; l <= p; ++l) {
        double c = 0.0, bsum = 0.0;
        for (int m = 0; m < k; ++m) {
          const double* Am = A + static_cast<size_t>(m) * kBlock;
          // The sums run over all matrices before the angle is chosen, because one rotation has to
          // serve them all. A larger weight pulls the angle towards diagonalizing that matrix.
          const double u = (at(Am, kJointLd, l, l) - at(Am, kJointLd, j, j)) / 2.0;
          const double v = at(Am, kJointLd, j, l);
          c += w[m] * (u * u - v * v);
          bsum += w[m] * u * v;
        }
        const double theta = joint_angle(c, bsum);
        const double s = std::sin(theta), co = std::cos(theta);
        // The angle never exceeds pi/4 in size for finite input, so the cosine is at least about
        // 0.707 and neither this division nor the one for t comes near zero.
        const double tau = s / (1.0 + co);
        rotate_columns<false>(&at(B, kJointLd, 1, j), &at(B, kJointLd, 1, l), p, s, tau);
        const double t = s / co;
        const double co2 = co * co;
        for (int m = 0; m < k; ++m) {
          double* Am = A + static_cast<size_t>(m) * kBlock;
          // The three old values are saved because rotate_columns overwrites them, and the
          // formulas after it need them.
          const double ajj = at(Am, kJointLd, j, j), all = at(Am, kJointLd, l, l);
          const double ajl = at(Am, kJointLd, j, l);
          // Columns j and l rotate as whole contiguous columns (the same
          // operations per element as one element at a time) and are mirrored
          // into rows j and l; the four entries of the (j, l) pair then take
          // their own formulas. Elements j and l of the columns are the only
          // ones whose inputs the mirroring may overwrite first, and the
          // formulas replace exactly those.
          rotate_columns<true>(&at(Am, kJointLd, 1, j), &at(Am, kJointLd, 1, l), p, s, tau, &at(Am, kJointLd, j, 1),
                               &at(Am, kJointLd, l, 1));
          // For ajj = 1, all = 3, ajl = 2 in a single matrix, t is -0.618 and co2 0.724: the
          // diagonal becomes about -0.236 and 4.236, its sum still 4, and the (j,l) element about
          // 0.
          at(Am, kJointLd, j, j) = co2 * (ajj + 2.0 * t * ajl + t * t * all);
          at(Am, kJointLd, l, l) = co2 * (t * t * ajj - 2.0 * t * ajl + all);
          const double njl = co2 * ((1.0 - t * t) * ajl + t * (all - ajj));
          at(Am, kJointLd, j, l) = njl;
          at(Am, kJointLd, l, j) = njl;
        }
      }
    }
    // Rotations keep B orthogonal in exact arithmetic; this removes the rounding that builds up
    // over a sweep. It comes before the comparison, so the test sees the B that is returned.
    orthonormalise(B, p);
    double diff = 0.0;
    for (int c = 1; c <= p; ++c)
      for (int i = 1; i <= p; ++i)
        diff = std::max(diff, std::fabs(at(B, kJointLd, i, c) - at(b_old.data(), kJointLd, i, c)));
    if (diff < kSettled) return;
    // Tested after convergence, so a last allowed sweep that settles still returns status 0.
    if (nsweep >= kMaxSweeps) {
      status = 4;
      return;
    }
    ++nsweep;
  }
}

// Holds the same body compiled with AVX2 instructions, which a processor without them cannot run,
// so it may be called only after the processor check.
[[gnu::target("avx2")]] void sweeps_avx2(double* A, const double* w, double* B, int p, int k, int& status,
                                         int& nsweep) {
  sweeps_body(A, w, B, p, k, status, nsweep);
}

void sweeps_generic(double* A, const double* w, double* B, int p, int k, int& status, int& nsweep) {
  sweeps_body(A, w, B, p, k, status, nsweep);
}

}  // namespace

void joint_diagonalization_sweeps(double* A, const double* w, double* B, int p, int k, int& status, int& nsweep) {
  // The static makes the processor choice once, at the first call; C++ guards its initialisation
  // against concurrent callers.
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuNever, runtime::kCpuAvx2);
  if (family.usable(-1) == 1) sweeps_avx2(A, w, B, p, k, status, nsweep);
  else sweeps_generic(A, w, B, p, k, status, nsweep);
}

void jacobi_eigen(double* A, int n, int ld, double* d, double* V, int& nrot) {
  std::vector<double> b(static_cast<size_t>(std::max(n, 0))), z(static_cast<size_t>(std::max(n, 0)));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) at(V, ld, i, j) = i == j ? 1.0 : 0.0;
  // d holds the running eigenvalues, b their values at the start of the sweep and z the changes
  // made during it. Adding z to b once a sweep keeps the rounding of many small updates out of d.
  for (int i = 1; i <= n; ++i) {
    d[i - 1] = at(A, ld, i, i);
    b[static_cast<size_t>(i - 1)] = d[i - 1];
    z[static_cast<size_t>(i - 1)] = 0.0;
  }
  nrot = 0;
  auto rotate = [](double& x, double& y, double s, double tau) {
    const double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  for (int sweep = 1; sweep <= 50; ++sweep) {
    double sm = 0.0;
    for (int p = 1; p < n; ++p)
      for (int q = p + 1; q <= n; ++q) sm += std::fabs(at(A, ld, p, q));
    // The exact test can succeed because rotated elements are set to 0 and negligible ones are
    // cleared below.
    if (sm == 0.0) return;
    // The first three sweeps leave small elements for later: with n = 3 and sm = 9 those up to 0.2
    // are skipped. After that the threshold is 0.
    const double tresh = sweep < 4 ? static_cast<double>(0.2f) * sm / static_cast<double>(n * n) : 0.0;
    for (int p = 1; p < n; ++p) {
      for (int q = p + 1; q <= n; ++q) {
        const double g = 100.0 * std::fabs(at(A, ld, p, q));
        const double dp = std::fabs(d[p - 1]), dq = std::fabs(d[q - 1]);
        // From the fifth sweep on, an element is cleared without a rotation when even 100 times
        // its size does not change either diagonal value in double precision, such as 1e-19 beside
        // values of 1.
        if (sweep > 4 && dp + g == dp && dq + g == dq) {
          at(A, ld, p, q) = 0.0;
        } else if (std::fabs(at(A, ld, p, q)) > tresh) {
          double h = d[q - 1] - d[p - 1];
          double t;
          // When the element is negligible beside h, the tangent is taken as their quotient, which
          // avoids squaring a huge theta.
          if (std::fabs(h) + g == std::fabs(h)) {
            t = at(A, ld, p, q) / h;
          } else {
            const double theta = 0.5 * h / at(A, ld, p, q);
            // The smaller root of t*t + 2 theta t - 1 = 0, so the rotation stays within 45
            // degrees. For diagonal 2, 2 and element 1: theta = 0, t = 1, and the eigenvalues
            // become 1 and 3.
            t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
            if (theta < 0.0) t = -t;
          }
          const double c = 1.0 / std::sqrt(1.0 + t * t);
          const double s = t * c;
          const double tau = s / (1.0 + c);
          h = t * at(A, ld, p, q);
          z[static_cast<size_t>(p - 1)] -= h;
          z[static_cast<size_t>(q - 1)] += h;
          d[p - 1] -= h;
          d[q - 1] += h;
          at(A, ld, p, q) = 0.0;
          // The three loops follow rows and columns p and q through the upper triangle alone. The
          // lower triangle and the diagonal of A keep the input, which remove_negative_eigenvalues
          // relies on to rebuild the matrix.
          for (int i = 1; i < p; ++i) rotate(at(A, ld, i, p), at(A, ld, i, q), s, tau);
          for (int i = p + 1; i < q; ++i) rotate(at(A, ld, p, i), at(A, ld, i, q), s, tau);
          for (int i = q + 1; i <= n; ++i) rotate(at(A, ld, p, i), at(A, ld, q, i), s, tau);
          for (int i = 1; i <= n; ++i) rotate(at(V, ld, i, p), at(V, ld, i, q), s, tau);
          ++nrot;
        }
      }
    }
    for (int i = 1; i <= n; ++i) {
      b[static_cast<size_t>(i - 1)] += z[static_cast<size_t>(i - 1)];
      d[i - 1] = b[static_cast<size_t>(i - 1)];
      z[static_cast<size_t>(i - 1)] = 0.0;
    }
  }
  // The caller gets no error code here: d and V hold the state after the last sweep.
  runtime::write_list(runtime::kStdoutUnit, "50 iterations should never happen");
}

void remove_negative_eigenvalues(double* A, int n, int ld, double* d, const double* V, int& nneg,
                                 bool repair_zero) {
  nneg = 0;
  if (n < 1) return;
  // Must run first: jacobi_eigen has spoiled the upper triangle, and the lower one still holds the
  // original matrix. It is done even if nothing needs repair.
  copy_lower_to_upper(A, n, ld);
  for (int i = 1; i <= n; ++i) {
    const double di = d[i - 1];
    if (!(di < 0.0 || (repair_zero && di == 0.0))) continue;
    // The upper triangle is updated and mirrored: d V(r) V(c) and d V(c) V(r) can
    // round apart, and the joint diagonalization takes only exactly symmetric input.
    for (int c = 1; c <= n; ++c) {
      for (int r = 1; r <= c; ++r) {
        // Taking away d v v' sets this eigenvalue to 0 in the matrix: with d = -0.5 and v = (1,0),
        // A(1,1) grows by 0.5.
        at(A, ld, r, c) -= di * at(V, ld, r, i) * at(V, ld, c, i);
        at(A, ld, c, r) = at(A, ld, r, c);
      }
    }
    // The list gets a small positive value, not the 0 now in the matrix, so that 1/sqrt(d) stays
    // finite, about 100000.
    d[i - 1] = kRepairedEigenvalue;
    ++nneg;
  }
}

void print_matrix_rows_fmt(const double* A, int ld, int n, int unit, std::string_view fmt) {
  std::vector<double> row(static_cast<size_t>(std::max(n, 0)));
  for (int i = 1; i <= n; ++i) {
    // A row is not contiguous in column-major storage, so it is gathered before writing.
    for (int j = 1; j <= n; ++j) row[static_cast<size_t>(j - 1)] = at(A, ld, i, j);
    runtime::write_formatted_text(unit, fmt, runtime::out_items(row));
  }
  runtime::write_list(unit);
}

void copy_lower_to_upper(double* A, int n, int ld) {
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) at(A, ld, i, j) = at(A, ld, j, i);
}

void eigen_rotation_2x2(const double* A2, double* Q2) {
  const double a11 = A2[0], a22 = A2[3], a12 = A2[2];
  const double half = (a11 - a22) / 2.0;
  // r is the larger eigenvalue less a11, so (a12, r) is an eigenvector for it. For a11 = a22 = 2
  // and a12 = 1: r = 3 - 2 = 1, and after scaling both parts are 0.707.
  const double r = std::sqrt(half * half + a12 * a12) + (a11 + a22) / 2.0 - a11;
  const double len = std::sqrt(r * r + a12 * a12);
  // Both parts vanish when a12 is 0 and a11 is already the larger diagonal element. The identity
  // is returned then, which also avoids dividing by 0.
  if (len < 1e-10) {
    Q2[0] = 1.0;
    Q2[1] = 0.0;
    Q2[2] = -0.0;
    Q2[3] = 1.0;
    return;
  }
  // Q2 is column-major: the first column belongs to the larger eigenvalue, the second is
  // perpendicular to it. With a12 = 0 and a22 the larger, this exchanges the two axes.
  Q2[0] = a12 / len;
  Q2[3] = a12 / len;
  Q2[1] = r / len;
  Q2[2] = -r / len;
}

void congruence_transform(double* S, const double* P, int n, int m) {
  // S P is completed first, since S receives the result. P is n x m, so S shrinks to order m in
  // its upper left corner and elements beyond that keep old values.
  Block sp{};
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += at(S, kJointLd, i, k) * at(P, kJointLd, k, j);
      at(sp.data(), kJointLd, i, j) = s;
    }
  }
  for (int j = 1; j <= m; ++j) {
    // Just the lower triangle is computed; the copy at the end makes S exactly symmetric.
    for (int i = j; i <= m; ++i) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += at(P, kJointLd, k, i) * at(sp.data(), kJointLd, k, j);
      at(S, kJointLd, i, j) = s;
    }
  }
  copy_lower_to_upper(S, m, kJointLd);
}

void joint_rotation_2x2(const double* blocks, double* Q2, const double* w, int k) {
  // blocks is a 5 x 2 x 2 array: element (m,r,c) at (m-1) + 5*(r-1) + 10*(c-1).
  auto el = [&](int m, int r, int c) { return blocks[(m - 1) + 5 * (r - 1) + 10 * (c - 1)]; };
  double c = 0.0, b = 0.0;
  for (int m = 1; m <= k; ++m) {
    // The same sums as in the sweeps, for one pair taken out of k matrices. The leading dimension
    // of 5 limits k to 5.
    const double u = (el(m, 2, 2) - el(m, 1, 1)) / 2.0;
    const double v = el(m, 1, 2);
    c += w[m - 1] * (u * u - v * v);
    b += w[m - 1] * u * v;
  }
  const double theta = joint_angle(c, b);
  // Column-major with first column (cos, sin), so Q2' M Q2 applies the same rotation as the sweeps
  // do to columns j and l.
  Q2[0] = std::cos(theta);
  Q2[3] = std::cos(theta);
  Q2[1] = std::sin(theta);
  Q2[2] = -std::sin(theta);
}

void gram_schmidt_qr(double* A, double* Q, double* R, int n, int ld) {
  for (int j = 1; j <= n; ++j) {
    double norm = 0.0;
    // Column j has already lost its parts along the earlier Q columns. A column (3,4) gives R(1,1)
    // = 5 and Q = (0.6, 0.8); a column that is zero by now would be divided by 0, so the columns
    // must be independent.
    for (int i = 1; i <= n; ++i) norm += at(A, ld, i, j) * at(A, ld, i, j);
    at(R, ld, j, j) = std::sqrt(norm);
    for (int i = 1; i <= n; ++i) at(Q, ld, i, j) = at(A, ld, i, j) / at(R, ld, j, j);
    // Later columns are corrected at once, so each projection uses the already reduced column.
    // This overwrites A, and the part of R below the diagonal is not written.
    for (int c = j + 1; c <= n; ++c) {
      double proj = 0.0;
      for (int i = 1; i <= n; ++i) proj += at(Q, ld, i, j) * at(A, ld, i, c);
      at(R, ld, j, c) = proj;
      for (int i = 1; i <= n; ++i) at(A, ld, i, c) -= proj * at(Q, ld, i, j);
    }
  }
}

}  // namespace orvex::model
