// Our declarations of the BLAS routines that only the solver's documented
// kernel choices name: each called once on a tiny case against a plain loop
// (small integers keep every result exact).
#include <gtest/gtest.h>

#include <vector>

#include "runtime/blas_lapack.h"

namespace {

TEST(BlasDeclarations, AxpyAndRankOneUpdate) {
  // y = a x + y over every second element of x.
  const BlasInt n = 3, incx = 2, incy = 1;
  const double a = -2.0;
  const std::vector<double> x = {1, 100, 2, 100, 3};
  std::vector<double> y = {10, 20, 30};
  daxpy_(&n, &a, x.data(), &incx, y.data(), &incy);
  EXPECT_EQ(y, (std::vector<double>{8, 16, 24}));

  // A (3 x 2 in a leading dimension of 4) += alpha x y'.
  const BlasInt m = 3, cols = 2, lda = 4, one = 1;
  const double alpha = 0.5;
  const std::vector<double> u = {2, 4, 6}, v = {1, -3};
  std::vector<double> A = {1, 2, 3, -9, 4, 5, 6, -9};
  std::vector<double> want = A;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) want[static_cast<size_t>(j * 4 + i)] += alpha * u[i] * v[j];
  dger_(&m, &cols, &alpha, u.data(), &one, v.data(), &one, A.data(), &lda);
  EXPECT_EQ(A, want);
  EXPECT_EQ(A[3], -9.0);  // the padding row is left alone
}

}  // namespace
