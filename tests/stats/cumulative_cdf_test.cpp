// Cumulative distribution functions (central and non-central) against scipy.stats
// references, their edge cases, and the error flags they pass on.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"
#include "stats/cumulative_cdf.h"
#include "stats/noncentral_cdf.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

// Checks the functions directly, without the drivers' argument checks, on a table whose rows hold
// the kind, up to four arguments in r[1] to r[4], and the lower and upper tails in r[5] and r[6].
TEST(CumulativeCdf, MatchesScipyReferences) {
  const auto rows = read_reference("distributions.txt");
  // Without this guard an empty or truncated table would let the loop pass with nothing checked.
  ASSERT_GT(rows.size(), 30u);
  for (const auto& r : rows) {
    double cum = -1, ccum = -1;
    int flag = -1;
    double tol = 1e-12;
    switch (static_cast<int>(r[0])) {
      case 1:
        flag = noncentral_chi_square_cdf(r[1], r[2], r[3], cum, ccum);
        tol = 5e-5;  // the sums stop at terms below 1e-5 of the sum: an absolute accuracy
        break;
      case 2:
        flag = noncentral_f_cdf(r[1], r[2], r[3], r[4], cum, ccum);
        tol = 5e-4;  // the sums stop at terms below 1e-4 of the sum: an absolute accuracy
        break;
      case 3:
        flag = binomial_cdf(r[1], r[2], r[3], 1.0 - r[3], cum, ccum);
        break;
      case 4:
        flag = negative_binomial_cdf(r[1], r[2], r[3], 1.0 - r[3], cum, ccum);
        break;
      case 5:
        flag = poisson_cdf(r[1], r[2], cum, ccum);
        break;
      case 6:
        flag = t_cdf(r[1], r[2], cum, ccum);
        break;
      case 7:
        flag = f_cdf(r[1], r[2], r[3], cum, ccum);
        break;
      case 8:
        // This function takes x already multiplied by the scale, unlike the gamma driver, which
        // takes the two separately.
        flag = gamma_cdf(r[1] * r[3], r[2], cum, ccum);
        break;
    }
    ASSERT_EQ(flag, 0) << "kind " << r[0];
    // Only the smaller reference tail is compared, as an error there would vanish in the rounding
    // of the larger one; the sum check at the end of the loop covers the other tail.
    const double want_small = std::min(r[5], r[6]);
    const double got_small = r[5] <= r[6] ? cum : ccum;
    if (r[0] <= 2.0) {
      EXPECT_NEAR(got_small, want_small, tol) << "kind " << r[0] << " " << r[1] << " " << r[2];
    } else {
      EXPECT_LT(rel_diff(got_small, want_small), tol) << "kind " << r[0] << " " << r[1] << " " << r[2];
    }
    EXPECT_NEAR(cum + ccum, 1.0, 1e-14);
  }
}

TEST(CumulativeCdf, EdgeCases) {
  double c = -1, cc = -1;
  EXPECT_EQ(beta_cdf(0.0, 1.0, 2.0, 3.0, c, cc), 0);
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(cc, 1.0);
  beta_cdf(1.0, 0.0, 2.0, 3.0, c, cc);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(cc, 0.0);
  binomial_cdf(5.0, 5.0, 0.3, 0.7, c, cc);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(cc, 0.0);
  t_cdf(0.0, 7.0, c, cc);
  EXPECT_EQ(c, 0.5);
  EXPECT_EQ(cc, 0.5);
  double c2 = 0, cc2 = 0;
  t_cdf(1.7, 7.0, c, cc);
  t_cdf(-1.7, 7.0, c2, cc2);
  // Reflection swaps the tails: the lower tail at 1.7 is the upper tail at -1.7.
  EXPECT_NEAR(c, cc2, 1e-16);
  EXPECT_NEAR(cc, c2, 1e-16);
  f_cdf(0.0, 3.0, 4.0, c, cc);
  EXPECT_EQ(c, 0.0);
  gamma_cdf(0.0, 2.0, c, cc);
  EXPECT_EQ(cc, 1.0);
  poisson_cdf(0.0, 1.7, c, cc);
  // The probability of a zero count is exp(-mean).
  EXPECT_NEAR(c, std::exp(-1.7), 1e-15);
  poisson_cdf(3.0, 0.0, c, cc);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(cc, 0.0);
  chi_square_cdf(2.0, 2.0, c, cc);
  // With 2 degrees of freedom the upper tail is exp(-x/2), so x = 2 gives exp(-1).
  EXPECT_NEAR(cc, std::exp(-1.0), 1e-16);
}

// Invalid shapes must come back as a nonzero flag from the underlying gamma and beta ratios.
TEST(CumulativeCdf, RatioFailuresReachTheCaller) {
  double c = 0, cc = 0;
  EXPECT_NE(gamma_cdf(1.0, -2.0, c, cc), 0);
  // A failed gamma ratio leaves 2 in its first result, a value no probability can take.
  EXPECT_EQ(c, 2.0);
  EXPECT_NE(chi_square_cdf(1.0, -1.0, c, cc), 0);
  EXPECT_NE(poisson_cdf(-3.0, 2.0, c, cc), 0);
  // The Poisson lower tail is the upper gamma ratio with shape s + 1, so the tails are swapped and
  // the marker 2 appears in the second result.
  EXPECT_EQ(cc, 2.0);
  EXPECT_EQ(beta_cdf(0.5, 0.5, -1.0, 2.0, c, cc), 1);
  EXPECT_EQ(f_cdf(1.0, -3.0, 4.0, c, cc), 1);
  // The flag is the beta ratio's own code: 1 for a negative shape, as in the two calls above, and
  // 5 here because 0.5 + 0.6 is not 1.
  EXPECT_EQ(beta_cdf(0.5, 0.6, 1.0, 2.0, c, cc), 5);
  EXPECT_NE(noncentral_chi_square_cdf(3.0, -5.0, 1.0, c, cc), 0);
}

TEST(NoncentralCdf, ZeroNoncentralityIsCentral) {
  double c = 0, cc = 0, c0 = 0, cc0 = 0;
  noncentral_chi_square_cdf(3.3, 4.0, 0.0, c, cc);
  chi_square_cdf(3.3, 4.0, c0, cc0);
  // The equality is exact, so a zero non-centrality must not pass through the truncated series.
  EXPECT_EQ(c, c0);
  EXPECT_EQ(cc, cc0);
  noncentral_f_cdf(1.4, 3.0, 9.0, 0.0, c, cc);
  f_cdf(1.4, 3.0, 9.0, c0, cc0);
  EXPECT_EQ(c, c0);
  EXPECT_EQ(cc, cc0);
  noncentral_chi_square_cdf(0.0, 4.0, 2.0, c, cc);
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(cc, 1.0);
}

TEST(NoncentralCdf, LogGammaRationalAccuracy) {
  for (double x : {0.5, 1.0, 2.0, 3.0, 4.5, 7.0, 10.0, 30.0}) {
    // The tolerance is absolute while the logarithm is below 1 in size, because it is 0 at x = 1
    // and x = 2 and a relative limit would be meaningless there.
    EXPECT_NEAR(log_gamma_rational(x), std::lgamma(x), 6e-15 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
  }
}

}  // namespace
}  // namespace orvex::stats
