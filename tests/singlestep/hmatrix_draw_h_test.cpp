// Draws with covariance H on an 8-animal pedigree with 3 genotyped animals:
// for fixed deviates, each kind of genomic factor gives numpy's
// u2 = factor applied to z2, u1 = A12 inv(A22) u2 + inv(D^1/2 S) z1 (through
// the factor's ordering), tests/data/singlestep/draw_h/make_reference.py;
// 20,000 draws have a covariance within 4 standard errors of H; the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_inverse_kernels.h"
#include "hmatrix_test_util.h"
#include "runtime/matrix_ref.h"
#include "singlestep/hmatrix_draw_h.h"
#include "singlestep/hmatrix_draws.h"
#include "singlestep/hmatrix_factors.h"
#include "stats/random_generator.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;

// Fixed inputs and expected values come from one reference table of flat vectors, looked up by
// section name. The fixture turns them into a renumbered pedigree, sparse blocks of the inverse of
// A22, and three factored forms of the genomic matrix. Most tests hand these to draw_bv_from_H,
// which replaces the deviates in U with draws, so U is rebuilt before each call that needs the
// original deviates. The last test needs no fixture and checks the A12 product against a
// relationship matrix built directly.
std::vector<int32_t> ints(const std::vector<double>& v) { return std::vector<int32_t>(v.begin(), v.end()); }

// Collects the three arrays stored under name_ia, name_ja and name_a; a missing section throws
// from ref.at. The row pointers and columns keep their 1-based values, and rows_sorted is asserted
// here rather than checked, so the reference must store sorted rows.
sparse::ija ija_of(const std::map<std::string, std::vector<double>>& ref, const std::string& name, int32_t n,
                   int32_t m) {
  sparse::ija A;
  A.n = n;
  A.m = m;
  A.ia = ints(ref.at(name + "_ia"));
  A.ja = ints(ref.at(name + "_ja"));
  A.a = ref.at(name + "_a");
  A.nel = static_cast<int32_t>(A.a.size());
  A.rows_sorted = true;
  return A;
}

// The reference vectors are column-major: with n = 3, element (1, 2) comes from v[7].
Matrix<double> square(const std::vector<double>& v, int64_t n) {
  Matrix<double> M(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) M(i, j) = v[static_cast<size_t>(i + j * n)];
  return M;
}

