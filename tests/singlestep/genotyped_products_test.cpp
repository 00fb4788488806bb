// The products against a brute-force dense assembly: the matrix P over all
// equations with P(eq(code(i)), eq(code(j))) = B(i, j) for every effect and
// trait, and y + P x formed as a plain dense product; a large dense B against
// the plain loop's sums on one and on four threads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../sparse/densem_rows.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/threads.h"
#include "singlestep/genotyped_products.h"
#include "sparse/hash_matrix.h"

namespace orvex::singlestep {
namespace {

using sparse::densem;

constexpr int kEquations = 32;
const std::vector<int32_t> kStart = {0, 2, 9};  // levels before effects 1, 2, 3
const std::vector<int32_t> kCodes = {4, 2, 5};

class GenotypedProducts : public ::testing::Test {
 protected:
  void SetUp() override {
    genomic::reset_genomic_options_state();
    genomic::genomic_genotype_store().GenId = kCodes;
    genomic::genomic_genotype_store().n_genotyped = 3;
    model::reset_model_state();
    model::model_state().ntrait = 2;
    for (int e = 0; e < kEquations; ++e) {
      x[static_cast<size_t>(e)] = 0.25 * (e + 1) - 3.0 + 0.01 * e * e;
      y0[static_cast<size_t>(e)] = 1.0 / (e + 2);
    }
  }
  void TearDown() override {
    model::reset_model_state();
    genomic::reset_genomic_genotype_store();
    genomic::reset_genomic_options_state();
  }

  // y0 + P x for effects ieff..ieff+ne-1, traits 1..2, P assembled densely.
  std::vector<double> reference(const std::function<double(int, int)>& b, int32_t ieff, int32_t ne) const {
    const auto& codes = genomic::genomic_genotype_store().GenId;
    std::vector<double> P(kEquations * kEquations, 0.0);
    for (int t = 0; t < ne; ++t)
      for (int m = 1; m <= 2; ++m)
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            const int r = 2 * (kStart[ieff + t - 1] + codes[i] - 1) + m;
            const int c = 2 * (kStart[ieff + t - 1] + codes[j] - 1) + m;
            P[(r - 1) + kEquations * (c - 1)] += b(i + 1, j + 1);
          }
    std::vector<double> y = y0;
    for (int r = 0; r < kEquations; ++r)
      for (int c = 0; c < kEquations; ++c) y[r] += P[r + kEquations * c] * x[c];
    return y;
  }

  static void expect_near(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t e = 0; e < got.size(); ++e)
      EXPECT_NEAR(got[e], want[e], 1e-13 * (1.0 + std::fabs(want[e]))) << what << " equation " << e + 1;
  }

  std::vector<double> x = std::vector<double>(kEquations);
  std::vector<double> y0 = std::vector<double>(kEquations);
};

const std::vector<std::vector<double>> kSymmetric = {{2.0, -0.5, 0.25}, {-0.5, 3.0, 0.75}, {0.25, 0.75, 1.5}};

TEST_F(GenotypedProducts, DenseNonSymmetricUsesRowsAsGiven) {
  const densem B = test::densem_from_rows({{2.0, -0.5, 0.25}, {0.1, 3.0, 0.75}, {-1.25, 0.3, 1.5}});
  std::vector<double> y = y0;
  ADelta_times_y_densem(B, y, x, 2, kStart, 2, 2);
  expect_near(y, reference([&](int i, int j) { return B.at(i, j); }, 2, 2), "densem");
  // Two calls add twice; effect 1 (equations 1..4) is outside the run and untouched.
  const std::vector<double> once = y;
  ADelta_times_y_densem(B, y, x, 2, kStart, 2, 2);
  for (int e = 0; e < kEquations; ++e) EXPECT_NEAR(y[e] - once[e], once[e] - y0[e], 1e-13) << e;
  for (int e = 0; e < 4; ++e) EXPECT_EQ(y[e], y0[e]);
}

// Two positions sharing one animal code add both of their terms to its equations.
TEST_F(GenotypedProducts, DenseWithSharedEquations) {
  genomic::genomic_genotype_store().GenId = {4, 4, 5};
  const densem B = test::densem_from_rows({{2.0, -0.5, 0.25}, {0.1, 3.0, 0.75}, {-1.25, 0.3, 1.5}});
  std::vector<double> y = y0;
  ADelta_times_y_densem(B, y, x, 2, kStart, 2, 2);
  expect_near(y, reference([&](int i, int j) { return B.at(i, j); }, 2, 2), "shared codes");
}

