// Multivariate normal vectors. The variates are always drawn before any
// factorization, so that a stop on a bad matrix leaves the generator where a
// successful call would.
#include "stats/multivariate_normal.h"

#include <cmath>
#include <string_view>

#include "dense/cholesky.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "stats/random_variates.h"

namespace orvex::stats {

namespace rt = orvex::runtime;

namespace {

// Draws multivariate normal vectors along two separate paths. In single precision, SETGMN factors
// the covariance and packs order, mean and factor into one flat array, which
// random_mvn_from_parameters later unpacks, so the factoring comes before the draws. In double
// precision, sample_multivariate_normal takes its draws first, then factors, and keeps its scratch
// arrays in g_workspace between calls. Both paths take normals from random_std_normal, so the
// order of calls determines the vectors produced. Wrong sizes end in a program stop, not an error
// return.
constexpr std::string_view kNonpositiveP = "P nonpositive in SETGMN";
constexpr std::string_view kNotPositiveDefinite = " COVM not positive definite in SETGMN";

[[noreturn]] void stop_short(std::string_view routine, std::string_view what, int64_t have, int64_t need) {
  rt::stop_with_list("ERROR: ", routine, ": ", what, " has", have, " elements; needs", need);
}

void require_length(std::string_view routine, std::string_view what, size_t have, int64_t need) {
  if (static_cast<int64_t>(have) < need) stop_short(routine, what, static_cast<int64_t>(have), need);
}

// One slot for P, P for the mean and P(P + 1)/2 for the triangle: P = 3 needs 1 + 3 + 6 = 10.
int64_t parameter_length(int64_t p) { return p * (p + 3) / 2 + 1; }

MvnWorkspace g_workspace;

}  // namespace

// Works column by column: the entries above the diagonal are solved from the columns already
// finished, then the pivot is what remains of the diagonal. For the matrix 4, 2; 2, 5 it gives R =
// 2, 1; 0, 2. The strict lower triangle is neither read nor written. On failure the earlier
// columns, and the entries above the failing pivot, have already been overwritten.
void cholesky_upper_r4(float* a, int32_t lda, int32_t n, int32_t& info) {
  const auto at = [a, lda](int64_t i, int64_t j) -> float& { return a[i + j * static_cast<int64_t>(lda)]; };
  for (int64_t j = 0; j < n; ++j) {
    float s = 0.0f;
    for (int64_t k = 0; k < j; ++k) {
      float dot = 0.0f;
      for (int64_t i = 0; i < k; ++i) dot = dot + at(i, k) * at(i, j);
      // at(k, k) is nonzero here because column k passed the pivot test earlier.
      const float t = (at(k, j) - dot) / at(k, k);
      at(k, j) = t;
      s = s + t * t;
    }
    s = at(j, j) - s;
    if (s <= 0.0f) {
      info = static_cast<int32_t>(j + 1);
      return;
    }
    at(j, j) = sqrtf(s);
  }
  info = 0;
}

void SETGMN(std::span<const float> meanv, std::span<float> covm, int32_t p, std::span<float> parm) {
  if (p <= 0) {
    rt::write_list(rt::kStdoutUnit, kNonpositiveP);
    rt::write_list(rt::kStdoutUnit, "Value of P: ", p);
    rt::fatal_stop(kNonpositiveP);
  }
  const int64_t n = p;
  require_length("SETGMN", "the mean vector", meanv.size(), n);
  require_length("SETGMN", "the covariance matrix", covm.size(), n * n);
  require_length("SETGMN", "the parameter array", parm.size(), parameter_length(n));
  // The order travels as a float and is recovered by truncation, which is exact up to 2^24.
  parm[0] = static_cast<float>(p);
  for (int64_t i = 0; i < n; ++i) parm[static_cast<size_t>(i + 1)] = meanv[static_cast<size_t>(i)];
  int32_t info = 0;
  cholesky_upper_r4(covm.data(), p, p, info);
  if (info != 0) {
    rt::write_list(rt::kStdoutUnit, kNotPositiveDefinite);
    rt::fatal_stop(kNotPositiveDefinite);
  }
  // Rows of R follow the mean without gaps. For P = 3, parm[4..6] hold row 1, parm[7..8] row 2 and
  // parm[9] row 3; random_mvn_from_parameters relies on this layout.
  size_t at = static_cast<size_t>(n + 1);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) parm[at++] = covm[static_cast<size_t>(i + j * n)];
}

