// Incomplete beta ratio against 60-digit references across its decision tree,
// the special cases and errors, symmetry, and the beta kernels.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"
#include "stats/beta_kernels.h"
#include "stats/dist_elementary.h"
#include "stats/incomplete_beta.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

// Rows hold a, b, x, y and the two tails. Both tails are held to a relative tolerance, so neither
// may be formed as 1 minus the other when it is the tiny one.
TEST(IncompleteBeta, MatchesReferenceAcrossMethods) {
  const auto rows = read_reference("beta_ratio.txt");
  ASSERT_GT(rows.size(), 250u);
  for (const auto& r : rows) {
    double w = -1.0, w1 = -1.0;
    int ierr = -1;
    beta_ratio(r[0], r[1], r[2], r[3], w, w1, ierr);
    // Stop at the first error code, since the results are then not probabilities.
    ASSERT_EQ(ierr, 0) << r[0] << " " << r[1] << " " << r[2];
    EXPECT_LT(rel_diff(w, r[4]), 5e-12) << "a=" << r[0] << " b=" << r[1] << " x=" << r[2];
    EXPECT_LT(rel_diff(w1, r[5]), 5e-12) << "a=" << r[0] << " b=" << r[1] << " x=" << r[2];
  }
}

// Exchanging a with b and x with y must exchange the two results. This needs no reference values,
// so it checks that both orders of the arguments reach the same accuracy.
TEST(IncompleteBeta, SwappingArgumentsSwapsResults) {
  for (const auto& r : read_reference("beta_ratio.txt")) {
    double w = 0, w1 = 0, v = 0, v1 = 0;
    int e1 = 0, e2 = 0;
    beta_ratio(r[0], r[1], r[2], r[3], w, w1, e1);
    beta_ratio(r[1], r[0], r[3], r[2], v, v1, e2);
    EXPECT_LT(rel_diff(v, w1), 1e-12) << r[0] << " " << r[1] << " " << r[2];
    EXPECT_LT(rel_diff(v1, w), 1e-12) << r[0] << " " << r[1] << " " << r[2];
  }
}