// A B large enough to be read by the team: the plain loop's sums (each y
// entry takes B's columns in order) on one thread and on four, bit for bit,
// for one and for two traits.
TEST_F(GenotypedProducts, LargeDenseSameSumsOnAnyTeam) {
  constexpr int32_t n = 1100;
  std::vector<int32_t> codes(n);
  for (int32_t i = 0; i < n; ++i) codes[static_cast<size_t>(i)] = 1 + (i * 7) % n;  // 7 is prime to n
  genomic::genomic_genotype_store().GenId = codes;
  genomic::genomic_genotype_store().n_genotyped = n;
  densem B;
  B.n = n;
  B.a = runtime::Matrix<double>(n, n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) B.a(i, j) = std::sin(0.37 * i + 1.3 * j) + (i == j ? 4.0 : 0.0);
  const std::vector<int32_t> start = {0};
  for (const int32_t nt : {1, 2}) {
    model::model_state().ntrait = nt;
    std::vector<double> xs(static_cast<size_t>(n) * nt), want(xs.size());
    for (size_t e = 0; e < xs.size(); ++e) {
      xs[e] = std::cos(0.11 * static_cast<double>(e));
      want[e] = 0.5 - 0.001 * static_cast<double>(e);
    }
    const std::vector<double> ys = want;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t m = 0; m < nt; ++m) {
        double& yi = want[static_cast<size_t>((codes[static_cast<size_t>(i)] - 1) * nt + m)];
        for (int32_t j = 0; j < n; ++j)
          yi += B.a(i, j) * xs[static_cast<size_t>((codes[static_cast<size_t>(j)] - 1) * nt + m)];
      }
    for (const int team : {1, 4}) {
      runtime::TeamScope scope;
      scope.set(team);
      std::vector<double> y = ys;
      ADelta_times_y_densem(B, y, xs, 1, start, 1, nt);
      EXPECT_EQ(y, want) << nt << " traits, team " << team;
    }
  }
}

TEST_F(GenotypedProducts, ThreeStoragesOfOneSymmetricMatrixAgree) {
  const densem B = test::densem_from_rows(kSymmetric);
  const auto want = reference([&](int i, int j) { return B.at(i, j); }, 2, 2);
  std::vector<double> yd = y0;
  ADelta_times_y_densem(B, yd, x, 2, kStart, 2, 2);
  expect_near(yd, want, "densem");
  sparse::dense_symm S;
  sparse::init_dense_symm(S, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) sparse::add_dense_symm(B.at(i, j), i, j, S);
  std::vector<double> ys = y0;
  ADelta_times_y_dense_symm(S, ys, x, 2, kStart, 2, 2);
  expect_near(ys, want, "dense_symm");
  // The hash matrix holds animal codes, each pair once as the upper triangle.
  for (const char* storage : {"u", "f"}) {
    sparse::sparse_hashm H;
    sparse::init_hashm(H, 5, std::nullopt, storage);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        if (kCodes[i - 1] <= kCodes[j - 1]) sparse::hashm_add(B.at(i, j), kCodes[i - 1], kCodes[j - 1], H);
    std::vector<double> yh = y0;
    ADelta_times_y_sparse_hashm(H, yh, x, 2, kStart, 2, 2);
    expect_near(yh, want, storage);
  }
}

TEST_F(GenotypedProducts, HashSlotsBelowTheDiagonalOrEmptyAddNothing) {
  sparse::sparse_hashm H;
  sparse::init_hashm(H, 5, std::nullopt, "f");
  sparse::hashm_add(1.5, 3, 2, H);
  std::vector<double> y = y0;
  ADelta_times_y_sparse_hashm(H, y, x, 2, kStart, 1, 2);
  EXPECT_EQ(y, y0);
  // A slot whose row value is 0 is empty whatever its value.
  for (int64_t s = 1; s <= H.size; ++s)
    if (H.row(s) != 0.0) H.row(s) = 0.0;
  ADelta_times_y_sparse_hashm(H, y, x, 2, kStart, 1, 2);
  EXPECT_EQ(y, y0);
  sparse::hashm_add(1.5, 2, 3, H);
  ADelta_times_y_sparse_hashm(H, y, x, 2, kStart, 1, 2);
  for (int m = 1; m <= 2; ++m) {
    const int e2 = 2 * (2 + 2 - 1) + m, e3 = 2 * (2 + 3 - 1) + m;
    EXPECT_EQ(y[e2 - 1], y0[e2 - 1] + 1.5 * x[e3 - 1]);
    EXPECT_EQ(y[e3 - 1], y0[e3 - 1] + 1.5 * x[e2 - 1]);
  }
}

