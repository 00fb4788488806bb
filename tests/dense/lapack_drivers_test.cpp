// Solves, inverses and eigen-decompositions through the LAPACK drivers: the
// worked cases, failures reported and stopped, and single precision as the
// double-precision result rounded.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dense/lapack_drivers.h"
#include "dense_test_util.h"

namespace orvex::dense {
namespace {

using M = Matrix<double>;
using testing::convert;
using testing::expect_stop;
using testing::max_abs_diff;

// The solve, the inverse and the in-place inverse all stop with this same first line. The INFO
// line is appended to it and the whole output is compared, so the leading blank and the newline
// count.
const char* const kGesvFail = " Program terminated in LAPACK_90 subroutine LA_GESV\n";

// The determinant is 4*3 - 1*2 = 10, so the inverse is {{3, -1}, {-2, 4}} / 10. With b = (1, 2)
// the solution is 0.3 - 0.2 = 0.1 and -0.2 + 0.8 = 0.6.
TEST(LapackGesv, NonSymmetricWorkedCase) {
  const M a = M::from_rows({{4, 1}, {2, 3}});
  const M inv = M::from_rows({{0.3, -0.1}, {-0.2, 0.4}});
  EXPECT_LE(max_abs_diff(inverse_gesv_r8(a), inv), 1e-15);
  const std::vector<double> b{1, 2};
  const auto x = solve_gesv_r8(a, b);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 0.1, 1e-15);
  EXPECT_NEAR(x[1], 0.6, 1e-15);
  std::vector<double> xi{-1, -1, 7};
  solve_gesv_into_r8(a, b, xi);
  EXPECT_NEAR(xi[0], 0.1, 1e-15);
  EXPECT_NEAR(xi[1], 0.6, 1e-15);
  EXPECT_EQ(xi[2], 7);  // past the length of b: kept
  // Inverting twice must lead back to the start; the result carries two rounds of rounding, hence
  // the wider bound.
  M twice = a;
  invert_gesv_inplace_r8(twice);
  invert_gesv_inplace_r8(twice);
  EXPECT_LE(max_abs_diff(twice, a), 1e-14);
  // Single precision: the double result rounded element by element.
  const Matrix<float> af = convert<float>(a);
  // Widening float to double is exact, so both precisions start from the same matrix. The
  // comparisons below are exact too: an inverse worked out in float arithmetic could differ in the
  // last bit.
  const M widened = convert<double>(af);
  EXPECT_EQ(inverse_gesv_r4(af), convert<float>(inverse_gesv_r8(widened)));
  Matrix<float> inplace = af;
  invert_gesv_inplace_r4(inplace);
  EXPECT_EQ(inplace, convert<float>(inverse_gesv_r8(widened)));
  const std::vector<float> bf{1, 2};
  const auto xf = solve_gesv_r4(af, bf);
  const auto x8 = solve_gesv_r8(widened, std::vector<double>{1, 2});
  EXPECT_EQ(xf[0], static_cast<float>(x8[0]));
  EXPECT_EQ(xf[1], static_cast<float>(x8[1]));
}

// The fill is a fixed sine pattern, so each run checks the same matrix, for example a(0, 0) =
// sin(1) + 5. No inverse is known beforehand, so the product a * g is held against the identity.
TEST(LapackGesv, RandomAgainstResidual) {
  const int64_t n = 80;
  M a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) a(i, j) = std::sin(static_cast<double>(3 * i + 7 * j + 1)) + (i == j ? 5 : 0);
  const M g = inverse_gesv_r8(a);
  double worst = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += a(i, k) * g(k, j);
      worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LE(worst, 1e-12);
}

TEST(LapackGesv, EmptyMatrix) {
  EXPECT_EQ(inverse_gesv_r8(M(0, 0)).rows(), 0);
  EXPECT_TRUE(solve_gesv_r8(M(0, 0), std::vector<double>{}).empty());
}

