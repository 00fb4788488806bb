// ln Gamma, Stirling remainders and digamma against 40-digit references.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"
#include "runtime/stop.h"
#include "stats/beta_kernels.h"
#include "stats/log_gamma.h"
#include "stats/noncentral_cdf.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

TEST(LogGamma, MatchesReference) {
  for (const auto& r : read_reference("log_gamma.txt")) {
    // ln Gamma is zero at 1 and 2, where a purely relative bound would shrink to nothing, so
    // errors are measured against at least 1.
    const double tol = std::fabs(r[1]) < 1e-3 ? 1e-16 : 3e-15;
    EXPECT_NEAR(log_gamma(r[0]), r[1], tol * std::max(1.0, std::fabs(r[1]))) << r[0];
    if (r[0] >= 0.5) {
      EXPECT_NEAR(log_gamma_rational(r[0]), r[1], 1e-14 * std::max(1.0, std::fabs(r[1]))) << r[0];
    }
  }
  EXPECT_NEAR(log_gamma(1.0), 0.0, 1e-16);
  EXPECT_NEAR(log_gamma(2.0), 0.0, 1e-16);
  EXPECT_LT(rel_diff(log_gamma(10.0), std::log(362880.0)), 1e-15);
  EXPECT_NEAR(log_gamma_rational(1.0), 0.0, 1e-14);
}

TEST(LogGamma, Gamma1NearOrigin) {
  for (double a : {-0.2, -0.05, 0.0, 0.3, 0.59, 0.6, 1.0, 1.25}) {
    // The expected value is 0 at a = 0 and a = 1, so the fixed 2e-16 keeps the bound above zero
    // there.
    EXPECT_NEAR(log_gamma1(a), std::lgamma(1.0 + a), 2e-16 + 3e-15 * std::fabs(std::lgamma(1.0 + a))) << a;
  }
}

TEST(LogGamma, StirlingRemainder) {
  // Stirling's leading terms; the constant is ln(2 pi)/2.
  auto stirling = [](double z) { return (z - 0.5) * std::log(z) - z + 0.9189385332046728; };
  for (double z : {0.5, 2.0, 6.0, 6.000001, 10.0, 1e3}) {
    EXPECT_NEAR(DSTREM(z), std::lgamma(z) - stirling(z), 2e-14 * std::max(1.0, std::lgamma(z))) << z;
  }
  // The remainder is close to 1/(12 z), so moving z from 6 to 6.000001 should change it by only
  // about 2.3e-9; a much larger gap would mean a jump at 6.
  EXPECT_NEAR(DSTREM(6.0), DSTREM(6.000001), 2e-8);
  EXPECT_NEAR(log_beta_stirling_remainder(3.0, 5.0), DSTREM(3.0) + (DSTREM(5.0) - DSTREM(8.0)), 1e-16);
  const double lb = log_beta(7.0, 9.0);
  const double st = stirling(7.0) + stirling(9.0) - stirling(16.0);
  EXPECT_NEAR(log_beta_stirling_remainder(7.0, 9.0), lb - st, 1e-13);
}

TEST(LogGamma, StirlingRemainderStopsOnNonPositive) {
  // The switch turns a stop into an exception that can be caught here, and it is put back to false
  // at the end so that later tests do not inherit it.
  runtime::set_stop_throws(true);
  EXPECT_THROW(DSTREM(0.0), runtime::StopCalled);
  EXPECT_THROW(log_beta_stirling_remainder(-1.0, 3.0), runtime::StopCalled);
  runtime::set_stop_throws(false);
}

TEST(LogGamma, Digamma) {
  for (const auto& r : read_reference("digamma.txt")) {
    // Beyond the largest 32-bit integer the result is ln x alone (error 1/(2x)).
    const double tol = std::max(2e-14 * std::max(1.0, std::fabs(r[1])), 1.0 / std::fabs(r[0]));
    EXPECT_NEAR(digamma(r[0]), r[1], r[0] > 2147483647.0 ? tol : 2e-14 * std::max(1.0, std::fabs(r[1]))) << r[0];
  }
  EXPECT_NEAR(digamma(1.0), -0.5772156649015329, 1e-15);
  // 0 is what comes back at the poles, which are zero and the negative integers, -3e9 among them.
  EXPECT_EQ(digamma(-2.0), 0.0);
  EXPECT_EQ(digamma(0.0), 0.0);
  EXPECT_EQ(digamma(-3e9), 0.0);
}

}  // namespace
}  // namespace orvex::stats
