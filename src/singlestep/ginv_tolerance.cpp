// The tolerant generalized inverse: factor, inverse of the factor, product of
// its transpose with itself, mirror. A pivot of 0 or below is dropped even
// under a tolerance of 0 or below, so no column is ever divided by 0 or by
// the root of a negative number.
#include "singlestep/ginv_tolerance.h"

#include <cmath>
#include <vector>

#include "runtime/units.h"

namespace orvex::singlestep {

void cholesky_ginv_tol_r8(std::span<double> a, int32_t n, int32_t lda, double tol, int32_t& rank) {
  if (n < 1) {
    rank = n;
    return;
  }
  const int64_t ld = lda;
  if (lda < n || static_cast<int64_t>(a.size()) < ld * (n - 1) + n)
    runtime::stop_with_list(kGinvTolShortArray, n, lda, static_cast<int64_t>(a.size()));
  // Element (i, j), 1-based.
  const auto at = [&a, ld](int64_t i, int64_t j) -> double& {
    return a[static_cast<size_t>((j - 1) * ld + i - 1)];
  };

  // Lower factor, column by column; column j + 1 is reduced by columns 1..j.
  int32_t kept = n;
  for (int64_t j = 1; j <= n; ++j) {
    const double d = at(j, j);
    if (d < tol || !(d > 0.0)) {
      for (int64_t i = j; i <= n; ++i) at(i, j) = 0.0;
      --kept;
    } else {
      const double r = std::sqrt(d);
      at(j, j) = r;
      for (int64_t i = j + 1; i <= n; ++i) at(i, j) /= r;
    }
    if (j < n)
      for (int64_t k = 1; k <= j; ++k) {
        const double f = at(j + 1, k);
        for (int64_t i = j + 1; i <= n; ++i) at(i, j + 1) -= at(i, k) * f;
      }
  }
  rank = kept;

  // X = inverse of L in place, column by column by forward substitution.
  std::vector<double> work(static_cast<size_t>(ld) + 1, 0.0);
  for (int64_t j = 1; j <= n; ++j) {
    if (at(j, j) == 0.0) {
      for (int64_t i = j + 1; i <= n; ++i) at(i, j) = 0.0;
      continue;
    }
    at(j, j) = 1.0 / at(j, j);
    for (int64_t i = j + 1; i <= n; ++i) work[static_cast<size_t>(i)] = 0.0;
    for (int64_t k = j; k <= n - 1; ++k) {
      const double t = at(k, j);
      for (int64_t i = k + 1; i <= n; ++i) work[static_cast<size_t>(i)] -= at(i, k) * t;
      const double p = at(k + 1, k + 1);
      at(k + 1, j) = p == 0.0 ? 0.0 : work[static_cast<size_t>(k + 1)] / p;
    }
  }

  // X'X into the lower triangle: row i of column j reads rows i..n only.
  for (int64_t j = 1; j <= n; ++j)
    for (int64_t i = j; i <= n; ++i) {
      double s = 0.0;
      for (int64_t m = i; m <= n; ++m) s += at(m, j) * at(m, i);
      at(i, j) = s;
    }
  for (int64_t j = 1; j <= n; ++j)
    for (int64_t i = j + 1; i <= n; ++i) at(j, i) = at(i, j);
}

}  // namespace orvex::singlestep
