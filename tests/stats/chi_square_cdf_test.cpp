// Chi-square driver: tail probabilities against 60-digit references, quantiles and
// degrees of freedom by search with round trips, and the status convention.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "reference_table.h"
#include "runtime/fpmode.h"
#include "stats/chi_square_cdf.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

TEST(ChiSquareCdf, TailsMatchReferenceAcrossDegreesOfFreedom) {
  const auto rows = read_reference("chi_square.txt");
  ASSERT_GT(rows.size(), 60u);
  for (const auto& r : rows) {
    int which = 1, status = -99;
    double p = 0.0, q = 0.0, x = r[0], df = r[1], bound = -7.0;
    cdf_chi_square(which, p, q, x, df, status, bound);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(bound, -7.0);  // untouched on success
    EXPECT_LT(rel_diff(p, r[2]), 2e-12) << "x=" << r[0] << " df=" << r[1];
    EXPECT_LT(rel_diff(q, r[3]), 2e-12) << "x=" << r[0] << " df=" << r[1];
  }
}

TEST(ChiSquareCdf, MarkerTestRoadUnderFlushToZero) {
  // The program runs with flush-to-zero and denormals-are-zero; the p-values of the
  // marker tests (1 and 2 degrees of freedom) must not change under that mode. The
  // mode is per thread, so the check runs on a thread of its own.
  const auto rows = read_reference("chi_square.txt");
  int checked = 0, wrong = 0;
  std::thread worker([&] {
    runtime::set_ftz_daz();
    for (const auto& r : rows) {
      if (r[1] != 1.0 && r[1] != 2.0) continue;
      int status = -1;
      double p = 0, q = 0, x = r[0], df = r[1], bound = 0;
      cdf_chi_square(1, p, q, x, df, status, bound);
      ++checked;
      if (status != 0 || rel_diff(q, r[3]) > 2e-12 || rel_diff(p, r[2]) > 2e-12) ++wrong;
    }
  });
  worker.join();
  EXPECT_GT(checked, 20);
  EXPECT_EQ(wrong, 0);
}

TEST(ChiSquareCdf, WorkedValues) {
  int status = -1;
  double p = 0, q = 0, x = 0.0, df = 2.0, bound = 0;
  cdf_chi_square(1, p, q, x, df, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
  x = 2.0;
  cdf_chi_square(1, p, q, x, df, status, bound);
  EXPECT_NEAR(q, std::exp(-1.0), 1e-16);
  EXPECT_NEAR(p, 1.0 - std::exp(-1.0), 1e-16);
  // Quantile of the 95% point with one degree of freedom.
  p = 0.95;
  q = 0.05;
  df = 1.0;
  cdf_chi_square(2, p, q, x, df, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(x, 3.841458820694124, 3.841458820694124 * 2e-8);
}

TEST(ChiSquareCdf, ArgumentErrors) {
  struct Case {
    int which;
    double p, q, x, df;
    int status;
    double bound;
  };
  const Case cases[] = {
      {1, 0, 0, -1.0, 2.0, -4, 0.0},   {1, 0, 0, 1.0, 0.0, -5, 0.0},    {0, 0.5, 0.5, 1, 1, -1, 1.0},
      {4, 0.5, 0.5, 1, 1, -1, 3.0},    {2, 0.3, 0.6, 1, 1, 3, 1.0},     {2, 1.0, 0.0, 1, 1, -3, 0.0},
      {2, -0.1, 0.5, 1, 1, -2, 0.0},   {2, 1.1, 0.5, 1, 1, -2, 1.0},    {3, 0.5, 1.5, 1, 1, -3, 1.0},
      {3, 0.5, 0.5, -2.0, 1, -4, 0.0}, {2, 0.5, 0.5, 1, -1.0, -5, 0.0}, {1, 0, 0, NAN, 2.0, -4, 0.0},
  };
  for (const auto& c : cases) {
    double p = c.p, q = c.q, x = c.x, df = c.df, bound = -9.0;
    int status = 99;
    cdf_chi_square(c.which, p, q, x, df, status, bound);
    EXPECT_EQ(status, c.status) << c.which << " " << c.p << " " << c.q << " " << c.x << " " << c.df;
    EXPECT_EQ(bound, c.bound) << c.which;
    if (c.which == 1 && c.status < 0) {
      EXPECT_EQ(p, c.p);
      EXPECT_EQ(q, c.q);
    }
  }
}

TEST(ChiSquareCdf, QuantilesMatchReferenceAndRoundTrip) {
  const auto rows = read_reference("chi_square_quantile.txt");
  ASSERT_GT(rows.size(), 40u);
  for (const auto& r : rows) {
    double p = r[0], q = r[1], x = 0.0, df = r[2], bound = 0;
    int status = -1;
    cdf_chi_square(2, p, q, x, df, status, bound);
    ASSERT_EQ(status, 0) << "p=" << r[0] << " df=" << r[2];
    EXPECT_LT(rel_diff(x, r[3]), 5e-8) << "p=" << r[0] << " q=" << r[1] << " df=" << r[2];
    // p from x, then compare the smaller tail (the one the search matched). The search
    // stops at relative change 1e-8 in x; a tail's relative change is about x/2 times
    // larger, so the tolerance grows with x.
    const double tol = 2e-8 * std::max(2.0, x);
    double p2 = 0, q2 = 0;
    cdf_chi_square(1, p2, q2, x, df, status, bound);
    ASSERT_EQ(status, 0);
    if (p <= q) {
      EXPECT_LT(rel_diff(p2, p), tol) << "df=" << df;
    } else {
      EXPECT_LT(rel_diff(q2, q), tol) << "df=" << df;
    }
  }
}

TEST(ChiSquareCdf, DegreesOfFreedomRoundTrip) {
  for (double df0 : {0.3, 1.0, 4.0, 25.0, 400.0}) {
    for (double x : {0.5 * df0, df0, 2.0 * df0 + 1.0}) {
      double p = 0, q = 0, xx = x, df = df0, bound = 0;
      int status = -1;
      cdf_chi_square(1, p, q, xx, df, status, bound);
      ASSERT_EQ(status, 0);
      double found = 0.0;
      cdf_chi_square(3, p, q, xx, found, status, bound);
      ASSERT_EQ(status, 0) << df0 << " " << x;
      EXPECT_LT(rel_diff(found, df0), 1e-6) << df0 << " " << x;
    }
  }
}

TEST(ChiSquareCdf, SearchBeyondRangeReportsBound) {
  // At x = 0 the lower tail is 0 for every df: no df gives P = 1/2.
  double p = 0.5, q = 0.5, x = 0.0, df = 0.0, bound = 0;
  int status = -1;
  cdf_chi_square(3, p, q, x, df, status, bound);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bound, 1e-300);
  // Upper tail 1e-300 at huge x with df 1e300 cannot be reached in the x range.
  p = 0.0;
  q = 1.0;
  df = 1.0;
  cdf_chi_square(2, p, q, x, df, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_LT(x, 1e-6);
}

}  // namespace
}  // namespace orvex::stats
