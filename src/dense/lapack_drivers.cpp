// Dense inverses, solves and eigen-decompositions handed to LAPACK's general
// solve and symmetric eigen drivers, with every driver failure reported.
#include "dense/lapack_drivers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "dense/symm_storage.h"
#include "runtime/blas_lapack.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

// Also takes the status codes the wrappers raise themselves before any LAPACK call: -1 for a
// matrix of the wrong shape, -2 for a second argument of the wrong length. They follow LAPACK's
// convention that a negative INFO names the offending argument.
[[noreturn]] void stop_driver(std::string_view driver, int info) {
  runtime::write_list(runtime::kStdoutUnit, "Program terminated in LAPACK_90 subroutine ", driver);
  runtime::stop_with_list("Error indicator, INFO = ", info);
}

// Has to run before sizes are cast to BlasInt, since a larger count could be cut short by the
// cast.
void check_blas_size(std::string_view routine, int64_t n) {
  if (n > INT_MAX) stop_bad_argument(routine, "the matrix is too large for LAPACK");
}

// dgesv on the n x n column-major w and the n x nrhs right-hand side r.
void gesv(std::string_view routine, Matrix<double>& w, Matrix<double>& r) {
  const int64_t n = w.rows();
  if (w.cols() != n) stop_driver("LA_GESV", -1);
  if (r.rows() != n) stop_driver("LA_GESV", -2);
  check_blas_size(routine, std::max(n, r.cols()));
  // An empty system returns here with r unchanged.
  if (n == 0 || r.cols() == 0) return;
  const BlasInt bn = static_cast<BlasInt>(n), nrhs = static_cast<BlasInt>(r.cols());
  std::vector<BlasInt> ipiv(static_cast<size_t>(n));
  BlasInt info = 0;
  // dgesv overwrites w with its LU factors and r with the solution, so callers pass copies. The
  // order bn also serves as leading dimension of r, which the row check above makes valid.
  dgesv_(&bn, &nrhs, w.data(), &bn, ipiv.data(), r.data(), &bn, &info);
  // A positive INFO means an exactly zero pivot in U; no solution was computed, so r must not be
  // used.
  if (info != 0) stop_driver("LA_GESV", info);
}

// dsyev, job "V", upper triangle, on the n x n column-major w; e receives the eigenvalues.
void syev(std::string_view routine, Matrix<double>& w, std::vector<double>& e) {
  const int64_t n = w.rows();
  if (w.cols() != n) stop_driver("LA_SYEV", -1);
  if (static_cast<int64_t>(e.size()) != n) stop_driver("LA_SYEV", -2);
  check_blas_size(routine, n);
  // Only the upper triangle is tested because dsyev with "U" reads nothing else; a NaN strictly
  // below the diagonal has no effect.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i)
      if (!std::isfinite(w(i, j)))
        stop_bad_argument(routine, "the matrix holds a value that is not a finite number");
  if (n == 0) return;
  const BlasInt bn = static_cast<BlasInt>(n);
  BlasInt info = 0, lwork = -1;
  double query = 0.0;
  // With lwork = -1 dsyev only reports its preferred workspace size in query; the matrix is not
  // yet decomposed. The trailing 1, 1 are the hidden lengths of the two character arguments.
  dsyev_("V", "U", &bn, w.data(), &bn, e.data(), &query, &lwork, &info, 1, 1);
  if (info != 0) stop_driver("LA_SYEV", info);
  // Never goes below the documented minimum of 3n - 1, which is 299 for n = 100.
  lwork = std::max<BlasInt>(static_cast<BlasInt>(query), std::max<BlasInt>(1, 3 * bn - 1));
  std::vector<double> work(static_cast<size_t>(lwork));
  // On return the columns of w are the eigenvectors and e is in ascending order.
  dsyev_("V", "U", &bn, w.data(), &bn, e.data(), work.data(), &lwork, &info, 1, 1);
  if (info != 0) stop_driver("LA_SYEV", info);
}

