// The tolerant generalized inverse: an SPD inverse checked by its residual,
// the dropped pivots of a singular and an indefinite matrix, a leading
// dimension above the order, and tolerances of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "singlestep/ginv_tolerance.h"

namespace orvex::singlestep {
namespace {

TEST(CholeskyGinvTol, PositiveDefiniteInverse) {
  // A = B'B + I for a fixed B: positive definite, order 6.
  const int32_t n = 6;
  std::vector<double> a(n * n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double s = i == j ? 1.0 : 0.0;
      for (int32_t k = 0; k < n; ++k) s += std::sin(1.0 + k + 2 * i) * std::sin(1.0 + k + 2 * j);
      a[i + j * n] = s;
    }
  std::vector<double> g = a;
  // Only the lower triangle is read.
  for (int32_t j = 1; j < n; ++j)
    for (int32_t i = 0; i < j; ++i) g[i + j * n] = 1e300;
  int32_t rank = -1;
  cholesky_ginv_tol_r8(g, n, n, 1e-10, rank);
  EXPECT_EQ(rank, n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      EXPECT_EQ(g[i + j * n], g[j + i * n]);
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += a[i + k * n] * g[k + j * n];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
    }
}

TEST(CholeskyGinvTol, DroppedPivots) {
  struct Case {
    const char* name;
    std::vector<double> a;  // 2 x 2, by columns
    double tol;
    std::vector<double> expected;
    int32_t rank;
  };
  const Case cases[] = {
      {"ones", {1, 1, 1, 1}, 1e-10, {1, 0, 0, 0}, 1},
      {"ones, tolerance 0", {1, 1, 1, 1}, 0.0, {1, 0, 0, 0}, 1},
      {"ones, negative tolerance", {1, 1, 1, 1}, -1.0, {1, 0, 0, 0}, 1},
      {"negative first pivot", {-1, 0.5, 0.5, 4}, 1e-10, {0, 0, 0, 0.25}, 1},
      {"negative first pivot, tolerance 0", {-1, 0.5, 0.5, 4}, 0.0, {0, 0, 0, 0.25}, 1},
      {"pivot under the tolerance", {4, 0, 0, 1e-3}, 1e-2, {0.25, 0, 0, 0}, 1},
      {"zero matrix", {0, 0, 0, 0}, 0.0, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a;
    int32_t rank = -1;
    cholesky_ginv_tol_r8(a, 2, 2, c.tol, rank);
    EXPECT_EQ(a, c.expected);
    EXPECT_EQ(rank, c.rank);
  }
}

TEST(CholeskyGinvTol, LeadingDimensionAndEmpty) {
  // [[4, 2], [2, 2]] in a 3 x 2 array: the third row stays as it was.
  std::vector<double> a = {4, 2, -7, 2, 2, -8};
  int32_t rank = -1;
  cholesky_ginv_tol_r8(a, 2, 3, 1e-10, rank);
  EXPECT_EQ(rank, 2);
  const std::vector<double> inverse = {0.5, -0.5, -7, -0.5, 1.0, -8};
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], inverse[k], 1e-15) << k;
  EXPECT_EQ(a[2], -7.0);
  EXPECT_EQ(a[5], -8.0);
  std::vector<double> none = {3.0};
  cholesky_ginv_tol_r8(none, 0, 1, 1e-10, rank);
  EXPECT_EQ(rank, 0);
  EXPECT_EQ(none[0], 3.0);
}

}  // namespace
}  // namespace orvex::singlestep
