// Correlations and row-vector products against numpy (values computed with
// numpy 1.24 when the test was written), on strided views too.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/correlation_operations.h"

namespace orvex::genomic {
namespace {

TEST(CorrelationOperations, CovarianceToCorrelationMatchesNumpy) {
  const auto A = runtime::Matrix<double>::from_rows({{4.0, 1.2, -0.8}, {1.2, 9.0, 2.1}, {-0.8, 2.1, 2.5}});
  // numpy: A / sqrt(outer(diag(A), diag(A))), by columns.
  const double expected[9] = {1.0, 0.19999999999999998, -0.25298221281347033, 0.19999999999999998,
                              1.0, 0.4427188724235731,  -0.25298221281347033, 0.4427188724235731,
                              1.0};
  const runtime::Matrix<double> R = covariance_to_correlation(A);
  ASSERT_EQ(R.rows(), 3);
  ASSERT_EQ(R.cols(), 3);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(R.values()[static_cast<size_t>(k)], expected[k]) << k;
  // The same matrix seen through a transposed view (a row stride of 3) gives R'.
  const runtime::MatrixRef<const double> At(A.data(), 3, 3, 3, 1);
  const runtime::Matrix<double> Rt = covariance_to_correlation(At);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(Rt(i, j), R(j, i));
  // A zero diagonal element spoils its row and column only.
  auto Z = A;
  Z(1, 1) = 0.0;
  const runtime::Matrix<double> RZ = covariance_to_correlation(Z);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i == 1 || j == 1) EXPECT_FALSE(std::isfinite(RZ(i, j))) << i << j;
      else EXPECT_EQ(RZ(i, j), R(i, j));
    }
  EXPECT_EQ(covariance_to_correlation(runtime::Matrix<double>(0, 0)).rows(), 0);
}

TEST(CorrelationOperations, VectorTimesMatrixMatchesNumpy) {
  const auto B =
      runtime::Matrix<double>::from_rows({{1.0, 2.0, -0.5, 0.25}, {0.3, -0.7, 1.1, 4.0}, {2.5, 0.0, -1.5, 0.75}});
  const std::vector<double> x = {0.5, -1.25, 2.0};
  const std::vector<double> expected = {5.125, 1.875, -4.625, -3.375};  // numpy: x @ B
  EXPECT_EQ(vector_times_matrix(x, B), expected);
  // x every other element of a longer array, B' held by rows: both copied first.
  const std::vector<double> spread = {0.5, 9.0, -1.25, 9.0, 2.0};
  const auto Bt =
      runtime::Matrix<double>::from_rows({{1.0, 0.3, 2.5}, {2.0, -0.7, 0.0}, {-0.5, 1.1, -1.5}, {0.25, 4.0, 0.75}});
  const runtime::MatrixRef<const double> Bview(Bt.data(), 3, 4, 4, 1);
  EXPECT_EQ(vector_times_matrix(runtime::VectorRef<const double>(spread.data(), 3, 2), Bview), expected);
  // The identity gives x back; no columns give an empty y.
  const auto I = runtime::Matrix<double>::from_rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(vector_times_matrix(x, I), x);
  EXPECT_TRUE(vector_times_matrix(x, runtime::Matrix<double>(3, 0)).empty());
  // An empty x reaches the BLAS argument check, which stops the run.
  EXPECT_EQ(test::expect_stop([] { vector_times_matrix(std::vector<double>{}, runtime::Matrix<double>(0, 2)); }),
            " ** On entry to DGEMM parameter number 10 had an illegal value\n");
  EXPECT_EXIT(vector_times_matrix(std::vector<double>{}, runtime::Matrix<double>(0, 2)),
              ::testing::ExitedWithCode(1), "");
  EXPECT_NE(test::expect_stop([&] {
              vector_times_matrix(x, runtime::Matrix<double>(2, 2));
            }).find("vector_times_matrix:"),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