// A real(8) copy of the view, of its own shape.
template <class T>
Matrix<double> widen(MatrixRef<const T> a) {
  Matrix<double> w(a.rows, a.cols);
  for (int64_t j = 0; j < a.cols; ++j)
    for (int64_t i = 0; i < a.rows; ++i) w(i, j) = static_cast<double>(a(i, j));
  return w;
}

// Solves in double precision whatever T is. Both inputs are copied, so the caller's a and b stay
// intact; a length of b other than a.rows stops in gesv with -2.
template <class T>
Matrix<double> solve_matrix(std::string_view routine, MatrixRef<const T> a, VectorRef<const T> b) {
  Matrix<double> w = widen<T>(a);
  Matrix<double> r(b.size, 1);
  for (int64_t i = 0; i < b.size; ++i) r(i, 0) = static_cast<double>(b[i]);
  gesv(routine, w, r);
  return r;
}

template <class T>
std::vector<T> gesv_solve_new(std::string_view routine, MatrixRef<const T> a, VectorRef<const T> b) {
  const Matrix<double> r = solve_matrix<T>(routine, a, b);
  std::vector<T> x(static_cast<size_t>(a.rows), T(0));
  for (int64_t i = 0; i < r.rows(); ++i) x[static_cast<size_t>(i)] = static_cast<T>(r(i, 0));
  return x;
}

// x may be longer than b, and its extra elements keep their values. The whole solution sits in r
// before x is first written, so x may share storage with b.
template <class T>
void solve_into(std::string_view routine, MatrixRef<const T> a, VectorRef<const T> b, VectorRef<T> x) {
  if (x.size < b.size) stop_bad_argument(routine, "the solution vector is shorter than the right-hand side");
  const Matrix<double> r = solve_matrix<T>(routine, a, b);
  for (int64_t i = 0; i < r.rows(); ++i) x[i] = static_cast<T>(r(i, 0));
}

Matrix<double> identity(int64_t n) {
  Matrix<double> b(n, n);
  // Writes the diagonal only and relies on a new Matrix starting at zero.
  for (int64_t i = 0; i < n; ++i) b(i, i) = 1.0;
  return b;
}

// Solves A X = I. A matrix with more columns than rows is accepted and its leading square block
// inverted: a 3 x 4 input gives the inverse of its first three columns.
template <class T>
Matrix<T> inverse_new(std::string_view routine, MatrixRef<const T> a) {
  if (a.cols < a.rows) stop_driver("LA_GESV", -1);
  const int64_t n = a.rows;
  Matrix<double> w(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) w(i, j) = static_cast<double>(a(i, j));
  Matrix<double> b = identity(n);
  gesv(routine, w, b);
  if constexpr (std::is_same_v<T, double>) {
    return b;
  } else {
    Matrix<T> out(n, n);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) out(i, j) = static_cast<T>(b(i, j));
    return out;
  }
}

// Unlike inverse_new, this needs a square matrix: a 3 x 4 input stops in gesv with -1, before a is
// changed.
template <class T>
void invert_inplace(std::string_view routine, MatrixRef<T> a) {
  Matrix<double> w = widen<T>(MatrixRef<const T>(a));
  Matrix<double> b = identity(a.rows);
  gesv(routine, w, b);
  for (int64_t j = 0; j < a.cols; ++j)
    for (int64_t i = 0; i < a.rows; ++i) a(i, j) = static_cast<T>(b(i, j));
}