// Code 1 is a negative or NaN shape, 2 both shapes zero, 3 and 4 x or y outside 0 to 1, 5 a sum
// other than 1, and 6 and 7 a zero shape together with its own x or y at zero, where the ratio has
// no definite value.
TEST(IncompleteBeta, SpecialCasesAndErrors) {
  struct Case {
    double a, b, x, y;
    int ierr;
    double w, w1;
  };
  // One zero shape is allowed: a = 0 moves all probability to x = 0 and gives 1, and b = 0 gives
  // 0. Two tiny shapes tend to b / (a + b), hence 0.5 for the equal pair of 1e-20.
  const Case cases[] = {
      {2, 3, 0.4, 0.6, 0, 0.5248, 0.4752},
      {1, 1, 0.3, 0.7, 0, 0.3, 0.7},
      {0, 2, 0.5, 0.5, 0, 1, 0},
      {2, 0, 0.5, 0.5, 0, 0, 1},
      {0, 0, 0.5, 0.5, 2, 0, 0},
      {-1, 2, 0.5, 0.5, 1, 0, 0},
      {2, 3, 1.5, -0.5, 3, 0, 0},
      {2, 3, 0.5, 1.5, 4, 0, 0},
      {2, 3, 0.4, 0.5, 5, 0, 0},
      {0, 3, 0, 1, 6, 0, 0},
      {2, 0, 1, 0, 7, 0, 0},
      {2, 3, 0, 1, 0, 0, 1},
      {2, 3, 1, 0, 0, 1, 0},
      {1e-20, 1e-20, 0.3, 0.7, 0, 0.5, 0.5},
      {NAN, 2, 0.5, 0.5, 1, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from -1 shows that an error really writes 0 to both results and does not just leave
    // them alone.
    double w = -1, w1 = -1;
    int ierr = -1;
    beta_ratio(c.a, c.b, c.x, c.y, w, w1, ierr);
    EXPECT_EQ(ierr, c.ierr) << c.a << " " << c.b << " " << c.x;
    EXPECT_NEAR(w, c.w, 1e-15) << c.a << " " << c.b << " " << c.x;
    EXPECT_NEAR(w1, c.w1, 1e-15) << c.a << " " << c.b << " " << c.x;
  }
}

TEST(IncompleteBeta, StandaloneSeriesAgreeWithRatio) {
  const double eps = 1e-15;
  double w = 0, w1 = 0;
  int ierr = 0;
  beta_ratio(1e-17, 0.7, 0.3, 0.7, w, w1, ierr);
  // This series returns the upper tail w1, while the small-b series below returns the lower tail
  // w.
  EXPECT_LT(rel_diff(beta_ratio_small_a(1e-17, 0.7, 0.3, eps), w1), 1e-13);
  beta_ratio(0.7, 1e-17, 0.3, 0.7, w, w1, ierr);
  EXPECT_LT(rel_diff(beta_ratio_small_b(0.7, 1e-17, 0.3, eps), w), 1e-13);
  beta_ratio(150.0, 160.0, 0.45, 0.55, w, w1, ierr);
  // The continued fraction expects a - (a + b) * x from its caller, here 150 - 139.5 = 10.5; the
  // value is positive because x lies below the mean a / (a + b).
  const double lambda = 150.0 - 310.0 * 0.45;
  EXPECT_LT(rel_diff(beta_continued_fraction(150.0, 160.0, 0.45, 0.55, lambda, 15 * eps), w), 1e-13);
  EXPECT_LT(rel_diff(beta_power_series(2.0, 0.5, 0.2, eps),
                     [] {
                       double v = 0, v1 = 0;
                       int e = 0;
                       beta_ratio(2.0, 0.5, 0.2, 0.8, v, v1, e);
                       return v;
                     }()),
            1e-14);
}

// The expansion adds its contribution to w instead of assigning it, so the caller must set w
// beforehand; starting from 0 shows the contribution alone.
TEST(IncompleteBeta, LargeShapeExpansionFlagsItsEnds) {
  double w = 0.0;
  int ierr = -1;
  // x = 1 leaves nothing to expand in: flagged, w unchanged.
  beta_large_a_expansion(20.0, 0.5, 1.0, 0.0, w, 1e-15, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(w, 0.0);
  // A regular case adds a positive contribution.
  beta_large_a_expansion(40.0, 0.5, 0.97, 0.03, w, 1e-15, ierr);
  EXPECT_EQ(ierr, 0);
  // w was still 0 after the flagged call, so a positive value comes from this call only.
  EXPECT_GT(w, 0.0);
}

TEST(IncompleteBeta, LargeShapeRegionGivesProbabilities) {
  // Large a against b <= 1 near x = 1 runs the asymptotic expansion, also where the
  // result underflows; every result must be a probability with no error.
  for (double a : {16.0, 120.0, 1e4, 8.6e5, 1e7}) {
    for (double b : {0.05, 0.5, 0.95, 3.5}) {
      for (double y : {1e-12, 1e-6, 1e-3, 0.01, 0.1, 0.3}) {
        double w = -1, w1 = -1;
        int ierr = -1;
        // y is passed as chosen and x is derived from it. Near x = 1 the small y carries the
        // information: 1 - 1e-12 keeps only about four digits of it.
        beta_ratio(a, b, 1.0 - y, y, w, w1, ierr);
        EXPECT_EQ(ierr, 0) << a << " " << b << " " << y;
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 1.0);
        // The tails must still add up to 1 where w has underflowed to 0 or to a subnormal.
        EXPECT_NEAR(w + w1, 1.0, 1e-15);
      }
    }
  }
  // Points where the expansion's terms fall below the normal range (found by a scan).
  const double at_underflow[][3] = {{862815.0, 0.617673, 0.000860372},
                                    {86940.7, 0.639893, 0.00852179},
                                    {834134.0, 0.0713005, 0.000886968},
                                    {424945.0, 0.51894, 0.00175036}};
  for (const auto& c : at_underflow) {
    double w = -1, w1 = -1;
    int ierr = -1;
    beta_ratio(c[0], c[1], 1.0 - c[2], c[2], w, w1, ierr);
    EXPECT_EQ(ierr, 0) << c[0];
    // An upper limit is enough, because w may be a subnormal or 0 here; w1 must then be exactly 1.
    EXPECT_LT(w, 1e-300) << c[0];
    EXPECT_EQ(w1, 1.0);
  }
}

TEST(BetaKernels, LogBetaAndPrefactors) {
  // The reference uses long double because the terms nearly cancel. For a = 9 and b = 1e5 each
  // large term is about 1e6, where doubles are 2e-10 apart, while the result is near -93 and is
  // checked to about 2e-12. This relies on a platform whose long double is wider than double.
  auto lb = [](double a, double b) {
    return static_cast<double>(std::lgamma(static_cast<long double>(a)) + std::lgamma(static_cast<long double>(b)) -
                               std::lgamma(static_cast<long double>(a) + b));
  };
  EXPECT_NEAR(log_beta(1.0, 1.0), 0.0, 1e-16);
  // B(2, 3) is 1! * 2! / 4! = 1/12.
  EXPECT_NEAR(log_beta(2.0, 3.0), std::log(1.0 / 12.0), 1e-15);
  // B(1/2, 1/2) equals pi.
  EXPECT_NEAR(log_beta(0.5, 0.5), std::log(M_PI), 1e-15);
  for (auto [a, b] : {std::pair{10.0, 20.0},
                      {0.3, 0.9},
                      {0.5, 12.0},
                      {1.5, 1.7},
                      {1.5, 5.0},
                      {1.5, 30.0},
                      {4.5, 6.5},
                      {4.5, 50.0},
                      {5.5, 3000.0},
                      {9.0, 1e5}}) {
    EXPECT_NEAR(log_beta(a, b), lb(a, b), 2e-14 * std::max(1.0, std::fabs(lb(a, b)))) << a << " " << b;
    // The order of the shapes must not matter beyond rounding.
    EXPECT_NEAR(log_beta(b, a), log_beta(a, b), 1e-15 * std::max(1.0, std::fabs(lb(a, b))));
  }
  // The kernel is x^a * y^b / B(a, b): 0.16 * 0.216 * 12 = 0.41472.
  EXPECT_NEAR(beta_kernel(2.0, 3.0, 0.4, 0.6), 0.41472, 1e-15);
  EXPECT_EQ(beta_kernel(2.0, 3.0, 0.0, 1.0), 0.0);
  for (auto [a, b, x] : {std::tuple{2.0, 3.0, 0.4},
                         {0.5, 0.7, 0.2},
                         {0.5, 4.5, 0.6},
                         {0.4, 12.0, 0.1},
                         {9.0, 11.0, 0.45},
                         {30.0, 8.5, 0.8}}) {
    const double want = std::exp(a * std::log(x) + b * std::log1p(-x) - lb(a, b));
    EXPECT_LT(rel_diff(beta_kernel(a, b, x, 1.0 - x), want), 1e-13) << a << " " << b << " " << x;
    // The first argument of the scaled form is an exponent: the kernel is multiplied by its
    // exponential, so 0 changes nothing and 5 multiplies by exp(5).
    EXPECT_LT(rel_diff(beta_kernel_scaled(0, a, b, x, 1.0 - x), beta_kernel(a, b, x, 1.0 - x)), 1e-15);
    EXPECT_LT(rel_diff(beta_kernel_scaled(5, a, b, x, 1.0 - x), std::exp(5.0) * want), 1e-13);
  }
  EXPECT_NEAR(log_gamma_sum(1.0, 1.0), 0.0, 1e-16);
  // The function is the log gamma of the sum of its arguments, here ln of 3! = 6.
  EXPECT_NEAR(log_gamma_sum(2.0, 2.0), std::log(6.0), 1e-15);
  // The result is ln(gamma(b) / gamma(a + b)), so the first argument only enters through the sum
  // 23.5.
  EXPECT_NEAR(log_gamma_quotient(3.5, 20.0), std::lgamma(20.0) - std::lgamma(23.5), 1e-13);
  // The correction is what remains of log beta after Stirling's leading terms, (a - 1/2) ln a for
  // each gamma. The linear terms cancel, and of the three constants ln(2 pi)/2 one is left,
  // 0.9189.
  EXPECT_NEAR(log_beta_correction(8.0, 12.0),
              (std::lgamma(8.0) + std::lgamma(12.0) - std::lgamma(20.0)) -
                  (7.5 * std::log(8.0) + 11.5 * std::log(12.0) - 19.5 * std::log(20.0) + 0.9189385332046728),
              1e-13);
}

}  // namespace
}  // namespace orvex::stats