// A positive INFO is the position of the zero pivot, a negative one the number of the refused
// argument. For {{1, 2}, {2, 4}} the rows are swapped, the multiplier is 0.5 and the second pivot
// is 2 - 0.5 * 4 = 0, hence 2. The matrix is argument 1 and the right-hand side argument 2.
TEST(LapackGesv, FailuresStopWithStatus) {
  struct Case {
    const char* name;
    std::function<void()> call;
    int info;
  } cases[] = {
      {"singular inverse",
       [] {
         (void)inverse_gesv_r8(M::from_rows({{1, 2}, {2, 4}}));
       },
       2},
      {"singular solve",
       [] {
         (void)solve_gesv_r8(M::from_rows({{1, 2}, {2, 4}}), std::vector<double>{1, 1});
       },
       2},
      {"singular r4 in place",
       [] {
         Matrix<float> a = Matrix<float>::from_rows({{1, 2}, {2, 4}});
         invert_gesv_inplace_r4(a);
       },
       2},
      {"rhs too long",
       [] {
         (void)solve_gesv_r8(M::from_rows({{1, 0}, {0, 1}}), std::vector<double>{1, 1, 1});
       },
       -2},
      {"not square",
       [] {
         (void)solve_gesv_r8(M(2, 3), std::vector<double>{1, 1});
       },
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = expect_stop(c.call);
    std::string expect = kGesvFail;
    // INFO is right-aligned: ten blanks before a two-character value such as -2, eleven before 2.
    // The padding holds for single digits only.
    expect += " Error indicator, INFO = " + std::string(c.info < 0 ? "          " : "           ") +
              std::to_string(c.info) + "\n";
    EXPECT_EQ(out, expect);
  }
}

TEST(LapackSyev, DiagonalAndDeterminants) {
  const M a = M::from_rows({{2, 0, 0}, {0, 0, 0}, {0, 0, 3}});
  std::vector<double> w(3);
  M v(3, 3);
  eigen_syev_r8(a, w, v);
  EXPECT_EQ(w, (std::vector<double>{0, 2, 3}));
  // Unit eigenvectors: columns e2, e1, e3 up to sign.
  EXPECT_EQ(std::fabs(v(1, 0)), 1.0);
  EXPECT_EQ(std::fabs(v(0, 1)), 1.0);
  EXPECT_EQ(std::fabs(v(2, 2)), 1.0);
  EXPECT_DOUBLE_EQ(determinant_syev_r8(a), 6.0);
  EXPECT_DOUBLE_EQ(logdet_syev_r8(a), std::log(2.0) + std::log(3.0));

  // Both functions use only eigenvalues strictly above 1e-50 and return 0 when none is left, also
  // for an empty matrix. So {{-2, 1}, {1, -3}}, whose true determinant is 5, gives 0, and
  // eigenvalues -1 and 2 give 2.
  struct Case {
    const char* name;
    M a;
    double det, logdet;
  } cases[] = {
      {"empty", M(0, 0), 0, 0},
      {"negative skipped", M::from_rows({{-1, 0}, {0, 2}}), 2, std::log(2.0)},
      {"zero", M(3, 3), 0, 0},
      {"negative definite", M::from_rows({{-2, 1}, {1, -3}}), 0, 0},
      {"floor skipped", M::from_rows({{1e-50, 0}, {0, 4}}), 4, std::log(4.0)},
      {"above floor kept", M::from_rows({{std::nextafter(1e-50, 1.0), 0}, {0, 4}}), 4 * std::nextafter(1e-50, 1.0),
       std::log(4.0) + std::log(std::nextafter(1e-50, 1.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(determinant_syev_r8(c.a), c.det);
    EXPECT_DOUBLE_EQ(logdet_syev_r8(c.a), c.logdet);
  }
}

TEST(LapackSyev, UpperTriangleDefinesTheMatrixAndReconstructs) {
  const int64_t n = 40;
  M a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) a(i, j) = a(j, i) = std::cos(static_cast<double>(i * n + j));
  // Only the part below the diagonal is spoilt. Had the routine read any of it, the eigenpairs
  // would not rebuild the clean matrix a further down.
  M garbage = a;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j + 1; i < n; ++i) garbage(i, j) = 1e3;
  std::vector<double> w(n);
  M v(n, n);
  eigen_syev_r8(garbage, w, v);
  for (int64_t k = 1; k < n; ++k) EXPECT_LE(w[static_cast<size_t>(k - 1)], w[static_cast<size_t>(k)]);
  double worst = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      // Element (i, j) of V diag(w) V', which also fails if the columns of v are not in the order
      // of w.
      for (int64_t k = 0; k < n; ++k) s += v(i, k) * w[static_cast<size_t>(k)] * v(j, k);
      worst = std::max(worst, std::fabs(s - a(i, j)));
    }
  EXPECT_LE(worst, 1e-12);
  // Single precision: the double result rounded.
  const Matrix<float> af = convert<float>(a);
  std::vector<float> wf(n);
  Matrix<float> vf(n, n);
  eigen_syev_r4(af, wf, vf);
  std::vector<double> w8(n);
  M v8(n, n);
  eigen_syev_r8(convert<double>(af), w8, v8);
  for (int64_t k = 0; k < n; ++k)
    EXPECT_EQ(wf[static_cast<size_t>(k)], static_cast<float>(w8[static_cast<size_t>(k)]));
  // Exact equality covers the signs of the eigenvectors as well, which the mathematics leaves
  // open.
  EXPECT_EQ(vf, convert<float>(v8));
}

TEST(LapackSyev, FailuresAreReported) {
  // A matrix holding NaN is refused rather than decomposed into garbage.
  M bad = M::from_rows({{1, std::nan("")}, {0, 1}});
  std::string out = expect_stop([&] { (void)determinant_syev_r8(bad); });
  EXPECT_NE(out.find("ERROR: determinant_syev_r8"), std::string::npos) << out;
  std::vector<double> w(2);
  M v(2, 2);
  out = expect_stop([&] { eigen_syev_r8(M(2, 3), w, v); });
  EXPECT_EQ(out, " Program terminated in LAPACK_90 subroutine LA_SYEV\n Error indicator, INFO =           -1\n");
  // Three places for two eigenvalues: a result vector that is too long is refused as argument 2,
  // not filled in part.
  std::vector<double> w3(3);
  out = expect_stop([&] { eigen_syev_r8(M(2, 2), w3, v); });
  EXPECT_EQ(out, " Program terminated in LAPACK_90 subroutine LA_SYEV\n Error indicator, INFO =           -2\n");
}

}  // namespace
}  // namespace orvex::dense
