// Packed, reuse and into-x siblings of the Cholesky and general solves, each
// against its sibling on the same small matrices (full rank and singular).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dense/cholesky.h"
#include "dense/lapack_drivers.h"
#include "dense_test_util.h"

namespace orvex::dense {
namespace {

using testing::convert;
using M = Matrix<double>;

// Upper triangle row by row (the packed order of these routines).
template <class T>
std::vector<T> packed_upper(const M& a) {
  std::vector<T> p;
  for (int64_t i = 0; i < a.rows(); ++i)
    for (int64_t j = i; j < a.cols(); ++j) p.push_back(static_cast<T>(a(i, j)));
  return p;
}

struct Case {
  std::string name;
  M a;
  int32_t rank;
};

std::vector<Case> cases() {
  return {{"4_2_5", M::from_rows({{4, 2}, {2, 5}}), 2},
          {"ones", M::from_rows({{1, 1}, {1, 1}}), 1},
          {"block", M::from_rows({{1, 1, 0}, {1, 1, 0}, {0, 0, 2}}), 2},
          {"spd3", M::from_rows({{6, 2, 1}, {2, 5, 2}, {1, 2, 4}}), 3}};
}

TEST(CholeskySiblings, PackedInverseAndSolvesAgreeWithFullForms) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int64_t n = c.a.rows();
    // Generalized inverse: packed in place (double) and packed copy (single)
    // against the full double inverse.
    const M g = cholesky_ginv_r8(c.a);
    const std::vector<double> g_packed = packed_upper<double>(g);
    std::vector<double> p8 = packed_upper<double>(c.a);
    int32_t rank = -1;
    cholesky_ginv_packed_inplace_r8(p8, &rank);
    EXPECT_EQ(rank, c.rank);
    for (size_t k = 0; k < p8.size(); ++k) EXPECT_NEAR(p8[k], g_packed[k], 1e-14) << k;
    const std::vector<float> in4 = packed_upper<float>(c.a);
    std::vector<float> out4(in4.size(), -9.0f), inplace4 = in4;
    cholesky_ginv_packed_r4(out4, in4);
    cholesky_ginv_packed_inplace_r4(inplace4);
    EXPECT_EQ(out4, inplace4);
    EXPECT_EQ(in4, packed_upper<float>(c.a));  // the input is left as it was
    for (size_t k = 0; k < out4.size(); ++k) EXPECT_NEAR(out4[k], g_packed[k], 1e-5) << k;

    // Solves: b = A x0 is consistent whatever the rank.
    std::vector<double> x0(n), b(n, 0.0);
    for (int64_t i = 0; i < n; ++i) x0[i] = 1.0 + static_cast<double>(i);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) b[i] += c.a(i, j) * x0[j];
    const std::vector<double> x = cholesky_solve_r8(c.a, b);
    std::vector<double> xp(n + 1, 7.0);
    rank = -1;
    cholesky_solve_packed_into_r8(packed_upper<double>(c.a), b, VectorRef<double>(xp.data(), n), &rank);
    EXPECT_EQ(rank, c.rank);
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(xp[i], x[i], 1e-14) << i;
    EXPECT_EQ(xp[n], 7.0);
    EXPECT_EQ(cholesky_solve_packed_r8(packed_upper<double>(c.a), b),
              std::vector<double>(xp.begin(), xp.end() - 1));

    // Single precision reuse: factorize and solve, then reuse the factor.
    const Matrix<float> af = convert<float>(c.a);
    const std::vector<float> bf(b.begin(), b.end());
    const std::vector<float> xf = cholesky_solve_r4(af, bf);
    Matrix<float> f = af;
    std::vector<float> b1 = bf;
    rank = -1;
    cholesky_solve_reuse_r4(f, b1, &rank);
    EXPECT_EQ(rank, c.rank);
    EXPECT_EQ(b1, xf);
    const Matrix<float> factor = f;
    std::vector<float> b2 = bf;
    cholesky_solve_reuse_r4(f, b2, &rank, false);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(b2, xf);
    EXPECT_EQ(f, factor);
  }
}

TEST(LapackSiblings, GeneralSolveIntoSinglePrecision) {
  const Matrix<float> a = convert<float>(M::from_rows({{4, 1}, {2, 3}}));
  const std::vector<float> b{1, 2};
  const std::vector<float> x = solve_gesv_r4(a, b);
  std::vector<float> xi{-1, -1, 7};
  solve_gesv_into_r4(a, b, xi);
  EXPECT_EQ(xi[0], x[0]);
  EXPECT_EQ(xi[1], x[1]);
  EXPECT_EQ(xi[2], 7.0f);  // past the length of b: kept
  EXPECT_NEAR(xi[0], 0.1f, 1e-6f);
  EXPECT_NEAR(xi[1], 0.6f, 1e-6f);
}

}  // namespace
}  // namespace orvex::dense
