// The Cholesky factors of a dense matrix, of the APY genomic matrix and of
// the APY G-inverse: products of the factors against numpy's APY matrices
// (tests/data/singlestep/hmatrix/make_reference.py), hand-worked 2 x 2 cases,
// the stop lines byte for byte, and blocks left as they were when the core
// block is not positive definite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_inverse_kernels.h"
#include "hmatrix_test_util.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "singlestep/hmatrix_factors.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;

// L = [Lpp, 0; B', diag(s)] in APY order from the APY factor of G.
Matrix<double> apyg_factor_matrix(const genomic::apy_structure& a) {
  const int nc = a.nCore, ny = a.nYoung;
  Matrix<double> L(nc + ny, nc + ny);
  for (int c = 0; c < nc; ++c)
    for (int r = c; r < nc; ++r) L(r, c) = (*a.Gpp)(r, c);
  for (int j = 0; j < ny; ++j) {
    for (int k = 0; k < nc; ++k) L(nc + j, k) = a.Gpy.ref()(k, j);
    L(nc + j, nc + j) = (*a.Gyy)[static_cast<size_t>(j)];
  }
  return L;
}

// R = [diag(d), 0; B, Lpp] in non-core-first order from the APY factor of G-inverse.
Matrix<double> apygi_factor_matrix(const genomic::apy_structure& a) {
  const int nc = a.nCore, ny = a.nYoung;
  Matrix<double> R(nc + ny, nc + ny);
  for (int j = 0; j < ny; ++j) {
    R(j, j) = (*a.Gyy)[static_cast<size_t>(j)];
    for (int k = 0; k < nc; ++k) R(ny + k, j) = a.Gpy.ref()(k, j);
  }
  for (int c = 0; c < nc; ++c)
    for (int r = c; r < nc; ++r) R(ny + r, ny + c) = (*a.Gpp)(r, c);
  return R;
}

// One core and `ny` non-core animals with Gpp = gpp, Gpy = 0 and the given Gyy.
genomic::apy_structure one_core(double gpp, std::vector<double> gyy) {
  genomic::apy_structure a;
  a.nCore = 1;
  a.nYoung = static_cast<int32_t>(gyy.size());
  a.nGen = a.nCore + a.nYoung;
  a.Gpp.emplace(1, 1, gpp);
  a.Gpy.allocate(1, a.nYoung);
  a.Gyy = std::move(gyy);
  return a;
}

TEST(ApyFactors, FactorOfGReproducesTheApyMatrixOnAnyTeam) {
  const hmx::HmatrixCase hc;
  const auto ref = hmx::read_hmatrix_reference();
  genomic::apy_structure one = hc.apy_g(7.5);
  int32_t info = -1;
  CHOLESKY_APYG(one, info);
  ASSERT_EQ(info, 0);
  hmx::expect_lower_near(hmx::lower_times_transpose(apyg_factor_matrix(one)), ref.at("Gapy_lower"), 1e-13, "L L'");
  // The upper triangle of Gpp is left as it was.
  EXPECT_EQ((*one.Gpp)(0, 1), 7.5);
  for (int32_t team : {0, 2, 3, 8}) {
    genomic::apy_structure t = hc.apy_g(7.5);
    CHOLESKY_APYG(t, info, team);
    EXPECT_EQ(info, 0);
    EXPECT_TRUE(t == one) << "team " << team;
  }
}

TEST(ApyFactors, FactorOfTheInverseReproducesTheApyInverse) {
  const hmx::HmatrixCase hc;
  const auto ref = hmx::read_hmatrix_reference();
  // The G-inverse blocks as the APY inverse kernel leaves them (its strict
  // upper triangle of Gpp holds inv(Gpp), which the factorization must not read).
  genomic::apy_structure a = hc.apy_g();
  std::span<double> gyy(*a.Gyy);
  orvex::test::capture_stdout(
      [&] { genomic::apy_inverse_kernel(a.nCore, a.nYoung, a.Gpp->ref(), a.Gpy.ref(), gyy); });
  int32_t info = -1;
  cholesky_ApyGi(a, info);
  ASSERT_EQ(info, 0);
  hmx::expect_lower_near(hmx::lower_times_transpose(apygi_factor_matrix(a)), ref.at("Gi_ncf_lower"), 1e-11, "R R'");
}