// The work is done on a copy, so v may be the same storage as a. All shapes are checked before the
// decomposition, and w and v are written only after it succeeds.
template <class T>
void eigen(std::string_view routine, MatrixRef<const T> a, VectorRef<T> w, MatrixRef<T> v) {
  Matrix<double> m = widen<T>(a);
  if (m.cols() != m.rows()) stop_driver("LA_SYEV", -1);
  const int64_t n = m.rows();
  if (w.size != n) stop_driver("LA_SYEV", -2);
  if (v.rows != n || v.cols != n) stop_bad_argument(routine, "the eigenvector matrix is not n x n");
  std::vector<double> e(static_cast<size_t>(n));
  syev(routine, m, e);
  for (int64_t i = 0; i < n; ++i) w[i] = static_cast<T>(e[static_cast<size_t>(i)]);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) v(i, j) = static_cast<T>(m(i, j));
}

// Eigenvalues of the leading n x n block.
std::vector<double> eigenvalues(std::string_view routine, MatrixRef<const double> a) {
  // Extra columns are ignored here, whereas eigen insists on a square matrix.
  if (a.cols < a.rows) stop_driver("LA_SYEV", -1);
  const int64_t n = a.rows;
  Matrix<double> w(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) w(i, j) = a(i, j);
  std::vector<double> e(static_cast<size_t>(n));
  syev(routine, w, e);
  return e;
}

// Eigenvalues must be strictly above this to count, which leaves out negative ones of any size as
// well as zeros.
constexpr double kEigenFloor = 1e-50;

}  // namespace

std::vector<float> solve_gesv_r4(MatrixRef<const float> a, VectorRef<const float> b) {
  return gesv_solve_new<float>("solve_gesv_r4", a, b);
}
std::vector<double> solve_gesv_r8(MatrixRef<const double> a, VectorRef<const double> b) {
  return gesv_solve_new<double>("solve_gesv_r8", a, b);
}
void solve_gesv_into_r4(MatrixRef<const float> a, VectorRef<const float> b, VectorRef<float> x) {
  solve_into<float>("solve_gesv_into_r4", a, b, x);
}
void solve_gesv_into_r8(MatrixRef<const double> a, VectorRef<const double> b, VectorRef<double> x) {
  solve_into<double>("solve_gesv_into_r8", a, b, x);
}
Matrix<float> inverse_gesv_r4(MatrixRef<const float> a) { return inverse_new<float>("inverse_gesv_r4", a); }
Matrix<double> inverse_gesv_r8(MatrixRef<const double> a) { return inverse_new<double>("inverse_gesv_r8", a); }
void invert_gesv_inplace_r4(MatrixRef<float> a) { invert_inplace<float>("invert_gesv_inplace_r4", a); }
void invert_gesv_inplace_r8(MatrixRef<double> a) { invert_inplace<double>("invert_gesv_inplace_r8", a); }
void eigen_syev_r4(MatrixRef<const float> a, VectorRef<float> w, MatrixRef<float> v) {
  eigen<float>("eigen_syev_r4", a, w, v);
}
void eigen_syev_r8(MatrixRef<const double> a, VectorRef<double> w, MatrixRef<double> v) {
  eigen<double>("eigen_syev_r8", a, w, v);
}

// Product of the eigenvalues above the floor: -2, 0, 3 and 4 give 12. The flag separates a product
// that happens to be 1 from no eigenvalue kept, which returns 0, as does an empty matrix.
double determinant_syev_r8(MatrixRef<const double> a) {
  const std::vector<double> e = eigenvalues("determinant_syev_r8", a);
  bool any = false;
  double d = 1.0;
  for (double x : e)
    if (x > kEigenFloor) {
      d *= x;
      any = true;
    }
  return any ? d : 0.0;
}

// Sums logarithms over the same eigenvalues, so the result stays finite where the product would
// overflow; -2, 0, 3 and 4 give ln 12, about 2.485. With none kept it returns 0, the same value as
// for a product of 1.
double logdet_syev_r8(MatrixRef<const double> a) {
  const std::vector<double> e = eigenvalues("logdet_syev_r8", a);
  double s = 0.0;
  for (double x : e)
    if (x > kEigenFloor) s += std::log(x);
  return s;
}

}  // namespace orvex::dense
