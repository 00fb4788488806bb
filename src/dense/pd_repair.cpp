// Positive-definite repair and eigenvalue shrinking: decompose, adjust the
// eigenvalues, rebuild V diag(e) V'.
#include "dense/pd_repair.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <vector>

#include "dense/lapack_drivers.h"
#include "dense/matrix_print.h"
#include "dense/symm_storage.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

using orvex::runtime::kStdoutUnit;
// Changes the eigenvalues of a symmetric matrix and rebuilds the matrix from them. Both entry
// points copy the block to be treated, decompose it with eigen_syev_r8, adjust the eigenvalues and
// write V diag(e) V' back through rebuild. The repair raises eigenvalues that are too small and
// leaves A untouched when nothing has to change or no repair is possible; the shrinking pulls all
// eigenvalues towards their mean and rewrites A on each call.
constexpr double kShrinkReplacement = static_cast<double>(0.01f);
// Widened from single precision, so the value is about 0.9900000095 and not 0.99; a double literal
// would change the results slightly.
constexpr double kShrinkKeep = static_cast<double>(0.99f);
constexpr double kShrinkPull = static_cast<double>(0.01f);

// V diag(e) V' into an m x m matrix; the lower triangle is computed and mirrored
// so that the result is exactly symmetric.
Matrix<double> rebuild(const Matrix<double>& v, const std::vector<double>& e) {
  const int64_t m = v.rows();
  Matrix<double> p(m, m), out(m, m);
  // Returns early for order 0, as BLAS does not accept a leading dimension of 0.
  if (m == 0) return out;
  // Multiplying column k of V by e[k] gives V diag(e), so a single product with V' completes the
  // matrix.
  for (int64_t k = 0; k < m; ++k)
    for (int64_t i = 0; i < m; ++i) p(i, k) = v(i, k) * e[static_cast<size_t>(k)];
  if (m > INT_MAX) stop_bad_argument("rebuild", "the matrix is too large for BLAS");
  const BlasInt bm = static_cast<BlasInt>(m);
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "T", &bm, &bm, &bm, &one, p.data(), &bm, v.data(), &bm, &zero, out.data(), &bm, 1, 1);
  for (int64_t j = 1; j < m; ++j)
    for (int64_t i = 0; i < j; ++i) out(i, j) = out(j, i);
  return out;
}

void show(std::string_view heading, const std::vector<double>& e) {
  runtime::write_list(kStdoutUnit, heading);
  print_eigenvalues(VectorRef<const double>(e));
}

}  // namespace

