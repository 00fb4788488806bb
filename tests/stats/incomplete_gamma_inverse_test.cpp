// Inverse incomplete gamma ratio: closed cases, statuses, and round trips
// x from p, then p from x, over shapes from tiny to large and both tails.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "reference_table.h"
#include "stats/incomplete_gamma.h"
#include "stats/incomplete_gamma_inverse.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

TEST(IncompleteGammaInverse, ClosedCasesAndStatuses) {
  double x = -1;
  int ierr = -99;
  gamma_ratio_inverse(1.0, x, -1.0, 0.5, 0.5, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(x, std::log(2.0), 1e-16);
  gamma_ratio_inverse(1.0, x, -1.0, 0.05, 0.95, ierr);
  EXPECT_NEAR(x, -std::log1p(-0.05), 1e-17);
  gamma_ratio_inverse(3.0, x, -1.0, 0.0, 1.0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(x, 0.0);
  gamma_ratio_inverse(3.0, x, -1.0, 1.0, 0.0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(x, DBL_MAX);
  gamma_ratio_inverse(3.0, x, -1.0, 0.5, 0.5 + 1e-10, ierr);
  EXPECT_EQ(ierr, -4);
  EXPECT_EQ(x, 0.0);
  gamma_ratio_inverse(0.0, x, -1.0, 0.5, 0.5, ierr);
  EXPECT_EQ(ierr, -2);
  // Tiny upper tail with a = 1/2: the asymptotic start is accepted as it stands.
  gamma_ratio_inverse(0.5, x, -1.0, 1.0, 1e-40, ierr);
  EXPECT_EQ(ierr, 0);
  double p = 0, q = 0;
  gamma_ratio(0.5, x, p, q, 0);
  EXPECT_LT(rel_diff(q, 1e-40), 1e-8);
}

TEST(IncompleteGammaInverse, RoundTripsAgainstTheRatio) {
  for (double a : {0.01, 0.2, 0.5, 0.9, 1.5, 3.0, 12.0, 80.0, 600.0, 1e4, 1e6}) {
    for (double p : {1e-30, 1e-8, 0.01, 0.3, 0.5, 0.7, 0.99, 1.0 - 1e-9}) {
      const double q = 1.0 - p;
      double x = -1.0;
      int ierr = -99;
      gamma_ratio_inverse(a, x, -1.0, p, q, ierr);
      if (std::log(p) / a < -700.0) {
        // The quantile (about p^(1/a)) underflows: the start is reported as 0.
        EXPECT_EQ(ierr, -3);
        continue;
      }
      ASSERT_GE(ierr, 0) << "a=" << a << " p=" << p;
      ASSERT_LE(ierr, 20);
      double pp = 0, qq = 0;
      gamma_ratio(a, x, pp, qq, 0);
      // Steps stop at a relative change of 1e-10 in x (or 1e-5 with |p - pn| <= 1e-5 p).
      if (p <= q) {
        EXPECT_LT(rel_diff(pp, p), 2e-5) << "a=" << a << " p=" << p << " ierr=" << ierr;
      } else {
        EXPECT_LT(rel_diff(qq, q), 2e-5) << "a=" << a << " p=" << p << " ierr=" << ierr;
      }
    }
  }
}

TEST(IncompleteGammaInverse, MatchesChiSquareQuantiles) {
  // x of the chi-square is twice the gamma quantile of shape df/2.
  for (const auto& r : read_reference("chi_square_quantile.txt")) {
    if (r[0] < 1e-300 || r[1] < 1e-300) continue;
    double x = 0;
    int ierr = 0;
    gamma_ratio_inverse(r[2] / 2.0, x, -1.0, r[0], r[1], ierr);
    ASSERT_GE(ierr, 0) << r[0] << " " << r[2];
    EXPECT_LT(rel_diff(2.0 * x, r[3]), 1e-6) << "p=" << r[0] << " df=" << r[2];
  }
}

TEST(IncompleteGammaInverse, GivenStartIsUsed) {
  double x = 0;
  int ierr = 0;
  gamma_ratio_inverse(4.0, x, 3.0, 0.4, 0.6, ierr);
  ASSERT_GT(ierr, 0);
  double p = 0, q = 0;
  gamma_ratio(4.0, x, p, q, 0);
  EXPECT_NEAR(p, 0.4, 1e-9);
}

TEST(IncompleteGammaInverse, KernelMatchesDensity) {
  for (double a : {0.3, 1.0, 7.5, 19.9, 20.0, 150.0}) {
    for (double x : {0.1, 1.0, a, 3.0 * a}) {
      const double want = std::exp(a * std::log(x) - x - std::lgamma(a));
      EXPECT_LT(rel_diff(gamma_kernel(a, x), want), 1e-12) << a << " " << x;
    }
  }
  EXPECT_EQ(gamma_kernel(25.0, 0.0), 0.0);
}

}  // namespace
}  // namespace orvex::stats