TEST(ApyFactors, TwoByTwoCases) {
  struct DenseCase {
    double a11, a21, a22;
    int32_t info;
    double l11, l21, l22;
  };
  const DenseCase dense_cases[] = {{4, 2, 5, 0, 2, 1, 2}, {1, 2, 1, 2, 1, 2, 1}};
  for (const DenseCase& c : dense_cases) {
    sparse::densem m;
    m.n = 2;
    m.a = Matrix<double>::from_rows({{c.a11, 9.0}, {c.a21, c.a22}});
    int32_t info = -1;
    cholesky_densem(m, info);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(m.a(0, 0), c.l11);
    EXPECT_EQ(m.a(1, 0), c.l21);
    if (c.info == 0) {
      EXPECT_EQ(m.a(1, 1), c.l22);
    }
    EXPECT_EQ(m.a(0, 1), 0.0) << "upper triangle zeroed whatever info is";
  }

  genomic::apy_structure g = one_core(4.0, {5.0});
  g.Gpy.ref()(0, 0) = 2.0;
  int32_t info = -1;
  CHOLESKY_APYG(g, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ((*g.Gpp)(0, 0), 2.0);
  EXPECT_EQ(g.Gpy.ref()(0, 0), 1.0);
  EXPECT_EQ((*g.Gyy)[0], 2.0);

  genomic::apy_structure gi = one_core(0.3125, {0.25});
  gi.Gpy.ref()(0, 0) = -0.125;
  cholesky_ApyGi(gi, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ((*gi.Gyy)[0], 0.5);
  EXPECT_EQ(gi.Gpy.ref()(0, 0), -0.25);
  EXPECT_EQ((*gi.Gpp)(0, 0), 0.5);

  // No non-core animal: DPOTRF on the core block alone.
  genomic::apy_structure core_only = one_core(9.0, {});
  CHOLESKY_APYG(core_only, info);
  EXPECT_EQ((*core_only.Gpp)(0, 0), 3.0);
  core_only = one_core(9.0, {});
  cholesky_ApyGi(core_only, info);
  EXPECT_EQ((*core_only.Gpp)(0, 0), 3.0);
}

TEST(ApyFactors, MendelianStopLines) {
  struct Case {
    std::vector<double> gyy;
    int32_t threads;
    const char* line;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> seventeen(17, 1.0);
  seventeen[16] = -0.0012345678;
  std::vector<double> two_bad(40, 1.0);
  two_bad[4] = 0.0;
  two_bad[30] = -1.0;
  const Case cases[] = {
      {seventeen, 1, "zero or negative Mendelian samplig=        17 -1.2346E-03\n"},
      {{1.0, 0.0}, 1, "zero or negative Mendelian samplig=         2  0.0000E+00\n"},
      {{nan}, 1, "zero or negative Mendelian samplig=         1         NaN\n"},
      // The first such animal, whatever the team.
      {two_bad, 4, "zero or negative Mendelian samplig=         5  0.0000E+00\n"},
  };
  for (const Case& c : cases) {
    genomic::apy_structure a = one_core(1.0, c.gyy);
    int32_t info = -1;
    EXPECT_EQ(orvex::test::expect_stop([&] { CHOLESKY_APYG(a, info, c.threads); }), c.line);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        genomic::apy_structure a = one_core(1.0, seventeen);
        int32_t info = -1;
        CHOLESKY_APYG(a, info);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(ApyFactors, InverseRefusesGyyNotPositiveBeforeChangingAnything) {
  const double bad_values[] = {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
  std::string line(kApyGiTooSmallGyy);
  line += '\n';
  for (double bad : bad_values) {
    genomic::apy_structure a = one_core(2.0, {0.25, bad});
    a.Gpy.ref()(0, 0) = -0.125;
    const genomic::apy_structure before = a;
    int32_t info = -1;
    EXPECT_EQ(orvex::test::expect_stop([&] { cholesky_ApyGi(a, info); }), line);
    EXPECT_EQ(a.Gpy.ref()(0, 0), -0.125);
    EXPECT_EQ((*a.Gyy)[0], 0.25);
    EXPECT_EQ((*a.Gpp)(0, 0), 2.0);
    if (!std::isnan(bad)) {
      EXPECT_TRUE(a == before);
    }
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        genomic::apy_structure a = one_core(2.0, {0.0});
        int32_t info = -1;
        cholesky_ApyGi(a, info);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(ApyFactors, CoreNotPositiveDefiniteLeavesTheBlocksAsTheyWere) {
  const hmx::HmatrixCase hc;
  // G's core block with one diagonal element made negative: DPOTRF fails
  // part way, after it has changed the columns before.
  genomic::apy_structure g = hc.apy_g(3.25);
  (*g.Gpp)(6, 6) = -1.0;
  const genomic::apy_structure g_before = g;
  int32_t info = 0;
  CHOLESKY_APYG(g, info, 2);
  EXPECT_EQ(info, 7);
  EXPECT_TRUE(g == g_before);

  // The G-inverse blocks with a core block too small for the update.
  genomic::apy_structure gi = hc.apy_g(3.25);
  std::span<double> gyy(*gi.Gyy);
  orvex::test::capture_stdout(
      [&] { genomic::apy_inverse_kernel(gi.nCore, gi.nYoung, gi.Gpp->ref(), gi.Gpy.ref(), gyy); });
  (*gi.Gpp)(3, 3) = 0.0;
  const genomic::apy_structure gi_before = gi;
  cholesky_ApyGi(gi, info);
  EXPECT_EQ(info, 4);
  EXPECT_TRUE(gi == gi_before);
}

// Large enough for several rank-k updates of the inverse's core block and
// for the copies and scalings to run on the team: every team gives the same
// bits, the factor reproduces the blocks (checked in long double), and a
// core block that fails leaves them as they were.
TEST(ApyFactors, InverseInSeveralUpdatesOnTeamsOneAndThree) {
  const int32_t nc = 40, ny = 9000;
  const genomic::apy_structure input = hmx::random_apy_blocks(nc, ny, 0.5 * ny, 105);
  genomic::apy_structure first;
  for (int team : {1, 3}) {
    runtime::TeamScope scope;
    scope.set(team);
    genomic::apy_structure a = input;
    int32_t info = -1;
    cholesky_ApyGi(a, info);
    ASSERT_EQ(info, 0) << "team " << team;
    if (team == 1) {
      first = a;
    } else {
      EXPECT_TRUE(a == first) << "team " << team;
    }
  }
  // R R' = [D^2, D B'; B D, B B' + Lpp Lpp'] against the blocks given.
  double worst = 0.0;
  for (int32_t j = 0; j < ny; ++j) {
    const double d = (*first.Gyy)[static_cast<size_t>(j)];
    worst = std::max(worst, std::abs(d * d - (*input.Gyy)[static_cast<size_t>(j)]));
    for (int32_t k = 0; k < nc; ++k)
      worst = std::max(worst, std::abs(first.Gpy.ref()(k, j) * d - input.Gpy.ref()(k, j)));
  }
  EXPECT_LT(worst, 1e-14);
  const double scale = (*input.Gpp)(0, 0);
  for (int32_t c = 0; c < nc; ++c)
    for (int32_t r = c; r < nc; ++r) {
      long double s = 0.0L;
      for (int32_t k = 0; k <= c; ++k)
        s += static_cast<long double>((*first.Gpp)(r, k)) * static_cast<long double>((*first.Gpp)(c, k));
      for (int32_t j = 0; j < ny; ++j)
        s += static_cast<long double>(first.Gpy.ref()(r, j)) * static_cast<long double>(first.Gpy.ref()(c, j));
      ASSERT_NEAR(static_cast<double>(s), (*input.Gpp)(r, c), 1e-13 * scale) << "(" << r << ", " << c << ")";
    }
  EXPECT_EQ((*first.Gpp)(0, 1), 7.0) << "strict upper triangle not read or written";

  // Core blocks that fail part way, large enough for the saved triangle to
  // be copied and put back by the team.
  runtime::TeamScope scope;
  scope.set(3);
  genomic::apy_structure g = hmx::random_apy_blocks(300, 600, 0.0, 122);
  (*g.Gpp)(200, 200) = -1.0;
  const genomic::apy_structure g_before = g;
  int32_t info = 0;
  CHOLESKY_APYG(g, info, 3);
  EXPECT_GT(info, 0);
  EXPECT_TRUE(g == g_before);
  genomic::apy_structure gi = hmx::random_apy_blocks(300, 600, 0.0, 122);
  (*gi.Gpp)(200, 200) = -1.0;
  const genomic::apy_structure gi_before = gi;
  cholesky_ApyGi(gi, info);
  EXPECT_GT(info, 0);
  EXPECT_TRUE(gi == gi_before);
}

TEST(ApyFactors, BorrowedCrossBlockInAnyLayout) {
  const hmx::HmatrixCase hc;
  genomic::apy_structure owned = hc.apy_g();
  int32_t info = -1;
  CHOLESKY_APYG(owned, info);
  const int nc = owned.nCore, ny = owned.nYoung;
  // The cross block as a section of a larger array (leading dimension
  // nc + 3) and as the transpose of a row-major array.
  for (bool transposed : {false, true}) {
    genomic::apy_structure a = hc.apy_g();
    const int64_t ld = transposed ? ny : nc + 3;
    std::vector<double> store(static_cast<size_t>(ld * (transposed ? nc : ny)), -5.0);
    runtime::MatrixRef<double> view = transposed ? runtime::MatrixRef<double>(store.data(), nc, ny, ny, 1)
                                                 : runtime::MatrixRef<double>(store.data(), nc, ny, 1, ld);
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nc; ++k) view(k, j) = a.Gpy.ref()(k, j);
    a.Gpy.borrow(view);
    CHOLESKY_APYG(a, info);
    ASSERT_EQ(info, 0);
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nc; ++k) EXPECT_EQ(view(k, j), owned.Gpy.ref()(k, j));
    EXPECT_EQ(*a.Gyy, *owned.Gyy);
    if (!transposed) {
      EXPECT_EQ(store[static_cast<size_t>(nc)], -5.0) << "rows between columns untouched";
    }
  }
}

TEST(ApyFactors, EmptyCoreBlockStopsInTheArgumentCheck) {
  genomic::apy_structure a;
  a.nYoung = 1;
  a.Gyy = std::vector<double>{1.0};
  int32_t info = -1;
  EXPECT_EQ(orvex::test::expect_stop([&] { CHOLESKY_APYG(a, info); }),
            " ** On entry to DPOTRF parameter number  4 had an illegal value\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { cholesky_ApyGi(a, info); }),
            " ** On entry to DSYRK parameter number  7 had an illegal value\n");
  sparse::densem empty;
  EXPECT_EQ(orvex::test::expect_stop([&] { cholesky_densem(empty, info); }),
            " ** On entry to DPOTRF parameter number  4 had an illegal value\n");
  // Blocks that do not match the counts are refused before any BLAS call.
  genomic::apy_structure wrong = one_core(1.0, {1.0, 1.0});
  wrong.nYoung = 3;
  EXPECT_EQ(orvex::test::expect_stop([&] { CHOLESKY_APYG(wrong, info); }),
            "CHOLESKY_APYG: the APY blocks do not match nCore and nYoung\n");
}

}  // namespace
}  // namespace orvex::singlestep
