// Multivariate normal, Wishart, inverse-Wishart and covariance samplers: the
// documented values, the variates each call consumes (by the generator's
// position), distribution checks with fixed seeds against scipy's critical
// values, the block identities of the covariance sampler, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "dense/cholesky.h"
#include "random_test_util.h"
#include "reference_table.h"
#include "stats/cumulative_cdf.h"
#include "stats/multivariate_normal.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"
#include "stats/wishart.h"

namespace orvex::stats {
namespace {

using dense::Matrix;
using dense::MatrixRef;
using dense::VectorRef;
using test::current_seeds;
using test::expect_fatal;
using test::ks_statistic;
using test::read_reference;

// The fixture adds nothing to its base, which resets the generator and the multivariate normal
// workspace before and after each test. Many tests lean on that: they call a sampler, note the
// generator's position, reset, and draw the same variates by hand to compare values or positions.
// A reset left out between the two halves would compare different parts of the stream.
class Samplers : public test::FreshRandomState {};

// Builds a square matrix with d on its diagonal; the other elements stay as the sized constructor
// leaves them, which these tests take to be zero.
Matrix<double> diag(std::initializer_list<double> d) {
  Matrix<double> m(static_cast<int64_t>(d.size()), static_cast<int64_t>(d.size()));
  int64_t i = 0;
  for (double v : d) m(i, i) = v, ++i;
  return m;
}

// A symmetric positive definite matrix of order n from a fixed sequence.
Matrix<double> spd(int64_t n, uint64_t seed) {
  // The matrix is built as m m' + 0.5 I. The product is positive semidefinite and the added term
  // lifts each eigenvalue to at least about 0.5, so tests can rely on a factorization without zero
  // pivots.
  Matrix<double> m(n, n), a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence is the same on each
      // platform.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // The shift keeps the top 53 bits, which a double holds exactly. Dividing by 2^53 gives [0,
      // 1), and the subtraction centres the value in [-0.5, 0.5).
      m(i, j) = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = i == j ? 0.5 : 0.0;
      // Elements (i, j) and (j, i) add the same products in the same order, so the result is
      // symmetric to the last bit, not only within rounding.
      for (int64_t k = 0; k < n; ++k) s += m(i, k) * m(j, k);
      a(i, j) = s;
    }
  return a;
}

// Keeps the lower tail p, because ks_statistic expects a distribution function; the upper tail q
// is dropped.
double chi_square_p(double x, double df) {
  double p = 0, q = 0;
  chi_square_cdf(x, df, p, q);
  return p;
}

// ---- generator library form ----

TEST_F(Samplers, LibraryVectorOfOrderOne) {
  std::vector<float> mean{1.0f}, covm{4.0f}, parm(3, -1.0f), x(1), work(1);
  SETGMN(mean, covm, 1, parm);
  // The array holds the order, the mean, then the factor of the covariance: order 1, mean 1 and
  // sqrt(4) = 2.
  EXPECT_EQ(parm, (std::vector<float>{1.0f, 1.0f, 2.0f}));
  random_mvn_from_parameters(parm, x, work);
  EXPECT_TRUE(test::matches_digits(x[0], "2.7406549")) << x[0];
  reset_random_state();
  // A second copy of the covariance is needed because SETGMN overwrites its argument with the
  // factor, so covm no longer holds 4 here.
  std::vector<float> covm2{4.0f}, y(1);
  random_multivariate_normal_lib(mean, covm2, 1, y);
  EXPECT_EQ(y[0], x[0]);
}

TEST_F(Samplers, LibraryVectorOfOrderTwo) {
  // Columns (4, 2) and (2, 5); the strict lower triangle is neither read nor changed.
  std::vector<float> mean{0.5f, -1.5f}, covm{4.0f, 99.0f, 2.0f, 5.0f}, parm(6), x(2), work(2);
  SETGMN(mean, covm, 2, parm);
  // By hand: sqrt(4) = 2, then 2 / 2 = 1, then sqrt(5 - 1 * 1) = 2. The 99 marks the element below
  // the diagonal and must survive.
  EXPECT_EQ(covm, (std::vector<float>{2.0f, 99.0f, 1.0f, 2.0f}));
  // For order 2 the array has 6 elements: the order, two means and the three elements of the upper
  // factor.
  EXPECT_EQ(parm, (std::vector<float>{2.0f, 0.5f, -1.5f, 2.0f, 1.0f, 2.0f}));
  random_mvn_from_parameters(parm, x, work);
  reset_random_state();
  const float z1 = random_std_normal(), z2 = random_std_normal();
  EXPECT_EQ(x[0], 2.0f * z1 + 0.5f);
  // The parentheses matter: the comparison is exact in single precision, so the products must be
  // summed before the mean is added, as in the sampler.
  EXPECT_EQ(x[1], (1.0f * z1 + 2.0f * z2) + -1.5f);
  EXPECT_EQ(work, (std::vector<float>{z1, z2}));
}

TEST_F(Samplers, LibraryFactorReportsTheFailingColumn) {
  // With all ones the first pivot is 1 and the second is 1 - 1 * 1 = 0. Zero is not positive, so
  // column 2 is reported, counted from 1.
  std::vector<float> a{1, 1, 1, 1};
  int32_t info = -1;
  cholesky_upper_r4(a.data(), 2, 2, info);
  EXPECT_EQ(info, 2);
  // Stored by columns (4, 0) and (2, 5), this has pivots 4 and 5 - 1 = 4, so info must go back to
  // 0 from the 2 left by the failure.
  std::vector<float> b{4, 0, 2, 5};
  cholesky_upper_r4(b.data(), 2, 2, info);
  EXPECT_EQ(info, 0);
}

TEST_F(Samplers, LibraryParameterArrayOfOrderZeroDrawsNothing) {
  std::vector<float> parm{0.0f, 7.0f}, x{3.0f}, work{4.0f};
  random_mvn_from_parameters(parm, x, work);
  EXPECT_EQ(x[0], 3.0f);
  // Starting from true shows that the query itself wrote false: the generator has not been seeded,
  // hence nothing was drawn.
  bool seeded = true;
  rng_seeds_set(seeded);
  EXPECT_FALSE(seeded);
}

// ---- double precision ----

TEST_F(Samplers, MultivariateNormalDocumentedVector) {
  const std::vector<double> mean{0.1, 0.2, 0.3};
  const auto v = Matrix<double>::from_rows({{2, 0.6, 0.3}, {0.6, 1.5, 0.4}, {0.3, 0.4, 1.2}});
  const auto x = sample_multivariate_normal(mean, v);
  ASSERT_EQ(x.size(), 3u);
  // The documented values have ten decimals, so rounding alone allows 5e-11; the tolerance adds a
  // little to that.
  EXPECT_NEAR(x[0], 1.3308289156, 6e-11);
  EXPECT_NEAR(x[1], 1.5721617558, 6e-11);
  EXPECT_NEAR(x[2], 2.7453811631, 6e-11);
}

TEST_F(Samplers, MultivariateNormalWorkspaceGrowsNeverShrinks) {
  // A reference to the live state, not a copy, so the later checks see the workspace change after
  // each call.
  const auto& ws = multivariate_normal_state();
  EXPECT_EQ(ws.capacity, 0);
  const std::vector<double> empty;
  EXPECT_TRUE(sample_multivariate_normal(empty, Matrix<double>(0, 0)).empty());
  EXPECT_EQ(ws.capacity, 0);
  bool seeded = true;
  rng_seeds_set(seeded);
  EXPECT_FALSE(seeded);  // nothing drawn
  // Order 8 allocates 8, order 5 fits and leaves 8, and order 10 grows to exactly 10. The factor
  // is a full square, so its sizes are 64, 64 and 100.
  for (auto [n, cap] : {std::pair{8, 8}, {5, 8}, {10, 10}}) {
    const std::vector<double> mean(static_cast<size_t>(n), 0.0);
    const auto v = spd(n, 3);
    EXPECT_EQ(sample_multivariate_normal(mean, v).size(), static_cast<size_t>(n));
    EXPECT_EQ(ws.capacity, cap);
    EXPECT_EQ(ws.factor.size(), static_cast<size_t>(cap * cap));
    EXPECT_EQ(ws.draws.size(), static_cast<size_t>(cap));
  }
}

TEST_F(Samplers, MultivariateNormalDiagonalAndDependentRows) {
  // Diagonal: mean + sqrt(v) z. A zero row: the mean exactly, and its variate
  // still drawn but influencing nothing.
  const std::vector<double> mean{1, 2, 3};
  const auto x = sample_multivariate_normal(mean, diag({4, 0, 9}));
  const auto pos = current_seeds();
  reset_random_state();
  const double z1 = random_std_normal(), z2 = random_std_normal(), z3 = random_std_normal();
  // z2 is drawn only to move the generator on; without it z3 would be the second variate, and the
  // position check would fail.
  static_cast<void>(z2);
  EXPECT_EQ(current_seeds(), pos);
  EXPECT_DOUBLE_EQ(x[0], 1 + 2 * z1);
  EXPECT_EQ(x[1], 2.0);
  EXPECT_DOUBLE_EQ(x[2], 3 + 3 * z3);
}

TEST_F(Samplers, MultivariateNormalMahalanobisDistances) {
  const auto ref = read_reference("random_samplers.txt");
  // The table's rows are: 0 the critical values, 1 to 3 the variances of the Wishart elements, 4
  // the mean, 5 to 9 the covariance and 10 to 14 its inverse. The tests address rows by number, so
  // a change of layout must be made in each of them.
  ASSERT_EQ(ref.size(), 15u);
  std::vector<double> mean = ref[4];
  Matrix<double> v(5, 5), vinv(5, 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      v(i, j) = ref[5 + static_cast<size_t>(i)][static_cast<size_t>(j)];
      vinv(i, j) = ref[10 + static_cast<size_t>(i)][static_cast<size_t>(j)];
    }
  set_all_seeds(51, 5151);
  const int n = 100000;
  std::vector<double> d(n);
  for (int r = 0; r < n; ++r) {
    const auto x = sample_multivariate_normal(mean, v);
    double s = 0;
    // The squared Mahalanobis distance. If mean and covariance are both right it is chi-square
    // with 5 degrees of freedom, so a single test covers the whole joint distribution.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) s += (x[i] - mean[i]) * vinv(i, j) * (x[j] - mean[j]);
    d[static_cast<size_t>(r)] = s;
  }
  EXPECT_LT(ks_statistic(d, [](double x) { return chi_square_p(x, 5); }), ref[0][1]);
}

// ---- variates consumed, by the generator's position ----

TEST_F(Samplers, VariateSequences) {
  // gamma shapes (> 0) and normals (0) in the documented order.
  const auto g = spd(6, 11);
  // One call and the variates it should consume. A positive entry stands for a standard gamma of
  // that shape and 0 for a standard normal; the replay loop below draws them in this order and
  // discards the values.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<float> sequence;
  } cases[] = {
      {"Wishart n=3 df=5",
       [] {
         // The shapes are half of 5, 4 and 3, that is 2.5, 2.0 and 1.5. The second gamma is
         // followed by one normal and the third by two, which fills a triangular factor of order
         // 3.
         sample_wishart(diag({1, 2, 3}), 5);
       },
       {2.5f, 2.0f, 0, 1.5f, 0, 0}},
      {"inverse Wishart n=3 df=5",
       [] {
         sample_inverse_wishart(diag({1, 2, 3}), 5);
       },
       {2.5f, 2.0f, 0, 1.5f, 0, 0}},
      {"inverse Wishart corr n=3 df=5",
       [] {
         Matrix<double> r(3, 3);
         std::vector<double> sd(3);
         const std::vector<int32_t> idx{2};
         sample_inverse_wishart_corr(idx, diag({1, 2, 3}), 5, r, sd);
       },
       {2.5f, 2.0f, 0, 1.5f, 0, 0}},
      {"Wishart n=1 df=4", [] { sample_wishart(diag({2}), 4); }, {2.0f}},
      {"Wishart n=0", [] { sample_wishart(Matrix<double>(0, 0), 0); }, {}},
      {"covariance nI=2 nJ=3 nu=12",
       [&g] {
         Matrix<double> out(6, 6);
         std::vector<double> sd(3);
         const std::vector<int32_t> i{2, 5}, j{1, 3, 6};
         // Three stages. An inverse Wishart of order 2 with 12 degrees of freedom takes 6, 5.5 and
         // a normal; the 2 * 3 coefficients take six normals; an inverse Wishart of order 3 with
         // 12 - 2 = 10 takes 5, 4.5, a normal, 4 and two normals.
         sample_covariance_with_correlation_block(i, j, g, 12, out, sd);
       },
       {6, 5.5f, 0, 0, 0, 0, 0, 0, 0, 5, 4.5f, 0, 4, 0, 0}},
      {"covariance empty I",
       [&g] {
         Matrix<double> out(6, 6);
         std::vector<double> sd(2);
         const std::vector<int32_t> i, j{4, 1};
         sample_covariance_with_correlation_block(i, j, g, 5, out, sd);
       },
       {2.5f, 2.0f, 0}},
      {"covariance empty J",
       [&g] {
         Matrix<double> out(6, 6);
         std::vector<double> sd;
         const std::vector<int32_t> i{3, 2}, j;
         // With J empty only the first stage runs, with shapes 4 / 2 = 2 and 3 / 2 = 1.5, and sd
         // may have length zero.
         sample_covariance_with_correlation_block(i, j, g, 4, out, sd);
       },
       {2.0f, 1.5f, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_random_state();
    // The workspace outlives a call, so it is cleared too and no case depends on the one before
    // it.
    reset_multivariate_normal_state();
    c.call();
    const auto pos = current_seeds();
    reset_random_state();
    for (float shape : c.sequence) {
      if (shape > 0) {
        static_cast<void>(random_std_gamma(shape));
      } else {
        static_cast<void>(random_std_normal());
      }
    }
    if (c.sequence.empty()) {
      bool seeded = true;
      rng_seeds_set(seeded);
      EXPECT_FALSE(seeded);
    } else {
      EXPECT_EQ(current_seeds(), pos);
    }
  }
}

// ---- Wishart and its inverses ----

TEST_F(Samplers, WishartOfOrderOne) {
  const auto w = sample_wishart(diag({2.5}), 7);
  reset_random_state();
  // Seven degrees of freedom mean a gamma of shape 7 / 2 = 3.5; twice that gamma is the chi-square
  // variate.
  const float g = random_std_gamma(3.5f);
  // The root is taken in single precision on purpose. Its relative rounding error can reach about
  // 6e-8, so a root in double would generally miss the 1e-13 tolerance below.
  const double a = static_cast<double>(sqrtf(g + g));
  EXPECT_NEAR(w(0, 0), 2.5 * a * a, 1e-13 * w(0, 0));
}

TEST_F(Samplers, InverseIsTheGeneralizedInverseOfTheSameDraw) {
  const auto s = spd(4, 21);
  const auto w = sample_wishart(s, 9);
  const auto pos = current_seeds();
  reset_random_state();
  const auto r = sample_inverse_wishart(s, 9);
  EXPECT_EQ(current_seeds(), pos);
  // The equality is exact: the inverse sampler must consume the same variates and end with the
  // same generalized inverse as inverting W directly.
  EXPECT_EQ(r, dense::cholesky_ginv_r8(w.ref()));
  // Only the diagonal and the lower triangle of S are used.
  auto s2 = s;
  // Element (0, 3) lies above the diagonal. A value this large would change the draw visibly if it
  // were read.
  s2(0, 3) = 1e6;
  reset_random_state();
  EXPECT_EQ(sample_wishart(s2, 9), w);
}

TEST_F(Samplers, InverseWishartWithStandardisedRows) {
  const auto s = spd(4, 31);
  const auto inv = sample_inverse_wishart(s, 8);
  struct Case {
    std::vector<int32_t> index;
  } cases[] = {{{}}, {{1, 2, 3, 4}}, {{3, 3, 1}}};
  for (const auto& c : cases) {
    reset_random_state();
    Matrix<double> r(4, 4);
    // The -1 shows that each entry is written: a listed row gets its standard deviation, an
    // unlisted one 1.0.
    std::vector<double> sd(4, -1.0);
    sample_inverse_wishart_corr(c.index, s, 8, r, sd);
    std::vector<bool> listed(4, false);
    for (int32_t k : c.index) listed[static_cast<size_t>(k - 1)] = true;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(sd[i], listed[i] ? std::sqrt(inv(i, i)) : 1.0);
      for (int j = 0; j < 4; ++j) {
        // Divides by the row's value and then by the column's. Dividing once by their product
        // could round differently and break the exact comparison.
        const double want = inv(i, j) / (listed[i] ? sd[i] : 1.0) / (listed[j] ? sd[j] : 1.0);
        EXPECT_EQ(r(i, j), want);
      }
      if (listed[i]) {
        EXPECT_NEAR(r(i, i), 1.0, 4.5e-16);
      }
    }
  }
}

TEST_F(Samplers, DependentRowsGiveZeroRowsWithoutAMessage) {
  // Row and column 3 of S are the sum of rows 1 and 2.
  auto s = spd(4, 41);
  for (int j = 0; j < 4; ++j) s(2, j) = s(0, j) + s(1, j);
  // Must follow the row loop. At i = 2 it reads the new s(2, 0) and s(2, 1), so the corner becomes
  // the sum of the four leading elements and the matrix is symmetric with an exact dependency.
  for (int i = 0; i < 4; ++i) s(i, 2) = s(i, 0) + s(i, 1);
  Matrix<double> w, inv, r(4, 4);
  std::vector<double> sd(4);
  const std::string out = orvex::test::capture_stdout([&] {
    w = sample_wishart(s, 6);
    inv = sample_inverse_wishart(s, 6);
    // All rows are listed so that the dependent one is also put through the standardisation, where
    // its zero standard deviation matters.
    const std::vector<int32_t> all{1, 2, 3, 4};
    sample_inverse_wishart_corr(all, s, 6, r, sd);
  });
  EXPECT_EQ(out, "");
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(w(2, k), 0.0);
    EXPECT_EQ(w(k, 2), 0.0);
    EXPECT_EQ(inv(2, k), 0.0);
    EXPECT_EQ(r(k, 2), 0.0);
    EXPECT_TRUE(std::isfinite(sd[k]));
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(r(k, j)));
  }
  EXPECT_EQ(sd[2], 0.0);  // mended: a listed dependent row reports sd 0, not a division by zero
  EXPECT_NEAR(r(0, 0), 1.0, 4.5e-16);
}

