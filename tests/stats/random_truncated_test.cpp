// Normal distribution functions of the random-number library, truncated normal
// variates and means, and the truncated multivariate normal samplers: the
// documented values, grids against Python's statistics.NormalDist, goodness of
// fit against the truncated normal, the variates each sampler consumes, and the
// stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "random_test_util.h"
#include "reference_table.h"
#include "stats/multivariate_normal.h"
#include "stats/normal_cdf.h"
#include "stats/normal_functions.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"
#include "stats/truncated_normal.h"

namespace orvex::stats {
namespace {

namespace nf = normal_functions;
using dense::Matrix;
using test::current_seeds;
using test::expect_fatal;
using test::read_reference;

class Truncated : public test::FreshRandomState {};

// ---- normal distribution functions ----

TEST_F(Truncated, DocumentedValuesOfTheNormalFunctions) {
  EXPECT_EQ(nf::NORMALCDF(0), 0.5);
  EXPECT_EQ(nf::NORMALCDF(1.96), 0.9750021048517795);
  EXPECT_EQ(nf::NORMALCDF(1.0), 0.8413447460685429);
  EXPECT_EQ(nf::NORMALCDF(1, 1, 2), 0.5);
  EXPECT_EQ(nf::NORMALCDF(-1.0, 5.0), nf::NORMALCDF(-6.0));
  struct Inv {
    double p, want, tol, written;
  } inv[] = {{0.975, 1.9599639845, 1e-10, 0.975},
             {0.025, -1.9599639845, 1e-10, 0.025},
             {0.5, 0.0, 1e-16, 0.5},
             {0.0, -6.3613409, 1e-7, 1.000000013351432e-10},
             {-3.0, -6.3613409, 1e-7, 1.000000013351432e-10},
             {1.0, 6.3613409, 1e-7, 0.9999999999}};
  for (const auto& c : inv) {
    double p = c.p;
    EXPECT_NEAR(nf::NORMAL_INVCDF(p), c.want, c.tol) << c.p;
    EXPECT_EQ(p, c.written) << c.p;
  }
  double p = 0, q = 0;
  nf::cumulative_normal(-40, p, q);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
  nf::cumulative_normal(10, p, q);
  EXPECT_EQ(p, 1.0);
  EXPECT_NEAR(q, 7.62e-24, 0.01e-24);
  EXPECT_EQ(nf::std_normal_cdf(40), 1.0);
  EXPECT_EQ(nf::std_normal_cdf(-40), 0.0);
  EXPECT_NEAR(nf::std_normal_cdf(-40, true), -804.60844, 1e-5);
  EXPECT_EQ(nf::std_normal_cdf(2e20, true), 0.0);
  EXPECT_EQ(nf::std_normal_cdf(-2e20, true), -INFINITY);
  EXPECT_EQ(nf::machine_constant(1), 2.220446049250313e-16);
  EXPECT_EQ(nf::machine_constant(2), 2.2250738585072014e-308);
  EXPECT_EQ(nf::machine_constant(3), 1.7976931348623157e308);
  EXPECT_EQ(nf::machine_integer_constant(3), 2147483647);
  EXPECT_EQ(nf::machine_integer_constant(9), -1021);
  EXPECT_EQ(nf::log_one_plus(0), 0.0);
  EXPECT_NEAR(nf::log_one_plus(0.375), 0.3184537311185346, 1e-16);
  EXPECT_NEAR(nf::log_one_plus(0.376), 0.3191807395111518, 1e-16);
  EXPECT_NEAR(nf::log_one_plus(-0.4), std::log1p(-0.4), 1e-16);
  EXPECT_EQ(nf::normal_density(0), 0.3989422748506426);
}

TEST_F(Truncated, DriverStatusesAndBounds) {
  struct Case {
    int32_t which;
    double p, q, sd;
    int32_t status;
    double bound;
  } cases[] = {
      {0, 0.5, 0.5, 1, -1, 1},
      {5, 0.5, 0.5, 1, -1, 4},
      {2, 0.6, 0.5, 1, 3, 1},
      {2, 0.0, 1.0, 1, -2, 0},
      {2, 1.5, 0.5, 1, -2, 1},
      {2, 0.5, 0.0, 1, -3, 0},
      {2, 0.5, 0.5, 0, -6, 0},
      {1, 0.0, 0.0, -1, -6, 0},
      // Mended: the median gives no standard deviation.
      {4, 0.5, 0.5, 1, -2, 0.5},
  };
  for (const auto& c : cases) {
    double p = c.p, q = c.q, x = 1.5, mean = 0.5, sd = c.sd, bound = -9;
    int32_t status = 99;
    nf::normal_cdf_driver(c.which, p, q, x, mean, sd, status, bound);
    EXPECT_EQ(status, c.status) << c.which << " " << c.p << " " << c.q;
    EXPECT_EQ(bound, c.bound) << c.which << " " << c.p << " " << c.q;
  }
  // Solving for each quantity in turn.
  int32_t status = 0;
  double p = 0.975, q = 0.025, x = 0, mean = 1, sd = 2, bound = 0;
  nf::normal_cdf_driver(2, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(x, 1 + 2 * 1.9599639845, 1e-9);
  mean = 0;
  nf::normal_cdf_driver(3, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(mean, 1.0, 1e-12);
  sd = 0;
  nf::normal_cdf_driver(4, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(sd, 2.0, 1e-12);
}

TEST_F(Truncated, DistributionFunctionAndQuantileOnGrids) {
  for (const auto& r : read_reference("random_normal_cdf.txt")) {
    const double got = nf::NORMALCDF(r[0]);
    EXPECT_TRUE(std::fabs(got - r[1]) <= 1e-15 || std::fabs(got - r[1]) <= 1e-13 * std::fabs(r[1]))
        << r[0] << ": " << got << " vs " << r[1];
  }
  const auto rows = read_reference("random_normal_quantile.txt");
  ASSERT_GT(rows.size(), 500u);
  for (const auto& r : rows) {
    double p = r[0];
    EXPECT_NEAR(nf::NORMAL_INVCDF(p), r[1], 1e-9) << r[0];
  }
}

// The quantile's inlined Newton steps and the variates drawn with it keep their
// bits: fingerprints of the values taken before the quantile was restructured.
uint64_t fingerprint(uint64_t h, double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, sizeof b);
  for (int i = 0; i < 8; ++i) {
    h ^= (b >> (8 * i)) & 255u;
    h *= 1099511628211ull;
  }
  return h;
}

TEST_F(Truncated, QuantileAndVariatesKeepTheirBits) {
  uint64_t grid = 1469598103934665603ull;
  for (int i = 0; i <= 20000; ++i) {
    double p = 1e-10 + (1 - 2e-10) * i / 20000.0;
    const double inside = p;
    const double x = nf::NORMAL_INVCDF(p);
    grid = fingerprint(grid, x);
    if (inside >= static_cast<double>(1e-10f) && inside <= 0.9999999999) {
      const double y = nf::std_normal_quantile(inside);
      ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << inside;
    }
  }
  for (int i = 0; i <= 20000; ++i) {
    double p = 0, q = 0;
    nf::cumulative_normal(-40 + 50.0 * i / 20000.0, p, q);
    grid = fingerprint(grid, p);
    grid = fingerprint(grid, q);
  }
  EXPECT_EQ(grid, 0x8eee9439f4e7d74bull);
  set_all_seeds(1234, 5678);
  uint64_t draws = 1469598103934665603ull;
  for (int i = 0; i < 100000; ++i) draws = fingerprint(draws, GEN_TRUNC_NORMAL(-0.5, 2.0));
  for (int i = 0; i < 1000; ++i) draws = fingerprint(draws, GEN_TRUNC_NORMAL(1, 3, 0.5, 2.0));
  EXPECT_EQ(draws, 0x9008ba388fec9d11ull);
  // The clamps themselves.
  for (double p : {static_cast<double>(1e-10f), 0.9999999999, 0.5, 0.25}) {
    double q = p;
    const double x = nf::NORMAL_INVCDF(q);
    const double y = nf::std_normal_quantile(p);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << p;
  }
}

// The paired quantile against the single one, bit for bit, on pairs drawn
// from the whole clamped range: the two (and four) lanes in different regions
// (small, middle, outer tail), near the clamps, at the median, and equal.
TEST_F(Truncated, PairedQuantileKeepsTheBitsOfTheSingleOne) {
  uint64_t seed = 99;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) * 0x1p-53;
  };
  const double low = static_cast<double>(1e-10f), high = 0.9999999999;
  auto pick = [&] {
    const double u = next();
    switch (static_cast<int>(next() * 5)) {
      case 0:
        return low + (high - low) * u;
      case 1:
        return low + 1e-6 * u;  // far lower tail
      case 2:
        return high - 1e-6 * u;  // far upper tail
      case 3:
        return 0.5 + 0.3 * (u - 0.5);  // around the median
      default:
        return std::exp(-23.0 * u);  // every binade down to the clamp
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const double p1 = std::clamp(pick(), low, high);
    const double p2 = i % 17 == 0 ? p1 : std::clamp(pick(), low, high);
    double x1 = 0, x2 = 0;
    nf::std_normal_quantile_pair(p1, p2, x1, x2);
    const double y1 = nf::std_normal_quantile(p1), y2 = nf::std_normal_quantile(p2);
    ASSERT_EQ(std::memcmp(&x1, &y1, sizeof x1), 0) << p1;
    ASSERT_EQ(std::memcmp(&x2, &y2, sizeof x2), 0) << p2;
    // Four lanes: these two and two more, one of them at times equal to another.
    const double p[4] = {p1, std::clamp(pick(), low, high), p2, i % 13 == 0 ? p1 : std::clamp(pick(), low, high)};
    double x[4] = {};
    nf::std_normal_quantile_quad(p, x);
    for (int k = 0; k < 4; ++k) {
      const double y = nf::std_normal_quantile(p[k]);
      ASSERT_EQ(std::memcmp(&x[k], &y, sizeof y), 0) << k << " " << p[k];
    }
  }
  for (double p : {low, high, 0.5, 0.25, 0.75}) {
    double x1 = 0, x2 = 0;
    nf::std_normal_quantile_pair(p, 0.5, x1, x2);
    const double y = nf::std_normal_quantile(p), h = nf::std_normal_quantile(0.5);
    EXPECT_EQ(std::memcmp(&x1, &y, sizeof y), 0) << p;
    EXPECT_EQ(std::memcmp(&x2, &h, sizeof h), 0) << p;
  }
}

// Draws made ahead on a repeated interval against draws made one at a time:
// one random script of draws on a few intervals (tails included, and one whose
// draws fall now within the quantile's clamps, now beyond), other
// variates in between, changes of generator and of seeds, run twice from the
// same seeds; every value and every position of the generator must agree.
TEST_F(Truncated, DrawsMadeAheadAgreeWithDrawsMadeOneAtATime) {
  struct Interval {
    double a, b, mean, variance;
  } intervals[] = {
      {-0.5, 2.0, 0, 1}, {1, 3, 0.5, 2.0}, {7, 8, 0, 1},  {-8, -7, 0, 1},
      {-1, 1, 0, 1},     {2, 2, 0, 1},     {6.1, 8, 0, 1}};  // the last: a fifth of the draws in the tail
  std::vector<double> out[2];
  std::vector<std::pair<int32_t, int32_t>> seeds[2];
  for (int pass = 0; pass < 2; ++pass) {
    reset_random_state();
    set_all_seeds(4711, 815);
    random_state().truncation.never_ahead = pass == 1;
    uint64_t script = 2024;
    auto next = [&script](uint64_t m) {
      script = script * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<int>((script >> 33) % m);
    };
    int current = 0;
    for (int step = 0; step < 60000; ++step) {
      const int op = next(100);
      if (op < 80) {
        if (next(10) == 0) current = next(std::size(intervals));
        const Interval& v = intervals[current];
        out[pass].push_back(GEN_TRUNC_NORMAL(v.a, v.b, v.mean, v.variance));
      } else if (op < 90) {
        out[pass].push_back(random_std_normal());
      } else if (op < 94) {
        SETCGN(1 + next(3));
      } else if (op < 96) {
        int32_t s1 = 0, s2 = 0;
        GETSD(s1, s2);
        SETSD(s1, s2);  // back to where the generator stands
      } else if (op < 98) {
        INITGN(-1);
      } else {
        out[pass].push_back(GEN_TRUNC_NORMAL(-0.5, 2.0, 0.0, 1.0 + next(2)));
      }
      seeds[pass].push_back(current_seeds());
    }
    random_state().truncation.never_ahead = false;
  }
  ASSERT_EQ(out[0].size(), out[1].size());
  for (size_t k = 0; k < out[0].size(); ++k) ASSERT_EQ(std::memcmp(&out[0][k], &out[1][k], sizeof(double)), 0) << k;
  EXPECT_EQ(seeds[0], seeds[1]);
}

// ---- truncated normal variates ----

TEST_F(Truncated, DocumentedVariates) {
  EXPECT_NEAR(GEN_TRUNC_NORMAL(-1, 1), -0.3064026855, 5e-11);
  reset_random_state();
  EXPECT_NEAR(GEN_TRUNC_NORMAL(9, 12, 10, 4), 9.9047765451, 5e-11);
  reset_random_state();
  const double x = GEN_TRUNC_NORMAL(-0.5, 2);
  const auto pos = current_seeds();
  reset_random_state();
  EXPECT_EQ(GEN_TRUNC_NORMAL(-0.5, 2, 0, 1), x);
  EXPECT_EQ(current_seeds(), pos);
  // Equal bounds give the bound and still consume one uniform.
  reset_random_state();
  EXPECT_EQ(GEN_TRUNC_NORMAL(1.25, 1.25, 3, 2), 1.25);
  EXPECT_EQ(current_seeds(), pos);
}

TEST_F(Truncated, FarTailsAreInvertedNotPinnedToTheBound) {
  // Mended: [7, 8] used to give 7 on every draw; [-8, -7] gave -7.
  std::vector<double> up, down;
  for (int i = 0; i < 200; ++i) {
    up.push_back(GEN_TRUNC_NORMAL(7, 8));
    down.push_back(GEN_TRUNC_NORMAL(-8, -7));
  }
  EXPECT_GT(*std::max_element(up.begin(), up.end()), 7.2);
  EXPECT_LT(*std::min_element(down.begin(), down.end()), -7.2);
  for (double v : up) {
    EXPECT_GE(v, 7.0);
    EXPECT_LE(v, 8.0);
  }
  // The same uniform: u near 0 stays near the lower bound of an upper tail.
  test::seed_for_integer(1);
  EXPECT_NEAR(GEN_TRUNC_NORMAL(30, 40), 30.0, 1e-6);
  test::seed_for_integer(2147483562);
  EXPECT_NEAR(GEN_TRUNC_NORMAL(-40, -30), -30.0, 1e-6);
  // Shifted and scaled: [mean + 7 sd, mean + 8 sd].
  const double v = GEN_TRUNC_NORMAL(100 + 2 * 7, 100 + 2 * 8, 100, 4);
  EXPECT_GE(v, 114.0);
  EXPECT_LE(v, 116.0);
}

double upper_tail(double z) {
  double p = 0, q = 0;
  normal_cdf_pair(z, p, q);
  return q;
}

TEST_F(Truncated, TruncatedNormalFits) {
  const double crit = read_reference("random_samplers.txt")[0][1];  // 10^5 draws
  struct Case {
    double a, b;
  } cases[] = {{-0.5, 2}, {7, 8}, {-8, -7}};
  for (const auto& c : cases) {
    set_all_seeds(55 + static_cast<int32_t>(c.a * 10 + 100), 5555);
    std::vector<double> x(100000);
    for (auto& v : x) v = GEN_TRUNC_NORMAL(c.a, c.b);
    // F(x) = (Q(a) - Q(x)) / (Q(a) - Q(b)) with upper tails Q, exact in both tails.
    const auto cdf = [&c](double v) {
      if (c.b <= 0) return (upper_tail(-v) - upper_tail(-c.a)) / (upper_tail(-c.b) - upper_tail(-c.a));
      return (upper_tail(c.a) - upper_tail(v)) / (upper_tail(c.a) - upper_tail(c.b));
    };
    EXPECT_LT(test::ks_statistic(x, cdf), crit) << c.a << " " << c.b;
  }
}

TEST_F(Truncated, TruncatedMeans) {
  // m(z) for an interval [z, infinity): phi(z) / Q(z), by erfc.
  const auto m = [](double z) {
    return std::exp(-z * z / 2) / std::sqrt(2 * M_PI) / (0.5 * std::erfc(z / std::sqrt(2.0)));
  };
  EXPECT_EQ(truncated_normal_mean(0, 1e10, 6, 1), 6.0);
  EXPECT_NEAR(truncated_normal_mean(0, 1e10, 4.5, 1), 0.5 * m(4.5) + 0.5 * 4.5, 1e-6);
  EXPECT_NEAR(m(4.5), 4.7043, 1e-4);
  EXPECT_NEAR(truncated_normal_mean(0, 1e10, 4, 1), m(4), 1e-6);
  EXPECT_NEAR(m(4), 4.2256, 1e-4);
  EXPECT_EQ(truncated_normal_mean(0, -5, -1e10, 1), -5.0);
  EXPECT_NEAR(truncated_normal_mean(0, -4.5, -1e10, 1), -(0.5 * m(4.5) + 0.5 * 4.5), 1e-6);
  EXPECT_NEAR(truncated_normal_mean(0, -4, -1e10, 1), -m(4), 1e-6);
  // Straddling intervals use the direct value; mean and sd shift and scale.
  EXPECT_NEAR(truncated_normal_mean(0, 1, -1, 1), 0.0, 1e-15);
  EXPECT_NEAR(truncated_normal_mean(3, 3 + 2 * 1e10, 3, 2), std::sqrt(2 / M_PI), 1e-7);
}

TEST_F(Truncated, Stops) {
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string out;
  } cases[] = {
      {"NORMALCDF sd 0", [] { nf::NORMALCDF(1, 0, 0); }, " Parameters for NORMALCDF incorrect\n"},
      {"NORMALCDF sd -1", [] { nf::NORMALCDF(1, 0, -1); }, " Parameters for NORMALCDF incorrect\n"},
      {"NORMAL_INVCDF sd 0",
       [] {
         double p = 0.3;
         nf::NORMAL_INVCDF(p, 0, 0);
       },
       " Parameters for NORMAL_INVCDF incorrect\n"},
      {"bounds", [] { GEN_TRUNC_NORMAL(2, 1, 0, -1); },
       " GEN_TRUNC_NORMAL: bound b =   1.00000000000000       < bound a =   2.00000000000000     \n"},
      {"variance", [] { GEN_TRUNC_NORMAL(1, 2, 0, 0); },
       " GEN_TRUNC_NORMAL: variance =   0.00000000000000       <= 0\n"},
      {"conditional variance",
       [] {
         const auto v = Matrix<double>::from_rows({{1, 1}, {1, 1}});
         sample_truncated_mvn_sequential(std::vector<double>{0, 0}, std::vector<double>{1, 1},
                                         std::vector<double>{0, 0}, v);
       },
       " GEN_TRUNC_NORMAL: variance =   0.00000000000000       <= 0\n"},
      {"first truncated bounds",
       [] { sample_mvn_first_truncated(1, -1, std::vector<double>{0}, Matrix<double>::from_rows({{4}})); },
       " GEN_TRUNC_NORMAL: bound b = -0.500000000000000       < bound a =  0.500000000000000     \n"},
      // Mended: a truncated mean needs sigma > 0 and lower < upper.
      {"mean sigma", [] { truncated_normal_mean(0, 1, -1, 0); },
       " truncated_normal_mean: sigma <= 0 or lower >= upper\n"
       "  sigma =   0.00000000000000       lower =  -1.00000000000000       upper =   1.00000000000000     \n"},
      {"mean bounds", [] { truncated_normal_mean(0, 1, 1, 1); },
       " truncated_normal_mean: sigma <= 0 or lower >= upper\n"
       "  sigma =   1.00000000000000       lower =   1.00000000000000       upper =   1.00000000000000     \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_fatal(c.f, c.out);
  }
  // Argument stops come before the uniform.
  reset_random_state();
  static_cast<void>(orvex::test::expect_stop([] { GEN_TRUNC_NORMAL(1, 2, 0, -1); }));
  bool seeded = true;
  rng_seeds_set(seeded);
  EXPECT_FALSE(seeded);
}

// ---- truncated multivariate normal samplers ----

const Matrix<double>& example_v() {
  static const auto v = Matrix<double>::from_rows({{2, 0.6, 0.3}, {0.6, 1.5, 0.4}, {0.3, 0.4, 1.2}});
  return v;
}
const std::vector<double> kMean{0.1, 0.2, 0.3};

void expect_vector(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 6e-11) << i;
}

TEST_F(Truncated, DocumentedSamplerVectors) {
  const std::vector<double> a{-1, 0, 0.5}, b{1, 0, 2};
  expect_vector(sample_truncated_mvn_sequential(a, b, kMean, example_v()),
                {-0.3080287929, 1.0805044432, 1.0699586378});
  reset_random_state();
  expect_vector(sample_truncated_mvn_reordered(a, b, kMean, example_v()),
                {0.1272952681, 1.2659291086, 0.8817603779});
  reset_random_state();
  expect_vector(sample_truncated_mvn_blocked(std::vector<double>{0, 1, 0.5}, std::vector<double>{0, -1, 2}, kMean,
                                             example_v()),
                {1.3308289156, 1.5721617558, 1.1218798600});
  reset_random_state();
  expect_vector(sample_mvn_first_truncated(-0.5, 1, kMean, example_v()),
                {-0.0212573045, 1.1665358897, 2.5425682301});
  // Another upper triangle changes only the conditional variances.
  auto v2 = example_v();
  v2(0, 1) = 0.9;
  v2(0, 2) = 0.7;
  v2(1, 2) = 0.8;
  reset_random_state();
  const auto x = sample_truncated_mvn_sequential(a, b, kMean, v2);
  EXPECT_NEAR(x[0], -0.3080287929, 6e-11);
  EXPECT_NEAR(x[1], 1.0457106797, 6e-11);
}

TEST_F(Truncated, SamplerDrawSequences) {
  // u: one uniform; n: one standard normal; in the order the sampler consumes them.
  using Sampler = std::function<std::vector<double>(const std::vector<double>&, const std::vector<double>&)>;
  using Conditional = std::vector<double> (*)(dense::VectorRef<const double>, dense::VectorRef<const double>,
                                              dense::VectorRef<const double>, dense::MatrixRef<const double>);
  // The example's leading mean and block, of the order of the bounds.
  const auto leading = [](size_t n) {
    return std::pair{std::vector<double>(kMean.begin(), kMean.begin() + static_cast<int64_t>(n)),
                     example_v().ref().block(0, 0, static_cast<int64_t>(n), static_cast<int64_t>(n))};
  };
  const auto conditional = [&leading](Conditional f) -> Sampler {
    return [f, &leading](const auto& a, const auto& b) {
      const auto [mean, v] = leading(a.size());
      return f(a, b, mean, v);
    };
  };
  const Sampler seq = conditional(sample_truncated_mvn_sequential);
  const Sampler blk = conditional(sample_truncated_mvn_blocked);
  const Sampler reo = conditional(sample_truncated_mvn_reordered);
  const Sampler first = [&leading](const auto& a, const auto& b) {
    const auto [mean, v] = leading(a.size());
    return sample_mvn_first_truncated(a[0], b[0], mean, v);
  };
  struct Case {
    const char* name;
    Sampler s;
    std::vector<double> a, b;
    std::string sequence;
  } cases[] = {
      {"sequential mixed, equal bounds free", seq, {-1, 0, 0.5}, {1, 0, 2}, "unu"},
      {"reordered mixed", reo, {-1, 0, 0.5}, {1, 0, 2}, "nuu"},
      {"blocked leading run of two", blk, {0, 1, 0.5}, {0, -1, 2}, "nnu"},
      {"blocked first constrained", blk, {-1, 0, 0}, {1, 0, 0}, "unn"},
      {"first truncated", first, {-0.5, 0, 0}, {1, 0, 0}, "unn"},
      {"sequential all constrained", seq, {-1, -1, -1}, {1, 1, 1}, "uuu"},
      {"blocked all constrained", blk, {-1, -1, -1}, {1, 1, 1}, "uuu"},
      {"reordered all constrained", reo, {-1, -1, -1}, {1, 1, 1}, "uuu"},
      {"sequential none constrained", seq, {0, 0, 0}, {0, 0, 0}, "nnn"},
      {"blocked none constrained", blk, {0, 0, 0}, {0, 0, 0}, "nnn"},
      {"reordered none constrained", reo, {0, 0, 0}, {0, 0, 0}, "nnn"},
      {"sequential n=1 free", seq, {0}, {0}, "n"},
      {"blocked n=1 free", blk, {0}, {0}, "n"},
      {"sequential n=1 constrained", seq, {0}, {1}, "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_random_state();
    const auto x = c.s(c.a, c.b);
    const auto pos = current_seeds();
    reset_random_state();
    for (char k : c.sequence) {
      if (k == 'u') {
        static_cast<void>(random_uniform01());
      } else {
        static_cast<void>(random_std_normal());
      }
    }
    EXPECT_EQ(current_seeds(), pos);
    for (size_t i = 0; i < x.size(); ++i) {
      if (c.a[i] < c.b[i] && (&c.s != &first || i == 0)) {
        EXPECT_GE(x[i], c.a[i]);
        EXPECT_LE(x[i], c.b[i]);
      }
    }
  }
  // The reordered sampler draws all constrained components from the last down:
  // with a diagonal V each is a truncated normal of its own interval.
  reset_random_state();
  const auto d = sample_truncated_mvn_reordered(std::vector<double>{-1, -2, -3}, std::vector<double>{1, 2, 3},
                                                std::vector<double>{0, 0, 0},
                                                Matrix<double>::from_rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  reset_random_state();
  const double x3 = GEN_TRUNC_NORMAL(-3, 3), x2 = GEN_TRUNC_NORMAL(-2, 2), x1 = GEN_TRUNC_NORMAL(-1, 1);
  EXPECT_EQ(d, (std::vector<double>{x1, x2, x3}));
}

TEST_F(Truncated, NothingConstrainedMatchesTheMultivariateNormal) {
  const std::vector<double> a{0, 0, 0}, b{0, 0, 0};
  const auto ref = sample_multivariate_normal(kMean, example_v());
  for (int s = 0; s < 3; ++s) {
    reset_random_state();
    const auto x = s == 0   ? sample_truncated_mvn_sequential(a, b, kMean, example_v())
                   : s == 1 ? sample_truncated_mvn_blocked(a, b, kMean, example_v())
                            : sample_truncated_mvn_reordered(a, b, kMean, example_v());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], ref[i], 1e-12) << s << " " << i;
  }
}

TEST_F(Truncated, FirstTruncatedWithATinyOrEqualFirstVariance) {
  // 0 < V(1,1) < 1e-10: the factor drops row 1, so x(1) is the mean; one uniform still drawn.
  const auto v = Matrix<double>::from_rows({{1e-12, 0}, {0, 1}});
  const auto x = sample_mvn_first_truncated(-1, 1, std::vector<double>{0.25, 0}, v);
  EXPECT_EQ(x[0], 0.25);
  reset_random_state();
  const auto y = sample_mvn_first_truncated(0.7, 0.7, kMean, example_v());
  EXPECT_NEAR(y[0], 0.7, 1e-14);
}

}  // namespace
}  // namespace orvex::stats
