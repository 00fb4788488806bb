// The starting approximation of the normal quantile and the polynomial it is
// built from, against published quantiles and hand-worked sums.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stats/normal_functions.h"

namespace orvex::stats::normal_functions {
namespace {

// The rational start (Odeh and Evans) is within 1.5e-8 of the quantile over
// 1e-20 < p < 1; the Newton steps of inverse_normal take it to full precision.
TEST(NormalStart, WithinItsBoundOfPublishedQuantiles) {
  struct Case {
    double p, x;
  } cases[] = {{0.5, 0.0},
               {0.025, -1.959963984540054},
               {0.975, 1.959963984540054},
               {0.1, -1.2815515655446004},
               {0.001, -3.090232306167813},
               {1e-10, -6.361340902404056}};
  for (const Case& c : cases) {
    EXPECT_NEAR(inverse_normal_start(c.p), c.x, 1.5e-8) << c.p;
    EXPECT_NEAR(inverse_normal(c.p, 1.0 - c.p), c.x, 1e-12 * (1.0 + std::fabs(c.x))) << c.p;
  }
  // Symmetric where 1 - p is exact.
  for (double p : {0.25, 0.125, 0.0625, 0.375})
    EXPECT_EQ(inverse_normal_start(1.0 - p), -inverse_normal_start(p)) << p;
}

TEST(NormalStart, PolynomialValueByHand) {
  const std::vector<double> c{1.0, 2.0, 3.0, -0.5};
  EXPECT_EQ(polynomial_value(c.data(), 0, 2.0), 0.0);
  EXPECT_EQ(polynomial_value(c.data(), 1, 2.0), 1.0);
  EXPECT_EQ(polynomial_value(c.data(), 3, 2.0), 17.0);  // 1 + 2*2 + 3*4
  EXPECT_EQ(polynomial_value(c.data(), 4, 2.0), 13.0);  // 17 - 0.5*8
  EXPECT_EQ(polynomial_value(c.data(), 4, -1.0), 2.5);  // 1 - 2 + 3 + 0.5
  EXPECT_EQ(polynomial_value(c.data(), 4, 0.0), 1.0);
}

}  // namespace
}  // namespace orvex::stats::normal_functions