// GoogleTest builds a new fixture for each test, so factors made in place in SetUp never carry
// over from one test to another.
class DrawFromH : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pedigree codes 1..8 numbered (2, 1, 4, 3, 6, 5, 8, 7) in the sub-pedigree;
    // genotyped list (7, 5, 8).
    const int32_t sire[] = {0, 0, 1, 1, 3, 3, 5, 0}, dam[] = {0, 0, 2, 0, 4, 2, 6, 4};
    const std::vector<int32_t> newid{2, 1, 4, 3, 6, 5, 8, 7};
    const std::vector<double>& F = ref.at("F");
    subp.nlist = 3;
    subp.nped = 8;
    subp.nsub = 8;
    subp.iperm = newid;
    // Sub-pedigree codes of the genotyped animals in list order: pedigree codes 7, 5, 8 go through
    // newid to 8, 6, 7.
    subp.rgenid = {8, 6, 7};
    // Two parent codes per animal, and one extra place in rf because it is indexed by code with 0
    // for an unknown parent.
    subp.rped.assign(16, 0);
    subp.rf.assign(9, 0.0);
    // Moves each record to its new code and translates its parents too. For k = 5, s is 6 and
    // parents 3 and 4 become 4 and 3, stored at rped[10] and rped[11]. Parents keep smaller codes
    // than their offspring under this numbering.
    for (int k = 1; k <= 8; ++k) {
      const int32_t s = newid[static_cast<size_t>(k - 1)];
      const int32_t ps = sire[k - 1], pd = dam[k - 1];
      subp.rped[static_cast<size_t>(2 * (s - 1))] = ps ? newid[static_cast<size_t>(ps - 1)] : 0;
      subp.rped[static_cast<size_t>(2 * (s - 1) + 1)] = pd ? newid[static_cast<size_t>(pd - 1)] : 0;
      subp.rf[static_cast<size_t>(s)] = F[static_cast<size_t>(k - 1)];
    }
    // Must agree with rgenid: codes 8, 6, 7 map to list positions 1, 2, 3, and the five
    // nongenotyped codes follow as 4 to 8.
    subp.ped2gen = {4, 5, 6, 7, 8, 2, 3, 1};
    a22ic.n22 = 3;
    a22ic.n11 = 5;
    a22ic.Ai22 = ija_of(ref, "Ai22", 3, 0);
    a22ic.Ai21 = ija_of(ref, "Ai21", 3, 5);
    a22ic.Ai11f = ija_of(ref, "Ai11f", 5, 0);
    a22ic.iperm = {5, 4, 3, 2, 1};

    const Matrix<double> G = square(ref.at("G"), 3);
    // Starts at -1 so that a zero afterwards must have been written by the factorization. A failed
    // ASSERT here also keeps the test body from running.
    int32_t info = -1;
    chol_G.n = 3;
    // The factorization works in place on this copy; G itself stays unfactored because the APY
    // blocks are cut from it below.
    chol_G.a = G;
    cholesky_densem(chol_G, info);
    ASSERT_EQ(info, 0);
    chol_Gi.n = 3;
    chol_Gi.a = square(ref.at("Gi"), 3);
    cholesky_densem(chol_Gi, info);
    ASSERT_EQ(info, 0);
    // List position 2 is the core animal; the APY G-inverse blocks as the
    // APY inverse kernel leaves them, then their factor.
    apy.nGen = 3;
    apy.nCore = 1;
    apy.nYoung = 2;
    // Core first, then the non-core animals: list positions 2, 1, 3. With zero-based indices the
    // core is G(1, 1), and only the diagonal elements of the non-core animals are kept, so G(0, 2)
    // is not used.
    apy.iperm = std::vector<int32_t>{2, 1, 3};
    apy.Gpp.emplace(1, 1, G(1, 1));
    apy.Gpy.allocate(1, 2);
    apy.Gpy.ref()(0, 0) = G(1, 0);
    apy.Gpy.ref()(0, 1) = G(1, 2);
    apy.Gyy = std::vector<double>{G(0, 0), G(2, 2)};
    // A view of the vector inside apy, through which the kernel updates Gyy in place; the vector
    // must not be reallocated while it is in use.
    std::span<double> gyy(*apy.Gyy);
    orvex::test::capture_stdout([&] { genomic::apy_inverse_kernel(1, 2, apy.Gpp->ref(), apy.Gpy.ref(), gyy); });
    cholesky_ApyGi(apy, info);
    ASSERT_EQ(info, 0);
  }

  Matrix<double> deviates() const {
    Matrix<double> U(8, 2);
    const std::vector<double>& z = ref.at("U");
    for (int64_t j = 0; j < 2; ++j)
      for (int64_t i = 0; i < 8; ++i) U(i, j) = z[static_cast<size_t>(i + 8 * j)];
    return U;
  }

  // Initialized at construction, so it is ready when SetUp reads it.
  const std::map<std::string, std::vector<double>> ref = hmx::read_hmatrix_reference("draw_h/reference.txt");
  pedigree::SUBPEDIGREE subp;
  genomic::A22INV_COMPONENTS a22ic;
  sparse::densem chol_G, chol_Gi;
  genomic::apy_structure apy;
};