TEST_F(Samplers, WishartDistribution) {
  // Mended product A'A: W(i,i)/S(i,i) is chi-square with df degrees of freedom
  // (with A A' the first diagonal would gain n - 1 squared normals), and the
  // mean of W is df S within four standard errors of scipy's variances.
  const auto ref = read_reference("random_samplers.txt");
  // The first critical value belongs to samples of 20000, the n of this test; the second, used
  // elsewhere, is for 100000. Changing n requires another value.
  const double crit = ref[0][0];
  const auto s = diag({1, 2, 3});
  const int n = 20000, df = 10;
  set_all_seeds(106, 601);
  std::vector<std::vector<double>> d(3, std::vector<double>(n));
  Matrix<double> sum(3, 3);
  for (int r = 0; r < n; ++r) {
    const auto w = sample_wishart(s, df);
    for (int i = 0; i < 3; ++i) {
      d[static_cast<size_t>(i)][static_cast<size_t>(r)] = w(i, i) / s(i, i);
      for (int j = 0; j < 3; ++j) sum(i, j) += w(i, j);
    }
  }
  for (int i = 0; i < 3; ++i) {
    // The 10 repeats df, since this lambda captures nothing. The 8 used for the inverse draws
    // below is 10 - 3 + 1; all three must change together.
    EXPECT_LT(ks_statistic(d[static_cast<size_t>(i)], [](double x) { return chi_square_p(x, 10); }), crit) << i;
    for (int j = 0; j < 3; ++j) {
      // The table holds the variance of one element, so dividing by n before the root gives the
      // standard error of the mean over n draws.
      const double se = std::sqrt(ref[1 + static_cast<size_t>(i)][static_cast<size_t>(j)] / n);
      EXPECT_LT(std::fabs(sum(i, j) / n - df * s(i, j)), 4 * se) << i << "," << j;
    }
  }
  // Inverse draws: 1/(S(i,i) R(i,i)) is chi-square with df - n + 1 degrees of freedom.
  set_all_seeds(107, 701);
  for (int r = 0; r < n; ++r) {
    const auto inv = sample_inverse_wishart(s, df);
    for (int i = 0; i < 3; ++i) d[static_cast<size_t>(i)][static_cast<size_t>(r)] = 1.0 / (s(i, i) * inv(i, i));
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_LT(ks_statistic(d[static_cast<size_t>(i)], [](double x) { return chi_square_p(x, 8); }), crit) << i;
}

// ---- covariance sampler ----

Matrix<double> sub(const Matrix<double>& m, const std::vector<int32_t>& r, const std::vector<int32_t>& c) {
  // Picks rows r and columns c, counted from 1, in the order given: {5, 2} puts variable 5 first.
  // An empty list gives a matrix with no rows or columns.
  Matrix<double> s(static_cast<int64_t>(r.size()), static_cast<int64_t>(c.size()));
  for (size_t j = 0; j < c.size(); ++j)
    for (size_t i = 0; i < r.size(); ++i)
      s(static_cast<int64_t>(i), static_cast<int64_t>(j)) = m(r[i] - 1, c[j] - 1);
  return s;
}

// Plain triple loop that adds into c, so it relies on a new matrix starting at zero. The caller
// must make a.cols() equal b.rows().
Matrix<double> mul(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> c(a.rows(), b.cols());
  for (int64_t i = 0; i < a.rows(); ++i)
    for (int64_t j = 0; j < b.cols(); ++j)
      for (int64_t k = 0; k < a.cols(); ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

Matrix<double> transpose(const Matrix<double>& a) {
  Matrix<double> t(a.cols(), a.rows());
  for (int64_t i = 0; i < a.rows(); ++i)
    for (int64_t j = 0; j < a.cols(); ++j) t(j, i) = a(i, j);
  return t;
}

TEST_F(Samplers, CovarianceSamplerBlockIdentities) {
  const auto g = spd(6, 61);
  const std::vector<int32_t> iset{2, 5}, jset{1, 3, 6};
  const int32_t nu = 12;
  // The -7 and -3 fills, and one more sd element than J needs, reveal writes outside the positions
  // the sampler owns.
  Matrix<double> out(6, 6, -7.0);
  std::vector<double> sd(4, -3.0);
  sample_covariance_with_correlation_block(iset, jset, g, nu, out, sd);

  // The first draw and the coefficients, from the same seed by the steps' own
  // parameters computed here by plain products.
  reset_random_state();
  reset_multivariate_normal_state();
  // This must be the first draw after the reset and the normal vector below the second, with only
  // plain arithmetic between them; another draw here would shift the coefficients.
  const auto sigma1 = sample_inverse_wishart(sub(g, iset, iset), nu);
  const auto s11inv = dense::cholesky_ginv_r8(sub(g, iset, iset).ref());
  const auto s12 = sub(g, iset, jset);
  const auto hmat = mul(s11inv, s12);
  auto s221 = sub(g, jset, jset);
  const auto q = mul(mul(transpose(s12), s11inv), s12);
  for (int j = 0; j < 3; ++j)
    for (int l = 0; l < 3; ++l) s221(j, l) -= q(j, l);
  Matrix<double> k(6, 6);
  for (int j = 0; j < 3; ++j)
    for (int l = 0; l < 3; ++l)
      for (int i = 0; i < 2; ++i)
        for (int kk = 0; kk < 2; ++kk) k(j * 2 + i, l * 2 + kk) = s221(j, l) * sigma1(i, kk);
  // Reads the 2 by 3 matrix as a vector of 6. This works only because the storage runs down the
  // columns, matching the numbering j * 2 + i.
  const auto b = sample_multivariate_normal(VectorRef<const double>(hmat.data(), 6), k);

  const auto r = sub(out, jset, jset);
  const auto sij = sub(out, iset, jset);
  const auto sii = sub(out, iset, iset);
  const auto rinv = dense::cholesky_ginv_r8(r.ref());
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(r(j, j), 1.0, 4e-16);
    EXPECT_GT(sd[static_cast<size_t>(j)], 0.0);
    for (int l = 0; l < 3; ++l) EXPECT_EQ(r(j, l), r(l, j));
  }
  EXPECT_EQ(sd[3], -3.0);
  EXPECT_EQ(sub(out, jset, iset), transpose(sij));
  const auto coef = mul(sij, rinv);  // = -B
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(coef(i, j), -b[static_cast<size_t>(j * 2 + i)], 1e-9) << i << "," << j;
  const auto schur = mul(mul(sij, rinv), transpose(sij));
  for (int i = 0; i < 2; ++i)
    for (int kk = 0; kk < 2; ++kk)
      EXPECT_NEAR(sii(i, kk) - schur(i, kk), sigma1(i, kk), 1e-9 * std::fabs(sigma1(i, i))) << i << "," << kk;
  EXPECT_EQ(out(3, 3), -7.0);  // position 4 belongs to neither set
  EXPECT_EQ(out(3, 0), -7.0);
}

TEST_F(Samplers, CovarianceSamplerSameStorageAndEmptySets) {
  const auto g = spd(5, 71);
  const std::vector<int32_t> iset{1, 4}, jset{5, 2};
  Matrix<double> out(5, 5);
  std::vector<double> sd(2);
  sample_covariance_with_correlation_block(iset, jset, g, 9, out, sd);
  // G and out in one storage.
  reset_random_state();
  reset_multivariate_normal_state();
  Matrix<double> shared = g;
  std::vector<double> sd2(2);
  sample_covariance_with_correlation_block(iset, jset, MatrixRef<const double>(shared.ref()), 9, shared.ref(), sd2);
  // Equality here means that the blocks of G were used before the output replaced them. Only the
  // union of the two sets is compared: variable 3 is in neither, so it keeps G's value in the
  // shared matrix but not in out.
  EXPECT_EQ(sub(shared, {1, 2, 4, 5}, {1, 2, 4, 5}), sub(out, {1, 2, 4, 5}, {1, 2, 4, 5}));
  EXPECT_EQ(sd2, sd);
  EXPECT_EQ(shared(2, 2), g(2, 2));

  // Empty J: the I block is exactly the first draw; sd untouched.
  reset_random_state();
  Matrix<double> o2(5, 5, 8.0);
  std::vector<double> sd3{4.0};
  sample_covariance_with_correlation_block(iset, std::vector<int32_t>{}, g, 6, o2, sd3);
  reset_random_state();
  const auto first = sample_inverse_wishart(sub(g, iset, iset), 6);
  EXPECT_EQ(sub(o2, iset, iset), first);
  EXPECT_EQ(sd3[0], 4.0);
  EXPECT_EQ(o2(1, 1), 8.0);

  // Empty I: the J block is the correlation matrix of one inverse draw.
  reset_random_state();
  Matrix<double> o3(5, 5);
  std::vector<double> sd4(2);
  sample_covariance_with_correlation_block(std::vector<int32_t>{}, jset, g, 6, o3, sd4);
  reset_random_state();
  Matrix<double> rc(2, 2);
  std::vector<double> sdc(2);
  // The indices are {1, 2} and not J, because sub has already moved variables 5 and 2 to the first
  // two places.
  sample_inverse_wishart_corr(std::vector<int32_t>{1, 2}, sub(g, jset, jset), 6, rc, sdc);
  EXPECT_EQ(sd4, sdc);
  const auto rj = sub(o3, jset, jset);
  // The standard deviations agree exactly, but the correlations are only required to agree within
  // rounding.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(rj(i, j), rc(i, j), 1e-15);
}

TEST_F(Samplers, CovarianceSamplerDependentSecondBlock) {
  // Variable 6 is the sum of variables 1 and 3, all three in J.
  auto g = spd(6, 81);
  for (int j = 0; j < 6; ++j) g(5, j) = g(0, j) + g(2, j);
  // Runs after the row loop so that the corner is built from the new row and the dependency is
  // exact in both directions.
  for (int i = 0; i < 6; ++i) g(i, 5) = g(i, 0) + g(i, 2);
  const std::vector<int32_t> iset{2, 4}, jset{1, 3, 6};
  Matrix<double> out(6, 6);
  std::vector<double> sd(3);
  const std::string msg =
      orvex::test::capture_stdout([&] { sample_covariance_with_correlation_block(iset, jset, g, 10, out, sd); });
  EXPECT_EQ(msg, "");
  EXPECT_EQ(sd[2], 0.0);
  for (int k = 0; k < 6; ++k) {
    for (int j = 0; j < 6; ++j) EXPECT_TRUE(std::isfinite(out(k, j)));
    if (k == 0 || k == 2 || k == 5) {
      EXPECT_EQ(out(5, k), 0.0);
    }
  }
  EXPECT_NEAR(out(0, 0), 1.0, 4e-16);
}

TEST_F(Samplers, Stops) {
  const auto g = spd(4, 91);
  // A name for the trace, the call that must stop, and the exact text it prints, including the
  // padding of the numbers.
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string out;
  } cases[] = {
      {"SETGMN P",
       [] {
         std::vector<float> m{1}, c{1}, p(3);
         SETGMN(m, c, 0, p);
       },
       " P nonpositive in SETGMN\n Value of P:            0\nP nonpositive in SETGMN\n"},
      {"SETGMN COVM",
       [] {
         // The same singular matrix of ones as in the factor test: its second pivot is 0.
         std::vector<float> m{1, 1}, c{1, 1, 1, 1}, p(6);
         SETGMN(m, c, 2, p);
       },
       "  COVM not positive definite in SETGMN\n COVM not positive definite in SETGMN\n"},
      {"multivariate normal not semidefinite",
       [] {
         // The first pivot is 1 and the second 1 - 2 * 2 = -3. A negative pivot is refused,
         // whereas a zero one is accepted as a dependent row.
         sample_multivariate_normal(std::vector<double>{0, 0}, Matrix<double>::from_rows({{1, 2}, {2, 1}}));
       },
       " Matrix not semipositive-definite, row            2\n"},
      // Mended: too few degrees of freedom and indices out of range, before any draw.
      {"Wishart df",
       [] {
         sample_wishart(diag({1, 1, 1}), 2);
       },
       "  Degrees of freedom below the order in sample_wishart\n  DF =            2  Order =            3\n"
       " Degrees of freedom below the order in sample_wishart\n"},
      {"inverse Wishart df",
       [] {
         sample_inverse_wishart(diag({1, 1}), -1);
       },
       "  Degrees of freedom below the order in sample_inverse_wishart\n  DF =           -1  Order =            2\n"
       " Degrees of freedom below the order in sample_inverse_wishart\n"},
      {"corr index",
       [] {
         Matrix<double> r(2, 2);
         std::vector<double> sd(2);
         sample_inverse_wishart_corr(std::vector<int32_t>{1, 3}, diag({1, 1}), 5, r, sd);
       },
       "  Index out of range in sample_inverse_wishart_corr\n  Index =            3  Legal range is 1 to           "
       " 2\n"
       " Index out of range in sample_inverse_wishart_corr\n"},
      {"covariance nu below nI",
       [&g] {
         Matrix<double> out(4, 4);
         std::vector<double> sd(1);
         sample_covariance_with_correlation_block(std::vector<int32_t>{1, 2, 3}, std::vector<int32_t>{4}, g, 2, out,
                                                  sd);
       },
       "  Degrees of freedom below the order in sample_covariance_with_correlation_block\n"
       "  NU =            2  nI =            3  nJ =            1\n"
       " Degrees of freedom below the order in sample_covariance_with_correlation_block\n"},
      {"covariance nu - nI below nJ",
       [&g] {
         Matrix<double> out(4, 4);
         std::vector<double> sd(2);
         // Here nu = 3 is enough for the first draw of order 2, but 3 - 2 = 1 is below the order 2
         // of the second. The previous case fails already at nI.
         sample_covariance_with_correlation_block(std::vector<int32_t>{1, 2}, std::vector<int32_t>{3, 4}, g, 3, out,
                                                  sd);
       },
       "  Degrees of freedom below the order in sample_covariance_with_correlation_block\n"
       "  NU =            3  nI =            2  nJ =            2\n"
       " Degrees of freedom below the order in sample_covariance_with_correlation_block\n"},
      {"covariance index",
       [&g] {
         Matrix<double> out(4, 4);
         std::vector<double> sd(1);
         // Nine degrees of freedom satisfy both order checks, so only the index 0 can cause this
         // stop.
         sample_covariance_with_correlation_block(std::vector<int32_t>{0}, std::vector<int32_t>{4}, g, 9, out, sd);
       },
       "  Index out of range in sample_covariance_with_correlation_block\n"
       "  Index =            0  Legal range is 1 to            4\n"
       " Index out of range in sample_covariance_with_correlation_block\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the call twice: once in this process to compare the text, and once in a child process
    // to check exit status 1.
    expect_fatal(c.f, c.out);
  }
  // The refusals come before any draw; a bad matrix stops after the draws.
  for (int which = 0; which < 2; ++which) {
    reset_random_state();
    // The cases are picked by position: 3 is the Wishart with too few degrees of freedom and 2 the
    // matrix that is not semidefinite. Inserting a case before them means adjusting these numbers.
    static_cast<void>(orvex::test::expect_stop(which == 0 ? cases[3].f : cases[2].f));
    bool seeded = false;
    rng_seeds_set(seeded);
    EXPECT_EQ(seeded, which == 1);
  }
}

}  // namespace
}  // namespace orvex::stats
