// Mean, variance and correlation helpers: the degenerate vectors (empty,
// single, constant), strided views, values checked against the textbook
// formulas worked by hand, and the trace and warning lines byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/correlation_helpers.h"
#include "genomic/genomic_options.h"

namespace orvex::genomic {
namespace {

using runtime::VectorRef;
using V = std::vector<double>;

TEST(CorrelationHelpers, VarianceAndMeanOfDegenerateAndPlainVectors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    V x;
    double variance, mean;
  } cases[] = {
      {{}, 0.0, nan},  // centered_variance of nothing is 0; mean_var_vector's is not a number
      {{3.0}, nan, 3.0},
      {{1.0, 1.0, 1.0}, 0.0, 1.0},
      {{1.0, 2.0, 3.0, 4.0}, 5.0 / 3.0, 2.5},
      {{0.1, 0.7, 0.2}, 0.10333333333333333, 1.0 / 3.0},
  };
  for (const Case& c : cases) {
    const double v = centered_variance(c.x);
    double m = 0, v2 = 0;
    mean_var_vector(c.x, m, v2);
    if (std::isnan(c.variance)) {
      EXPECT_TRUE(std::isnan(v));
      EXPECT_TRUE(std::isnan(v2));
    } else {
      EXPECT_NEAR(v, c.variance, 1e-15);
      if (!c.x.empty()) {
        EXPECT_NEAR(v2, c.variance, 1e-15);
      }
    }
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(std::isnan(m));
      EXPECT_TRUE(std::isnan(v2));
    } else {
      EXPECT_NEAR(m, c.mean, 1e-15);
    }
  }
  // A strided view: every other element of {1, 9, 2, 9, 3, 9, 4}.
  const V data{1, 9, 2, 9, 3, 9, 4};
  EXPECT_NEAR(centered_variance(VectorRef<const double>(data.data(), 4, 2)), 5.0 / 3.0, 1e-15);
}

TEST(CorrelationHelpers, CorrelationByHand) {
  double r = 1;
  corr_vectors(V{}, V{}, r);
  EXPECT_EQ(r, 0.0);
  corr_vectors(V{2, 2, 2}, V{1, 5, 3}, r);
  EXPECT_EQ(r, 0.0);
  // dx = -1, 0, 1; dy = -7/3, -1/3, 8/3: r = 5 / sqrt(2 * 114/9).
  corr_vectors(V{1, 2, 3}, V{2, 4, 7}, r);
  EXPECT_NEAR(r, 5.0 / std::sqrt(2.0 * 114.0 / 9.0), 1e-15);
  const std::string out = test::capture_stdout([&] { corr_vectors(V{1, 2, 3}, V{2, 4, 7, 100}, r); });
  EXPECT_EQ(out, " lengths of x and y differ, corr\n");
}

TEST(CorrelationHelpers, CorrelationXyGivenVariancesAndTrace) {
  reset_genomic_options_state();
  EXPECT_EQ(correlation_xy(V{1, 2, 3}, V{3, 1, 2}, 0, 0.0), 0.0);
  // A variance that is not a number is not 0: the correlation is computed.
  EXPECT_NEAR(correlation_xy(V{1, 2, 3}, V{2, 4, 7}, 0, std::numeric_limits<double>::quiet_NaN()),
              5.0 / std::sqrt(2.0 * 114.0 / 9.0), 1e-15);
  genomic_options_state().msg = 1;
  const std::string out = test::capture_stdout([] { correlation_xy(V{1, 1}, V{1, 3}, 7, std::nullopt, 2.0); });
  EXPECT_EQ(out,
            " Correlation \n"
            "     Mean, Var x   1.00000000000000        0.00000000000000     \n"
            "     Mean, Var y  -9999999.00000000        2.00000000000000     \n"
            "     Variance of X is Zero !!\n"
            "     corr(x,y)   0.00000000000000     \n");
  reset_genomic_options_state();
}

}  // namespace
}  // namespace orvex::genomic
