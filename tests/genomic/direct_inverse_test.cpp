// The six direct inversion methods against numpy: the inverse of an SPD
// matrix, and for the generalized inverses of a singular PSD matrix (rank 2)
// the numpy inverse of the kept block with zero rows and columns for the
// dependent animals, A·G·A = A and the rank line. Method 8 and arrays of the
// wrong order are refused; the dense product against numpy.
#include <gtest/gtest.h>

#include <string>

#include "../common/stop_capture.h"
#include "genomic/direct_inverse.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"

namespace orvex::genomic {
namespace {

using runtime::Matrix;

class DirectInverse : public ::testing::Test {
 protected:
  void SetUp() override { genomic_genotype_store().n_genotyped = 4; }
  void TearDown() override { reset_genomic_states(); }
};

Matrix<double> inverse_spd_case() {
  return Matrix<double>::from_rows({{4, 1, 0.5, 0.2}, {1, 3, 0.4, 0.1}, {0.5, 0.4, 2, 0.3}, {0.2, 0.1, 0.3, 1.5}});
}

// Z Z' for Z = (2 1; 1 3; 3 4; 4 2): rank 2.
Matrix<double> inverse_singular_case() {
  return Matrix<double>::from_rows({{5, 5, 10, 10}, {5, 10, 15, 10}, {10, 15, 25, 20}, {10, 10, 20, 20}});
}

TEST_F(DirectInverse, EveryMethodInvertsAnSpdMatrixAsNumpy) {
  const Matrix<double> want = Matrix<double>::from_rows(
      {{0.27863888806878384, -0.08558616187561305, -0.04930471494789053, -0.021585164627885543},
       {-0.08558616187561303, 0.3688832465662203, -0.051961855274423555, -0.0027883571327815674},
       {-0.04930471494789053, -0.051961855274423555, 0.537332821587789, -0.09742847863954414},
       {-0.021585164627885543, -0.002788357132781569, -0.09742847863954414, 0.689216274820479}});
  for (const int method : {3, 4, 5, 6, 7, 9}) {
    Matrix<double> a = inverse_spd_case();
    const std::string out = test::capture_stdout([&] { create_inverse_direct(a.ref(), method); });
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(a(i, j), want(i, j), 1e-14) << method << " " << i << j;
    const bool ranked = method == 3 || method == 4;
    EXPECT_EQ(out.find("    rank:            4\n") != std::string::npos, ranked) << method << out;
  }
}

TEST_F(DirectInverse, GeneralizedInversesOfASingularMatrix) {
  struct Case {
    int method;
    int kept[2];      // the animals the sweep keeps (0-based)
    double block[4];  // numpy's inverse of their 2 x 2 block, by rows
  };
  // ginv2 pivots in natural order (animals 1, 2); the symmetric sweep takes
  // the largest remaining diagonal (animals 3, 4).
  const Case cases[] = {{3, {0, 1}, {0.4, -0.2, -0.2, 0.2}}, {4, {2, 3}, {0.2, -0.2, -0.2, 0.25}}};
  for (const Case& c : cases) {
    const Matrix<double> s = inverse_singular_case();
    Matrix<double> g = s;
    const std::string out = test::capture_stdout([&] { create_inverse_direct(g.ref(), c.method); });
    EXPECT_NE(out.find("    rank:            2\n"), std::string::npos) << out;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const int bi = i == c.kept[0] ? 0 : i == c.kept[1] ? 1 : -1;
        const int bj = j == c.kept[0] ? 0 : j == c.kept[1] ? 1 : -1;
        const double want = bi < 0 || bj < 0 ? 0.0 : c.block[bi * 2 + bj];
        EXPECT_NEAR(g(i, j), want, 1e-13) << c.method << " " << i << j;
      }
    // A G A = A.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double v = 0;
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l) v += s(i, k) * g(k, l) * s(l, j);
        EXPECT_NEAR(v, s(i, j), 1e-11) << c.method;
      }
  }
}

TEST_F(DirectInverse, RefusesMethodEightAndWrongExtents) {
  for (const int method : {8, 0, 1, 2, 10}) {
    Matrix<double> a = inverse_spd_case();
    EXPECT_EQ(test::expect_stop([&] { create_inverse_direct(a.ref(), method); }),
              " Wrong option Create Inverse in create_inverse_direct()\n");
    EXPECT_EQ(a, inverse_spd_case());
  }
  Matrix<double> small(3, 3, 1.0);
  EXPECT_NE(test::expect_stop([&] { create_inverse_direct(small.ref(), 6); }).find(direct_inverse_msg::kExtents),
            std::string::npos);
  Matrix<double> wide(4, 5, 1.0);
  EXPECT_NE(test::expect_stop([&] { create_inverse_direct(wide.ref(), 5); }).find(direct_inverse_msg::kExtents),
            std::string::npos);
}

TEST_F(DirectInverse, ProductAgainstNumpy) {
  const Matrix<double> p = Matrix<double>::from_rows({{1.5, -2, 0.25}, {3, 0.5, -1}});
  const Matrix<double> q = Matrix<double>::from_rows({{2, -1}, {0.5, 4}, {-3, 1.25}});
  EXPECT_EQ(dense_times_dense(p, q), Matrix<double>::from_rows({{1.25, -9.1875}, {9.25, -2.25}}));
  const Matrix<double> e(2, 0), f(0, 3);
  EXPECT_EQ(dense_times_dense(e, f), Matrix<double>(2, 3, 0.0));
  EXPECT_NE(test::expect_stop([&] { dense_times_dense(p, p); }).find(direct_inverse_msg::kProductShapes),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
