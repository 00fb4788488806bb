// Incomplete gamma ratio against 60-digit reference values, the closed forms of
// the special cases, and the error convention.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"
#include "stats/dist_elementary.h"
#include "stats/incomplete_gamma.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

TEST(IncompleteGamma, MatchesReferenceTableAcrossRegions) {
  const auto rows = read_reference("gamma_ratio.txt");
  // An empty table would pass the loop unnoticed, so the row count is asserted first; the columns
  // are a, x, p and q.
  ASSERT_GT(rows.size(), 200u);
  for (const auto& r : rows) {
    double p = -1.0, q = -1.0;
    gamma_ratio(r[0], r[1], p, q, 0);
    // Each tail to 1e-12 of itself (the smaller one is computed directly), and the
    // pair to 1 within rounding.
    EXPECT_LT(rel_diff(p, r[2]), 2e-12) << "a=" << r[0] << " x=" << r[1];
    EXPECT_LT(rel_diff(q, r[3]), 2e-12) << "a=" << r[0] << " x=" << r[1];
  }
}

TEST(IncompleteGamma, LowerAccuracyClassesStayWithinTheirTargets) {
  const auto rows = read_reference("gamma_ratio.txt");
  for (const auto& r : rows) {
    for (int ind : {1, 2}) {
      double p = -1.0, q = -1.0;
      gamma_ratio(r[0], r[1], p, q, ind);
      // These bounds are absolute, unlike the relative ones of the ind = 0 test: with ind = 2 a
      // tail of 1e-6 may come back as 0 and still pass.
      const double tol = ind == 1 ? 5e-6 : 5e-3;
      EXPECT_LT(std::fabs(p - r[2]), tol) << "ind=" << ind << " a=" << r[0] << " x=" << r[1];
      EXPECT_LT(std::fabs(q - r[3]), tol) << "ind=" << ind << " a=" << r[0] << " x=" << r[1];
    }
  }
}

TEST(IncompleteGamma, WorkedValues) {
  struct Case {
    double a, x, p, q;
  };
  // For a = 1 the upper tail is exp(-x), for a = 1/2 it is erfc(sqrt(x)), and for a = 2 it is (1 +
  // x) exp(-x), which at x = 3 gives 4 exp(-3).
  const Case cases[] = {
      {1.0, 1.0, 1.0 - std::exp(-1.0), std::exp(-1.0)},
      {0.5, 0.1, std::erf(std::sqrt(0.1)), std::erfc(std::sqrt(0.1))},
      {2.0, 3.0, 1.0 - 4.0 * std::exp(-3.0), 4.0 * std::exp(-3.0)},
      {0.0, 5.0, 1.0, 0.0},
      {3.0, 0.0, 0.0, 1.0},
      {100.0, 100.0, 0.5132987982791486, 0.4867012017208514},
  };
  for (const auto& c : cases) {
    double p = -1.0, q = -1.0;
    gamma_ratio(c.a, c.x, p, q, 0);
    EXPECT_NEAR(p, c.p, 1e-14) << c.a << " " << c.x;
    EXPECT_NEAR(q, c.q, 1e-14) << c.a << " " << c.x;
  }
}

// A p of 2 cannot be a probability, so it serves as the error mark; q keeps what the caller stored
// and means nothing until p has been checked.
TEST(IncompleteGamma, ErrorsSetTwoAndLeaveQ) {
  struct Case {
    double a, x;
  };
  // Zero is accepted for a or for x alone, as in the worked values, but not for both at once.
  const Case cases[] = {{-1.0, 1.0}, {1.0, -1.0}, {0.0, 0.0}, {NAN, 1.0}, {1.0, NAN}};
  for (const auto& c : cases) {
    double p = 0.25, q = 0.75;
    gamma_ratio(c.a, c.x, p, q, 0);
    EXPECT_EQ(p, 2.0);
    EXPECT_EQ(q, 0.75);
  }
}

TEST(IncompleteGamma, SmallShapeSeriesAgreesWithRatio) {
  // gamma_ratio_small_a with its own prefactor and tolerance gives the same tails.
  for (double a : {0.05, 0.3, 0.5, 0.8, 1.0}) {
    for (double x : {0.01, 0.2, 0.9, 1.5, 6.0}) {
      const double r = std::exp(-x + a * std::log(x)) / std::tgamma(a);
      double p = 0.0, q = 0.0, pr = 0.0, qr = 0.0;
      gamma_ratio_small_a(a, x, r, p, q, machine_real_constant(1));
      gamma_ratio(a, x, pr, qr, 0);
      EXPECT_LT(rel_diff(p, pr), 1e-12) << a << " " << x;
      EXPECT_LT(rel_diff(q, qr), 1e-12) << a << " " << x;
    }
  }
  // x = 0 has to give exact ends even though the prefactor passed here is 1 and not the 0 that the
  // formula would yield.
  double p = -1.0, q = -1.0;
  gamma_ratio_small_a(1.0, 0.0, 1.0, p, q, 1e-15);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
}

}  // namespace
}  // namespace orvex::stats