TEST_F(DrawFromH, EachFactorGivesNumpysDraws) {
  struct Case {
    const char* section;
    const sparse::densem* g;
    const sparse::densem* gi;
    const genomic::apy_structure* a;
  };
  // Exactly one factor pointer is set in each row, as the draw accepts one kind at a time.
  const Case cases[] = {{"with_chol_G", &chol_G, nullptr, nullptr},
                        {"with_chol_Gi", nullptr, &chol_Gi, nullptr},
                        {"with_apy", nullptr, nullptr, &apy}};
  for (const Case& c : cases) {
    Matrix<double> U = deviates();
    draw_bv_from_H(subp, a22ic, U, c.g, c.gi, c.a);
    hmx::expect_columns_near(U, ref.at(c.section), 1e-13, c.section);
  }
}

TEST_F(DrawFromH, CovarianceOfManyDrawsApproachesH) {
  constexpr int64_t kSamples = 20000;
  // Fixed seeds make the sample the same on each run, so the 4 standard error limit cannot fail by
  // chance from run to run.
  stats::reset_random_state();
  stats::set_all_seeds(1234567, 7654321);
  Matrix<double> U(8, kSamples);
  fill_std_normal_mat(U);
  draw_bv_from_H(subp, a22ic, U, &chol_G);
  const Matrix<double> H = square(ref.at("H"), 8);
  for (int64_t i = 0; i < 8; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      double s = 0.0;
      // No mean is subtracted, since the draws have expectation zero.
      for (int64_t k = 0; k < kSamples; ++k) s += U(i, k) * U(j, k);
      const double cov = s / kSamples;
      // For zero-mean normals the product of two draws has variance H(i,i) H(j,j) + H(i,j)^2. With
      // a diagonal element of 1 this gives sqrt(2 / 20000) = 0.01, hence a limit of 0.04.
      const double se = std::sqrt((H(i, i) * H(j, j) + H(i, j) * H(i, j)) / kSamples);
      EXPECT_LT(std::abs(cov - H(i, j)), 4.0 * se) << i << ", " << j;
    }
}

TEST_F(DrawFromH, RefusalsLeaveUAsItWas) {
  const Matrix<double> U0 = deviates();
  // Each altered copy breaks one rule: here code 2 appears twice and code 1 never.
  pedigree::SUBPEDIGREE twice_one = subp;
  twice_one.iperm[1] = 2;
  // One non-core animal is declared while the blocks hold two, and core plus non-core no longer
  // add up to nGen.
  genomic::apy_structure small_apy = apy;
  small_apy.nYoung = 1;
  genomic::A22INV_COMPONENTS other = a22ic;
  other.Ai22.n = 2;
  pedigree::SUBPEDIGREE short_list = subp;
  short_list.rgenid = {8, 6};
  struct Case {
    std::function<void(Matrix<double>&)> call;
    std::string_view line;
  };
  Matrix<double> tall(9, 2);
  const Case cases[] = {
      {[&](Matrix<double>& U) { draw_bv_from_H(subp, a22ic, U); }, kDrawNoFactor},
      {[&](Matrix<double>& U) { draw_bv_from_H(subp, a22ic, U, &chol_G, nullptr, &apy); }, kDrawSeveralFactors},
      // The factor count is checked before the rows.
      {[&](Matrix<double>&) { draw_bv_from_H(subp, a22ic, tall, &chol_G, &chol_Gi); }, kDrawSeveralFactors},
      {[&](Matrix<double>&) { draw_bv_from_H(subp, a22ic, tall, &chol_G); }, kDrawSizeMismatch},
      {[&](Matrix<double>& U) { draw_bv_from_H(twice_one, a22ic, U, &chol_G); }, kDrawBadNewid},
      {[&](Matrix<double>& U) { draw_bv_from_H(short_list, a22ic, U, &chol_G); }, kDrawBadSubped},
      {[&](Matrix<double>& U) { draw_bv_from_H(subp, a22ic, U, nullptr, nullptr, &small_apy); },
       kDrawBadFactorOrder},
      {[&](Matrix<double>& U) { draw_bv_from_H(subp, other, U, nullptr, &chol_Gi); }, kDrawBadComponents},
  };
  for (const Case& c : cases) {
    Matrix<double> U = U0;
    EXPECT_EQ(orvex::test::expect_stop([&] { c.call(U); }), " " + std::string(c.line) + "\n");
    // Exact equality: the refusal has to come before anything is written to U.
    EXPECT_EQ(U, U0) << c.line;
  }
}

