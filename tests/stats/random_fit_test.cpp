// Goodness of fit of the variates and the wrappers with fixed seeds, 10^6 draws
// each: Kolmogorov-Smirnov and a 100-bin equiprobable chi-square at significance
// 0.001, with the bin edges and critical values from scipy (committed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "random_test_util.h"
#include "reference_table.h"
#include "stats/cumulative_cdf.h"
#include "stats/normal_cdf.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"
#include "stats/random_wrappers.h"

namespace orvex::stats {
namespace {

using test::read_reference;

constexpr int kDraws = 1000000;

double normal_p(double z) {
  double p = 0, q = 0;
  normal_cdf_pair(z, p, q);
  return p;
}

double gamma_p(double x, double a) {
  // The support starts at 0, so a draw of 0 or less has probability 0 and gamma_cdf is not called
  // for it.
  if (x <= 0) return 0.0;
  double p = 0, q = 0;
  gamma_cdf(x, a, p, q);
  return p;
}

// One distribution to test: draw makes a variate, cdf gives its exact distribution function, and
// id picks both the row of bin edges and the seeds, so it must be unique and match the table.
struct Fit {
  int id;
  const char* name;
  std::function<double()> draw;
  std::function<double(double)> cdf;
};

class VariateFit : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_random_state();
    const auto rows = read_reference("random_fit.txt");
    // One row of critical values and 18 rows of edges, for ids 1 to 18; a fatal failure here makes
    // GoogleTest skip the test body, so no fit runs without its edges.
    ASSERT_EQ(rows.size(), 19u);
    ks_critical_ = rows[0][1];
    chi99_critical_ = rows[0][2];
    chi10_critical_ = rows[0][3];
    for (size_t r = 1; r < rows.size(); ++r) {
      edges_[static_cast<int>(rows[r][0])] = std::vector<double>(rows[r].begin() + 1, rows[r].end());
    }
  }
  void TearDown() override { reset_random_state(); }

  void check(const Fit& f) {
    SCOPED_TRACE(f.name);
    // Seeds depend on the id alone, so a fit repeats the same sample whatever ran before it; id 3
    // gives 20261217 and 23757.
    set_all_seeds(20261214 + f.id, 7919 * f.id);
    std::vector<double> x(kDraws);
    for (auto& v : x) v = f.draw();
    // Chi-square over 100 equiprobable bins.
    const auto& e = edges_.at(f.id);
    ASSERT_EQ(e.size(), 99u);
    std::vector<int64_t> count(100, 0);
    // upper_bound finds the first edge above v, so a value equal to an edge goes to the bin on its
    // right and one beyond the last edge gets index 99; the 99 edges thus map every draw into the
    // 100 bins.
    for (double v : x) ++count[static_cast<size_t>(std::upper_bound(e.begin(), e.end(), v) - e.begin())];
    const double expected = kDraws / 100.0;
    double chi = 0;
    // Each bin expects 10000 draws, so a bin holding 10100 adds 100^2 / 10000 = 1 to the
    // statistic.
    for (int64_t c : count) chi += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi, chi99_critical_);
    // This hands the sample over, so the binning has to come first.
    EXPECT_LT(test::ks_statistic(std::move(x), f.cdf), ks_critical_);
  }

  void check_integers(const std::function<int32_t()>& draw, int seed) {
    set_all_seeds(seed, seed + 1);
    std::vector<int64_t> count(11, 0);
    for (int i = 0; i < kDraws; ++i) {
      const int32_t k = draw();
      ASSERT_GE(k, -3);
      ASSERT_LE(k, 7);
      // The range asserts must come before this, because k indexes the array: -3 goes to slot 0
      // and 7 to slot 10.
      ++count[static_cast<size_t>(k + 3)];
    }
    const double expected = kDraws / 11.0;
    double chi = 0;
    for (int64_t c : count) chi += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi, chi10_critical_);
  }

  double ks_critical_ = 0, chi99_critical_ = 0, chi10_critical_ = 0;
  std::map<int, std::vector<double>> edges_;
};

TEST_F(VariateFit, LibraryVariates) {
  // A chi-square with k df is twice a gamma of shape k/2, hence gamma_p(x / 2, k / 2). The rate
  // comes first in random_gamma(2, 3), so x is multiplied by 2 and the shape is 3.
  const Fit fits[] = {
      {1, "uniform", [] { return random_uniform01(); }, [](double x) { return x; }},
      {2, "std normal", [] { return random_std_normal(); }, normal_p},
      {3, "std exponential", [] { return random_std_exponential(); }, [](double x) { return -std::expm1(-x); }},
      {4, "gamma 0.3", [] { return random_std_gamma(0.3f); }, [](double x) { return gamma_p(x, 0.3); }},
      {5, "gamma 1", [] { return random_std_gamma(1.0f); }, [](double x) { return gamma_p(x, 1.0); }},
      {6, "gamma 2.5", [] { return random_std_gamma(2.5f); }, [](double x) { return gamma_p(x, 2.5); }},
      {7, "gamma 13.5", [] { return random_std_gamma(13.5f); }, [](double x) { return gamma_p(x, 13.5); }},
      {8, "chi-square 1", [] { return GENCHI(1.0f); }, [](double x) { return gamma_p(x / 2, 0.5); }},
      {9, "chi-square 5", [] { return GENCHI(5.0f); }, [](double x) { return gamma_p(x / 2, 2.5); }},
      {10, "GENUNF 2 3", [] { return GENUNF(2.0f, 3.0f); }, [](double x) { return x - 2; }},
      {11, "normal 10 2", [] { return random_normal_mean_sd(10.0f, 2.0f); },
       [](double x) { return normal_p((x - 10) / 2); }},
      {12, "gamma rate 2 shape 3", [] { return random_gamma(2.0f, 3.0f); },
       [](double x) { return gamma_p(2 * x, 3.0); }},
  };
  for (const auto& f : fits) check(f);
}

TEST_F(VariateFit, Wrappers) {
  // random_normal takes a variance, unlike random_normal_mean_sd: 4 means a standard deviation of
  // 2. Twice a chi-square of 5 df is 4 times a gamma of shape 2.5, hence x / 4. The inverse case
  // is 1/G with G of shape 2, and P(1/G <= x) = P(G >= 1/x).
  const Fit fits[] = {
      {13, "random_uniform", [] { return random_uniform(); }, [](double x) { return x; }},
      {14, "random_uniform_ab 2 4", [] { return random_uniform_ab(2, 4); }, [](double x) { return (x - 2) / 2; }},
      {15, "random_normal 10 4", [] { return random_normal(10, 4); },
       [](double x) { return normal_p((x - 10) / 2); }},
      {16, "random_scaled_chisq 2 5", [] { return random_scaled_chisq(2, 5); },
       [](double x) { return gamma_p(x / 4, 2.5); }},
      {17, "random_scaled_inv_chisq 0.5 4", [] { return random_scaled_inv_chisq(0.5, 4); },
       [](double x) { return 1.0 - gamma_p(1.0 / x, 2.0); }},
      {18, "random_normal", [] { return random_normal(); }, normal_p},
  };
  for (const auto& f : fits) check(f);
}

TEST_F(VariateFit, IntegerUniforms) {
  // Both bounds are inclusive, so -3 to 7 makes 11 equally likely values.
  check_integers([] { return IGNUIN(-3, 7); }, 4242);
  check_integers([] { return random_integer(-3, 7); }, 4343);
}

}  // namespace
}  // namespace orvex::stats