TEST_F(GenotypedProducts, MessagesEmptyRunsAndOrderZero) {
  const densem B = test::densem_from_rows(kSymmetric);
  std::vector<double> y = y0;
  EXPECT_EQ(test::capture_stdout([&] { ADelta_times_y_densem(B, y, x, 2, kStart, 0, 2, 1); }),
            " ADelta_times_y_densem           3\n");
  EXPECT_EQ(genomic::genomic_options_state().msg, 1);  // kept for later calls
  EXPECT_EQ(y, y0);
  sparse::sparse_hashm H;
  sparse::init_hashm(H, 5, 8);
  EXPECT_EQ(test::capture_stdout([&] { ADelta_times_y_sparse_hashm(H, y, x, 2, kStart, 1, 2); }),
            " ADelta_times_y_sparse_hashm           5                    8           2           2\n");
  model::model_state().ntrait = 0;  // a model with no traits: nothing to add
  ADelta_times_y_densem(B, y, x, 2, kStart, 2, 2, 0);
  EXPECT_EQ(y, y0);
  const densem empty;
  sparse::dense_symm empty_symm;
  sparse::sparse_hashm empty_hash;
  EXPECT_EQ(test::expect_stop([&] { ADelta_times_y_densem(empty, y, x, 2, kStart, 2, 2); }),
            " ADelta_times_y_densem: n=0\n");
  EXPECT_EQ(test::expect_stop([&] { ADelta_times_y_dense_symm(empty_symm, y, x, 2, kStart, 2, 2); }),
            " ADelta_times_y_dense_symm: n=0\n");
  EXPECT_EQ(test::expect_stop([&] { ADelta_times_y_sparse_hashm(empty_hash, y, x, 2, kStart, 2, 2); }),
            " ADelta_times_y_sparse_hashm: n=0\n");
  EXPECT_EXIT(ADelta_times_y_densem(empty, y, x, 2, kStart, 2, 2), ::testing::ExitedWithCode(1), "");
}

// An equation outside x or y, or an effect outside the offsets, stops naming
// the routine before y changes.
TEST_F(GenotypedProducts, OutsideTheVectorsStops) {
  const densem B = test::densem_from_rows(kSymmetric);
  std::vector<double> y = y0;
  const std::vector<double> short_x(20);
  EXPECT_EQ(test::expect_stop([&] {
              ADelta_times_y_densem(B, y, short_x, 2, kStart, 2, 2);
            }).rfind(" ADelta_times_y_densem: ", 0),
            0u);
  EXPECT_EQ(test::expect_stop([&] {
              ADelta_times_y_densem(B, y, x, 2, kStart, 3, 2);
            }).rfind(" ADelta_times_y_densem: ", 0),
            0u);
  sparse::sparse_hashm H;
  sparse::init_hashm(H, 40);
  sparse::hashm_add(1.0, 3, 30, H);
  EXPECT_EQ(test::expect_stop([&] {
              ADelta_times_y_sparse_hashm(H, y, x, 2, kStart, 1, 2);
            }).rfind(" ADelta_times_y_sparse_hashm: ", 0),
            0u);
  genomic::genomic_genotype_store().GenId = {4, 2};
  sparse::dense_symm S;
  sparse::init_dense_symm(S, 3);
  EXPECT_EQ(test::expect_stop([&] {
              ADelta_times_y_dense_symm(S, y, x, 2, kStart, 2, 2);
            }).rfind(" ADelta_times_y_dense_symm: ", 0),
            0u);
  EXPECT_EQ(y, y0);
}

}  // namespace
}  // namespace orvex::singlestep
