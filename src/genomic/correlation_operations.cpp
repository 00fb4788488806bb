// Both operations keep their arguments and return new contiguous results.
#include "genomic/correlation_operations.h"

#include <cmath>

#include "runtime/blas_lapack.h"
#include "runtime/units.h"

namespace orvex::genomic {

runtime::Matrix<double> covariance_to_correlation(runtime::MatrixRef<const double> A) {
  const int64_t n = A.rows;
  if (n < 1) return {};
  if (A.cols < n) runtime::stop_with_list("covariance_to_correlation: fewer columns than rows", A.rows, A.cols);
  runtime::Matrix<double> R(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      const double product = A(i, i) * A(j, j);
      R(i, j) = A(i, j) / std::sqrt(product);
    }
  return R;
}

std::vector<double> vector_times_matrix(runtime::VectorRef<const double> x, runtime::MatrixRef<const double> B) {
  if (B.rows != x.size)
    runtime::stop_with_list("vector_times_matrix: rows of the matrix differ from the length of the vector", B.rows,
                            x.size);
  if (x.size > INT32_MAX || B.cols > INT32_MAX)
    runtime::stop_with_list("vector_times_matrix: dimension too large", x.size, B.cols);
  const BlasInt k = static_cast<BlasInt>(x.size);
  const BlasInt n = static_cast<BlasInt>(B.cols);
  const BlasInt m = 1;
  std::vector<double> y(static_cast<size_t>(n));
  // The BLAS product needs unit strides: other views are copied first.
  std::vector<double> xw;
  const double* xp = x.data;
  if (x.stride != 1) {
    xw.resize(static_cast<size_t>(k));
    for (int64_t i = 0; i < k; ++i) xw[static_cast<size_t>(i)] = x[i];
    xp = xw.data();
  }
  std::vector<double> bw;
  const double* bp = B.data;
  if (B.row_stride != 1 || B.col_stride != B.rows) {
    bw.resize(static_cast<size_t>(k) * static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < k; ++i) bw[static_cast<size_t>(i + j * k)] = B(i, j);
    bp = bw.data();
  }
  if (k < 1) {
    // The leading dimension of B is k: the BLAS argument check refuses 0 even
    // where a library would return early, so the stop does not depend on it.
    const BlasInt position = 10;
    xerbla_("DGEMM ", &position, 6);
  }
  const double one = 1.0, zero = 0.0;
  double dummy = 0.0;
  dgemm_("n", "n", &m, &n, &k, &one, xp, &m, bp == nullptr ? &dummy : bp, &k, &zero, y.empty() ? &dummy : y.data(),
         &m, 1, 1);
  return y;
}

}  // namespace orvex::genomic
