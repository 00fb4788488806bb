// Identity, diagonal, Kronecker product, packed product, symmetry test, trace.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dense/small_ops.h"
#include "dense_test_util.h"

namespace orvex::dense {
namespace {

using M = Matrix<double>;

// Checks small dense routines in double and single precision against literal results or a plain
// loop. The tests share no state, so their order is free. Whole-number cases are compared exactly,
// while the packed product on fractional data gets a tolerance. Non-square and empty inputs pin
// which dimension sets the order: a 3 x 5 argument gives the identity of order 3, and the trace of
// a 2 x 3 matrix is 1 + 5 = 6.
TEST(SmallOps, IdentityDiagonalTrace) {
  EXPECT_EQ(identity_r8(M(3, 5)), M::from_rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(identity_r8(M(0, 4)).rows(), 0);
  EXPECT_EQ(identity_r4(Matrix<float>(2, 2)), Matrix<float>::from_rows({{1, 0}, {0, 1}}));
  const M d = diagonal_matrix_r8(std::vector<double>{4, 5});
  EXPECT_EQ(d, M::from_rows({{4, 0}, {0, 5}}));
  EXPECT_EQ(diagonal_r8(d), (std::vector<double>{4, 5}));
  EXPECT_EQ(diagonal_r4(diagonal_matrix_r4(std::vector<float>{1.5f})), (std::vector<float>{1.5f}));
  EXPECT_EQ(trace_r8(M::from_rows({{1, 2, 3}, {4, 5, 6}})), 6.0);
  EXPECT_EQ(trace_r8(M(0, 0)), 0.0);
  EXPECT_EQ(trace_r4(Matrix<float>::from_rows({{1, 9}, {9, 2}, {9, 9}})), 3.0f);
}

// Each element of the second argument scales a whole copy of the first. In the last case the 1 at
// row 1, column 2 puts {1, 2}, {3, 4} in the top right block, and the 2 puts its double in the
// bottom left; swapped arguments would interleave the values instead.
TEST(SmallOps, KroneckerBlocksComeFromTheSecondArgument) {
  struct Case {
    M x, y, expect;
  } cases[] = {
      {M::from_rows({{1, 2}}), M::from_rows({{1, 10}}), M::from_rows({{1, 2, 10, 20}})},
      {M::from_rows({{1, 2}}), M::from_rows({{1}, {10}}), M::from_rows({{1, 2}, {10, 20}})},
      {M::from_rows({{1, 2}, {3, 4}}), M::from_rows({{0, 1}, {2, 0}}),
       M::from_rows({{0, 0, 1, 2}, {0, 0, 3, 4}, {2, 4, 0, 0}, {6, 8, 0, 0}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kronecker_product(c.x, c.y), c.expect);
    EXPECT_EQ(kronecker_product_r4(testing::convert<float>(c.x), testing::convert<float>(c.y)),
              testing::convert<float>(c.expect));
  }
}

TEST(SmallOps, PackedTimesVector) {
  // Packed {2, 1, 3} stands for {{2, 1}, {1, 3}}, so times {1, 1} it gives {3, 4}.
  EXPECT_EQ(packed_times_vector_r8(std::vector<double>{2, 1, 3}, std::vector<double>{1, 1}),
            (std::vector<double>{3, 4}));
  EXPECT_TRUE(packed_times_vector_r8(std::vector<double>{}, std::vector<double>{}).empty());
  // Against the full product for a 5 x 5 matrix.
  const int64_t n = 5;
  std::vector<double> ap, x(n);
  M a(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) {
      const double v = static_cast<double>(i * 10 + j) - 7.5;
      a(i, j) = a(j, i) = v;
      // Pushing while j runs from i to the end builds the packed order, upper triangle row by row.
      ap.push_back(v);
    }
  for (int64_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 1.0 / static_cast<double>(i + 1);
  const auto y = packed_times_vector_r8(ap, x);
  for (int64_t i = 0; i < n; ++i) {
    double s = 0;
    for (int64_t j = 0; j < n; ++j) s += a(i, j) * x[static_cast<size_t>(j)];
    EXPECT_NEAR(y[static_cast<size_t>(i)], s, 1e-12);
  }
  std::vector<float> apf(ap.begin(), ap.end()), xf(x.begin(), x.end());
  const auto yf = packed_times_vector_r4(apf, xf);
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(yf[static_cast<size_t>(i)], y[static_cast<size_t>(i)], 1e-4);
  // A vector of length 2 needs 3 packed elements, so 2 must stop the routine.
  testing::expect_stop([] { (void)packed_times_vector_r8(std::vector<double>{1, 2}, std::vector<double>{1, 1}); });
}

TEST(SmallOps, SymmetryTest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    M a;
    bool symmetric;
  } cases[] = {
      {"empty", M(0, 0), true},
      {"one", M::from_rows({{3}}), true},
      {"nan diagonal", M::from_rows({{nan}}), false},
      {"zeros of both signs", M::from_rows({{1, 0.0}, {-0.0, 1}}), true},
      {"one ulp", M::from_rows({{1, 0.1}, {std::nextafter(0.1, 1.0), 1}}), false},
      {"wide, leading block symmetric", M::from_rows({{1, 2, 7}, {2, 1, 8}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_symmetric_r8(c.a), c.symmetric) << c.name;
    // The one-ulp case flips in single precision: 0.1 and the next double round to the same float.
    EXPECT_EQ(is_symmetric_r4(testing::convert<float>(c.a)), c.symmetric || std::string(c.name) == "one ulp")
        << c.name;
  }
}

}  // namespace
}  // namespace orvex::dense