void random_mvn_from_parameters(std::span<const float> parm, std::span<float> x, std::span<float> work) {
  if (parm.empty()) stop_short("random_mvn_from_parameters", "the parameter array", 0, 1);
  const int64_t p = static_cast<int64_t>(parm[0]);  // truncation toward zero
  // Returns before the length checks, leaving x and work untouched.
  if (p < 1) return;
  require_length("random_mvn_from_parameters", "the parameter array", parm.size(), parameter_length(p));
  require_length("random_mvn_from_parameters", "the result vector", x.size(), p);
  require_length("random_mvn_from_parameters", "the work vector", work.size(), p);
  for (int64_t i = 0; i < p; ++i) work[static_cast<size_t>(i)] = random_std_normal();
  // Forms x = mean + R'z, whose covariance is R'R; component i uses column i of R down to the
  // diagonal.
  for (int64_t i = 1; i <= p; ++i) {
    float sum = 0.0f;
    for (int64_t j = 1; j <= i; ++j) {
      // R(j, i) of the rows of the upper triangle.
      const int64_t at = i + (j - 1) * p - j * (j - 1) / 2 + p + 1;
      // at is a 1-based position. For p = 3, i = 3, j = 2 it is 3 + 3 - 1 + 3 + 1 = 9, so parm[8],
      // which is R(2, 3).
      sum = sum + parm[static_cast<size_t>(at - 1)] * work[static_cast<size_t>(j - 1)];
    }
    x[static_cast<size_t>(i - 1)] = sum + parm[static_cast<size_t>(i)];
  }
}

void random_multivariate_normal_lib(std::span<const float> meanv, std::span<float> covm, int32_t p,
                                    std::span<float> x) {
  // A negative p is raised to 0 so that the arrays can be sized; SETGMN still receives the
  // original p and stops on it.
  const int64_t n = std::max<int64_t>(p, 0);
  std::vector<float> work(static_cast<size_t>(n));
  std::vector<float> parm(static_cast<size_t>(parameter_length(n)), 0.0f);
  SETGMN(meanv, covm, p, parm);
  random_mvn_from_parameters(parm, x, work);
}

MvnWorkspace& multivariate_normal_state() { return g_workspace; }

// Sets the capacity back to 0, so the next nonempty sample allocates again. The random number
// generator is not affected.
void reset_multivariate_normal_state() { g_workspace = MvnWorkspace{}; }

std::vector<double> sample_multivariate_normal(dense::VectorRef<const double> mean,
                                               dense::MatrixRef<const double> v) {
  const int64_t n = mean.size;
  if (v.rows < n || v.cols < n) {
    rt::stop_with_list("ERROR: sample_multivariate_normal: the covariance matrix is smaller than the mean vector:",
                       v.rows, v.cols, n);
  }
  std::vector<double> result(static_cast<size_t>(n));
  // An empty mean consumes no random numbers.
  if (n == 0) return result;
  MvnWorkspace& ws = g_workspace;
  // Capacity counts the order, not the elements. A smaller n reuses the store but packs its factor
  // with leading dimension n, so old contents have no meaning to a later call.
  if (n > ws.capacity) {
    ws.factor.assign(static_cast<size_t>(n * n), 0.0);
    ws.draws.assign(static_cast<size_t>(n), 0.0);
    ws.capacity = static_cast<int32_t>(n);
  }
  double* z = ws.draws.data();
  // Drawn before the factorization, so the generator advances by n whatever the factorization does
  // with v.
  for (int64_t j = 0; j < n; ++j) z[j] = static_cast<double>(random_std_normal());
  const dense::Matrix<double> l = dense::cholesky_factor_r8(v);
  // The leading n x n block of the factor, column by column, leading dimension n.
  double* f = ws.factor.data();
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) f[i + j * n] = l(i, j);
  // Column by column: each sum still runs over j in increasing order, and the
  // terms above the diagonal are zero.
  std::vector<double> sum(static_cast<size_t>(n), 0.0);
  // Starting each inner loop at i = j skips the zeros above the diagonal.
  for (int64_t j = 0; j < n; ++j) {
    const double zj = z[j];
    const double* col = f + j * n;
    for (int64_t i = j; i < n; ++i) sum[static_cast<size_t>(i)] += col[i] * zj;
  }
  for (int64_t i = 0; i < n; ++i) result[static_cast<size_t>(i)] = mean[i] + sum[static_cast<size_t>(i)];
  return result;
}

}  // namespace orvex::stats