TEST_F(DrawFromH, ZeroPivotLeavesItsDeviateUnscaled) {
  // A factor of Ai11 with a zero pivot in its last row: that entry of the
  // back substitution is the deviate itself.
  genomic::A22INV_COMPONENTS z = a22ic;
  // ia is 1-based, so ia[4] - 1 is the zero-based place where row 5 starts; the last row of an
  // upper factor holds just its pivot.
  z.Ai11f.a[static_cast<size_t>(z.Ai11f.ia[4] - 1)] = 0.0;
  Matrix<double> X1(5, 1, 0.0);
  X1(0, 0) = 3.0;  // position 1 sits at factor position 5, the last row
  ai11_factor_solve_mat(z, X1);
  EXPECT_EQ(X1(0, 0), 3.0);
}

TEST(A12Colleau, WithMetafoundersAgainstTheTabularMatrix) {
  // Animals 1..4, metafounders 5 and 6 related by Gamma; every animal has
  // two parents: 1 = 5 x 6, 2 = 5 x 5, 3 = 1 x 2, 4 = 3 x 6.
  const int n = 4, g = 2;
  const std::vector<int32_t> rped{5, 6, 5, 5, 1, 2, 3, 6};
  const Matrix<double> gamma = Matrix<double>::from_rows({{0.6, 0.2}, {0.2, 0.5}});
  // A over codes 1..6 by the tabular method, metafounders taken first.
  Matrix<double> A(n + g, n + g);
  for (int a = 0; a < g; ++a)
    for (int b = 0; b < g; ++b) A(n + a, n + b) = gamma(a, b);
  // Parents come before offspring, so their rows are complete when averaged. Animal 1 gets 0.5 *
  // (0.6 + 0.2) = 0.4 with metafounder 5, and its diagonal is 1 + 0.5 * 0.2 = 1.1.
  for (int i = 0; i < n; ++i) {
    const int s = rped[static_cast<size_t>(2 * i)] - 1, d = rped[static_cast<size_t>(2 * i + 1)] - 1;
    for (int j = 0; j < n + g; ++j)
      if (j < i || j >= n) A(i, j) = A(j, i) = 0.5 * (A(s, j) + A(d, j));
    A(i, i) = 1.0 + 0.5 * A(s, d);
  }
  // F of each code as the product reads it: A(k, k) - 1 (for a metafounder gamma(k, k) - 1).
  std::vector<double> rf{0.0};
  for (int k = 0; k < n + g; ++k) rf.push_back(A(k, k) - 1.0);
  const std::vector<int32_t> listpos{3, 4}, nongenotyped{1, 2};
  const Matrix<double> T2 = Matrix<double>::from_rows({{1.0, -0.5}, {2.0, 0.25}});
  Matrix<double> T1(2, 2);
  a12_times_mat_colleau(2, 2, rped, listpos, nongenotyped, rf, T2, T1, 1, gamma);
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 2; ++c) {
      // The plain product of the nongenotyped by genotyped block of A with T2. For k = 0, c = 0 it
      // is 0.75 * 1 + 0.55 * 2 = 1.85.
      double e = 0.0;
      for (int j = 0; j < 2; ++j)
        e += A(nongenotyped[static_cast<size_t>(k)] - 1, listpos[static_cast<size_t>(j)] - 1) * T2(j, c);
      EXPECT_NEAR(T1(k, c), e, 1e-14) << k << ", " << c;
    }
}

}  // namespace
}  // namespace orvex::singlestep