int fix_positive_definite(MatrixRef<double> a, std::optional<std::string_view> message,
                          std::optional<double> threshold, bool* was_fixed, bool show_eigenvalues) {
  // Set before the first return, so the caller's flag is defined on each path.
  if (was_fixed) *was_fixed = false;
  if (a.cols < a.rows) stop_bad_argument("fix_positive_definite", "the matrix has fewer columns than rows");
  const int64_t n = a.rows;

  // Rows and columns that are entirely zero stay out of the decomposition.
  std::vector<int64_t> live;
  for (int64_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (int64_t j = 0; j < n; ++j) s += a(i, j) * a(i, j);
    for (int64_t j = 0; j < n; ++j) s += a(j, i) * a(j, i);
    // Written as a negation so that a row holding a NaN stays in, and the decomposition then stops
    // on it.
    if (!(s == 0.0)) live.push_back(i);
  }
  const auto m = static_cast<int64_t>(live.size());
  // Compact copy of the live part: with row and column 1 of a 3 x 3 matrix zero, live = {0, 2} and
  // b is 2 x 2.
  Matrix<double> b(m, m);
  for (int64_t j = 0; j < m; ++j)
    for (int64_t i = 0; i < m; ++i) b(i, j) = a(live[static_cast<size_t>(i)], live[static_cast<size_t>(j)]);

  std::vector<double> e(static_cast<size_t>(m));
  Matrix<double> v(m, m);
  eigen_syev_r8(b.ref(), VectorRef<double>(e), v.ref());

  // A negative floor would leave negative eigenvalues in a "repaired" matrix.
  const double t = std::max(threshold.value_or(kDefaultRepairThreshold), 0.0);
  // Eigenvalues ascend, so the first is the smallest. For an all-zero matrix DBL_MAX takes its
  // place: no finite threshold exceeds it, and the return below comes before e.back() is read.
  const double lo = m == 0 ? DBL_MAX : e.front();
  // This first test compares the smallest eigenvalue with t itself; the loop further down compares
  // ratios to the largest one.
  if (!(t > lo)) {
    if (show_eigenvalues) show(kEigenvaluesText, e);
    return kRepairNotNeeded;
  }

  const double hi = e.back();
  // The floor is a fraction of the largest eigenvalue, so without a positive one there is nothing
  // to build it from.
  if (!(hi > 0.0)) {
    if (show_eigenvalues) show(kEigenvaluesText, e);
    runtime::write_list(kStdoutUnit, kCannotRepairText);
    return kRepairImpossible;
  }
  std::vector<double> repaired = e;
  bool changed = false;
  // With t = 0.01 and e = {-1, 2, 100} the floor is 1: -1 becomes 1, while 2 stays because 2 / 100
  // = 0.02.
  for (double& x : repaired)
    if (x / hi < t) {
      const double floor = hi * t;
      if (floor != x) changed = true;
      x = floor;
    }
  if (show_eigenvalues) show(kEigenvaluesText, e);
  // Passing the first test does not prove a change: t = 0.01 and e = {0.005, 0.2} give a ratio of
  // 0.025. Returning here spares A the rounding of a rebuild.
  if (!changed) return kRepairNotNeeded;

  if (was_fixed) *was_fixed = true;
  if (message) runtime::write_list(kStdoutUnit, *message);
  if (show_eigenvalues) show(kEigenvaluesAfterText, repaired);
  const Matrix<double> r = rebuild(v, repaired);
  // Results go back through the same index list, so the rows and columns left out stay zero.
  for (int64_t j = 0; j < m; ++j)
    for (int64_t i = 0; i < m; ++i) a(live[static_cast<size_t>(i)], live[static_cast<size_t>(j)]) = r(i, j);
  return kRepairDone;
}

void shrink_eigenvalues(MatrixRef<double> a, bool show_eigenvalues) {
  if (a.cols < a.rows) stop_bad_argument("shrink_eigenvalues", "the matrix has fewer columns than rows");
  const int64_t n = a.rows;
  // The decomposition reads the upper triangle, so whatever the lower one held is replaced by the
  // symmetric result.
  Matrix<double> src(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) src(i, j) = a(i, j);
  std::vector<double> e(static_cast<size_t>(n));
  Matrix<double> v(n, n);
  eigen_syev_r8(src.ref(), VectorRef<double>(e), v.ref());

  if (show_eigenvalues) runtime::write_fmt(kStdoutUnit, "(A13/(900G13.5))", kShrinkEigenvaluesText, e);
  // Negative eigenvalues pass this test too. With all of them set to the same value, the rebuilt
  // matrix is that value times the identity, up to rounding.
  if (std::all_of(e.begin(), e.end(), [](double x) { return x <= pivot_tolerance; })) {
    runtime::write_list(kStdoutUnit, kAllCloseToZeroText);
    std::fill(e.begin(), e.end(), kShrinkReplacement);
  }
  if (n > 0) {
    double sum = 0.0;
    for (double x : e) sum += x;
    // The sum is taken before the update, and the constant gives back what the scaling removes, so
    // the trace is kept up to rounding. For e = {1, 3}: c = 0.02 and the result is {1.01, 2.99}.
    const double c = sum * kShrinkPull / static_cast<double>(n);
    for (double& x : e) x = x * kShrinkKeep + c;
  }
  const Matrix<double> r = rebuild(v, e);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) a(i, j) = r(i, j);
  if (show_eigenvalues) runtime::write_fmt(kStdoutUnit, "(A13/(900G13.5))", kShrinkEigenvaluesText, e);
}

}  // namespace orvex::dense
