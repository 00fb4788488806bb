// Normal distribution functions against 40-digit references, the quantile with its
// convergence status, the t-quantile start and the log tail.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"
#include "runtime/stop.h"
#include "stats/normal_cdf.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

TEST(NormalCdf, MatchesReference) {
  for (const auto& r : read_reference("normal.txt")) {
    double c = -1, cc = -1;
    normal_cdf_pair(r[0], c, cc);
    EXPECT_LT(rel_diff(c, r[1]), 1e-14) << r[0];
    EXPECT_LT(rel_diff(cc, r[2]), 1e-14) << r[0];
  }
  double c = -1, cc = -1;
  normal_cdf_pair(0.0, c, cc);
  EXPECT_EQ(c, 0.5);
  EXPECT_EQ(cc, 0.5);
  // The upper tail at 40 is near 1e-350, below the smallest double, so the small side must be
  // exactly 0 and the other exactly 1.
  normal_cdf_pair(-40.0, c, cc);
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(cc, 1.0);
  normal_cdf_pair(40.0, c, cc);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(cc, 0.0);
}

TEST(NormalCdf, QuantileMatchesReferenceAndConverges) {
  for (const auto& r : read_reference("normal_quantile.txt")) {
    int status = -1;
    const double x = normal_quantile(r[0], r[1], status);
    // The value alone does not show whether the iteration settled, so the status is checked for
    // each row as well.
    EXPECT_EQ(status, kQuantileConverged) << r[0];
    EXPECT_NEAR(x, r[2], 1e-12 * std::max(1.0, std::fabs(r[2]))) << r[0];
  }
  EXPECT_NEAR(normal_quantile(0.5, 0.5), 0.0, 1e-13);
  EXPECT_NEAR(normal_quantile(0.975, 0.025), 1.959963984540054, 1e-13);
  // Swapping p and q must flip only the sign, to the last bit, hence no tolerance.
  EXPECT_EQ(normal_quantile(0.025, 0.975), -normal_quantile(0.975, 0.025));
}

TEST(NormalCdf, QuantileReportsBadProbability) {
  int status = -1;
  // Probabilities of 0 and 1 give the limiting infinities but are still reported as bad, so a
  // caller must read the status as well as the value.
  EXPECT_EQ(normal_quantile(0.0, 1.0, status), -INFINITY);
  EXPECT_EQ(status, kQuantileBadProbability);
  EXPECT_EQ(normal_quantile(1.0, 0.0, status), INFINITY);
  EXPECT_EQ(status, kQuantileBadProbability);
  EXPECT_TRUE(std::isnan(normal_quantile(NAN, 0.5, status)));
  EXPECT_EQ(status, kQuantileBadProbability);
}

TEST(NormalCdf, QuantileStartIsClose) {
  for (double p : {1e-10, 0.01, 0.3, 0.5, 0.8, 0.999}) {
    // The start only has to be near: for p = 1e-10 the quantile is about -6.36, so an error of up
    // to about 0.0127 is accepted.
    EXPECT_NEAR(normal_quantile_start(p), normal_quantile(p, 1.0 - p),
                2e-3 * std::max(1.0, std::fabs(normal_quantile(p, 1.0 - p))));
  }
}

TEST(NormalCdf, TQuantileStart) {
  for (double df : {1.0, 5.0, 100.0}) EXPECT_NEAR(t_quantile_start(0.5, 0.5, df), 0.0, 1e-13);
  // With 1e6 df the t quantile exceeds the normal one by about (z^3 + z) / (4 df) = 2.4e-6, inside
  // the 1e-5 allowed.
  EXPECT_NEAR(t_quantile_start(0.975, 0.025, 1e6), 1.959963984540054, 1e-5);
  // Cornish-Fisher start of the 97.5% point with 10 df (exact t: 2.228138851986274).
  EXPECT_NEAR(t_quantile_start(0.975, 0.025, 10.0), 2.228138851986274, 2e-3);
  EXPECT_EQ(t_quantile_start(0.025, 0.975, 10.0), -t_quantile_start(0.975, 0.025, 10.0));
}

TEST(NormalCdf, LogUpperTail) {
  for (double x : {8.0, 10.0, 20.0, 35.0}) {
    const double want = std::log(0.5 * std::erfc(x / std::sqrt(2.0)));
    EXPECT_NEAR(DLANOR(x), want, 1e-12 * std::fabs(want)) << x;
    // Only the magnitude of x counts, so the sign may be dropped.
    EXPECT_EQ(DLANOR(-x), DLANOR(x));
  }
  // At 5 the truncated series is good to a few parts in a million.
  EXPECT_NEAR(DLANOR(5.0), std::log(0.5 * std::erfc(5.0 / std::sqrt(2.0))), 1e-5);
  runtime::set_stop_throws(true);
  // 4.999 lies just under 5, the smallest magnitude checked above.
  EXPECT_THROW(DLANOR(4.999), runtime::StopCalled);
  runtime::set_stop_throws(false);
}

}  // namespace
}  // namespace orvex::stats
