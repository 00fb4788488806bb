// Variates of the generator library and the double-precision wrappers: the
// documented values from a fresh process (as one table), the uniforms each call
// consumes, crafted uniforms at the edges of the methods, and every stop.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iomanip>
#include <vector>

#include "random_test_util.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"
#include "stats/random_wrappers.h"

namespace orvex::stats {
namespace {

using test::current_seeds;
using test::expect_fatal;

class RandomVariates : public test::FreshRandomState {};

// Seeds of the current generator after n integers from the default start.
std::pair<int32_t, int32_t> seeds_after(int n) {
  reset_random_state();
  for (int i = 0; i < n; ++i) static_cast<void>(rng_next_integer());
  auto s = current_seeds();
  reset_random_state();
  return s;
}

TEST_F(RandomVariates, DocumentedValuesFromAFreshProcess) {
  // Each row: the calls from a fresh process, the values they return, and the
  // number of the generator's integers consumed in all.
  struct Case {
    const char* name;
    std::function<std::vector<double>()> draw;
    std::vector<std::string> want;  // decimal texts as documented
    bool single;                    // single-precision values, compared at the digits shown
    int consumed;
  } cases[] = {
      {"uniforms",
       [] {
         return std::vector<double>{random_uniform01(), random_uniform01(), random_uniform01()};
       },
       {"0.32371053", "0.32439199", "0.49338761"},
       true,
       3},
      {"std normal",
       [] {
         double a = random_std_normal();
         return std::vector<double>{a, random_std_normal()};
       },
       {"0.87032747", "0.87292379"},
       true,
       2},
      {"std exponential",
       [] {
         double a = random_std_exponential();
         return std::vector<double>{a, random_std_exponential()};
       },
       {"0.9879893", "0.9907151"},
       true,
       2},
      {"gamma 1", [] { return std::vector<double>{random_std_gamma(1.0f)}; }, {"1.304782"}, true, 1},
      {"gamma 5", [] { return std::vector<double>{random_std_gamma(5.0f)}; }, {"6.53561"}, true, -1},
      {"GENCHI 3", [] { return std::vector<double>{GENCHI(3.0f)}; }, {"4.11939"}, true, -1},
      {"random_gamma 2 3", [] { return std::vector<double>{random_gamma(2.0f, 3.0f)}; }, {"2.032738"}, true, -1},
      {"GENUNF 2 3", [] { return std::vector<double>{GENUNF(2.0f, 3.0f)}; }, {"2.3237104"}, true, 1},
      {"normal 10 2",
       [] { return std::vector<double>{random_normal_mean_sd(10.0f, 2.0f)}; },
       {"11.740655"},
       true,
       1},
      {"IGNUIN 1 6",
       [] {
         double a = IGNUIN(1, 6);
         return std::vector<double>{a, static_cast<double>(IGNUIN(1, 6))};
       },
       {"2", "2"},
       false,
       2},
      {"IGNUIN 5 5", [] { return std::vector<double>{static_cast<double>(IGNUIN(5, 5))}; }, {"5"}, false, 0},
      {"random_uniform", [] { return std::vector<double>{random_uniform()}; }, {"0.32371053099632263"}, false, 1},
      {"random_uniform_ab 2 4",
       [] { return std::vector<double>{random_uniform_ab(2, 4)}; },
       {"2.6474210619926453"},
       false,
       1},
      {"random_uniform_ab",
       [] { return std::vector<double>{random_uniform_ab()}; },
       {"0.32371053099632263"},
       false,
       1},
      {"random_integer 1 6",
       [] { return std::vector<double>{static_cast<double>(random_integer(1, 6))}; },
       {"2"},
       false,
       1},
      {"random_integer 5 5",
       [] { return std::vector<double>{static_cast<double>(random_integer(5, 5))}; },
       {"5"},
       false,
       1},
      {"random_normal 10 4",
       [] { return std::vector<double>{random_normal(10, 4)}; },
       {"11.740654945373535"},
       false,
       1},
      {"random_normal 3 0", [] { return std::vector<double>{random_normal(3, 0)}; }, {"3"}, false, 0},
      {"random_normal", [] { return std::vector<double>{random_normal()}; }, {"0.87032747"}, true, 1},
      {"scaled chisq 1 3",
       [] { return std::vector<double>{random_scaled_chisq(1, 3)}; },
       {"4.11939001083374"},
       false,
       -1},
      {"scaled chisq 2 3",
       [] { return std::vector<double>{random_scaled_chisq(2, 3)}; },
       {"8.23878002166748"},
       false,
       -1},
      {"scaled inv chisq 1 3",
       [] { return std::vector<double>{random_scaled_inv_chisq(1, 3)}; },
       {"0.2427543877540272"},
       false,
       -1},
      {"scaled inv chisq 2 3",
       [] { return std::vector<double>{random_scaled_inv_chisq(2, 3)}; },
       {"0.1213771938770136"},
       false,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_random_state();
    const auto got = c.draw();
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (c.single) {
        EXPECT_TRUE(test::matches_digits(got[i], c.want[i])) << i << ": " << got[i] << " vs " << c.want[i];
      } else {
        EXPECT_EQ(got[i], std::stod(c.want[i])) << i;
      }
    }
    if (c.consumed >= 0) {
      const auto pos = current_seeds();
      EXPECT_EQ(pos, seeds_after(c.consumed));
    }
  }
}

TEST_F(RandomVariates, GammaOfShapeOneAndAHalfUnderTheChiSquare) {
  EXPECT_TRUE(test::matches_digits(random_std_gamma(1.5f), "2.059695"));
}

TEST_F(RandomVariates, SeedingWrapperGivesTheSameStreamWhateverCameBefore) {
  for (int before : {0, 1, 250}) {
    reset_random_state();
    for (int i = 0; i < before; ++i) static_cast<void>(random_uniform());
    set_random_seed(12345);
    EXPECT_EQ(random_uniform(), 0.9961023926734924);
    EXPECT_EQ(random_uniform(), 0.44415003061294556);
    EXPECT_EQ(random_uniform(), 0.1880086213350296);
  }
  // In a fresh process only the current generator is re-seeded.
  reset_random_state();
  set_random_seed(12345);
  EXPECT_EQ(random_state().generator.current_seed1[2], 1270879355);
  EXPECT_EQ(random_state().generator.current_seed2[2], 1392541422);
}

TEST_F(RandomVariates, NormalOfAUniformOfExactlyOneHalf) {
  // s = 0, u = 1, interval 32 -> 31, u* = 1 above T(31): the top of the center.
  test::seed_for_integer((1 << 30) + 7);
  const auto after = [] {
    static_cast<void>(rng_next_integer());
    return current_seeds();
  };
  const auto start = current_seeds();
  const auto want_pos = after();
  SETSD(start.first, start.second);
  const float y = random_std_normal();
  EXPECT_EQ(y, 1.862732f + (1.0f - 0.5847031f) * 0.7010474f);
  EXPECT_NEAR(y, 2.153875f, 1e-5f);
  EXPECT_EQ(current_seeds(), want_pos);
}

TEST_F(RandomVariates, ExponentialOfPowersOfOneHalf) {
  // 0.5 doubles to exactly 1 and gives 0; 0.25 gives Q(1) = ln 2.
  test::seed_for_integer(int64_t{1} << 30);
  EXPECT_EQ(random_std_exponential(), 0.0f);
  test::seed_for_integer(int64_t{1} << 29);
  EXPECT_EQ(random_std_exponential(), 0.6931472f);
}

TEST_F(RandomVariates, NormalTailAndLongExponentialSearchStayInTheirTables) {
  // The smallest uniform: the normal tail doubles 31 times, the exponential adds
  // ln 2 thirty times. Both results are finite and in their ranges.
  test::seed_for_integer(1);
  const float y = random_std_normal();
  EXPECT_TRUE(std::isfinite(y));
  EXPECT_GT(y, 2.153875f);
  test::seed_for_integer(1);
  const float e = random_std_exponential();
  EXPECT_GE(e, 30 * 0.6931472f);
  EXPECT_LT(e, 32 * 0.6931472f);
}

TEST_F(RandomVariates, SmallShapeLeavesTheGammaCacheAlone) {
  int guard = 0;
  while (random_state().gamma.a2 != 2.0f && ++guard < 10000) static_cast<void>(random_std_gamma(2.0f));
  ASSERT_EQ(random_state().gamma.a2, 2.0f);
  const float b = random_state().gamma.b;
  // 1.9547449 as documented, to one unit in the last place; numpy's float32
  // evaluation of the same sum gives 1.954744816.
  EXPECT_NEAR(b, 1.9547449, 1.2e-7);
  EXPECT_TRUE(test::matches_digits(b, "1.954744816")) << std::setprecision(12) << b;
  static_cast<void>(random_std_gamma(0.5f));
  EXPECT_EQ(random_state().gamma.b, b);
  EXPECT_EQ(random_state().gamma.a1, 2.0f);
}

TEST_F(RandomVariates, IntegerUniformOverTheGeneratorsWholeRange) {
  // Mended: HIGH - LOW = 2147483561 maps every integer of the generator to one
  // value, without a rejection loop that accepts only k = 0.
  EXPECT_EQ(IGNUIN(0, 2147483561), 695163043);
  EXPECT_EQ(IGNUIN(-1073741780, 1073741781), -1073741780 + 696626467);
  test::seed_for_integer(2147483562);
  EXPECT_EQ(IGNUIN(0, 2147483561), 2147483561);
  test::seed_for_integer(1);
  EXPECT_EQ(IGNUIN(-1073741780, 1073741781), -1073741780);
  // One less: n = limit = 2147483561 accepts every k, and the largest folds to 0.
  test::seed_for_integer(2147483562);
  EXPECT_EQ(IGNUIN(0, 2147483560), 0);
  test::seed_for_integer(2147483561);
  EXPECT_EQ(IGNUIN(0, 2147483560), 2147483560);
}

TEST_F(RandomVariates, IntegerWrappersWidestRanges) {
  test::seed_for_integer(2147483562);
  // u = 1 - 2^-24: floor(u * (2^31 - 1)) = 2^31 - 1 - 128, never above b.
  EXPECT_EQ(random_integer(-1073741824, 1073741822), -1073741824 + 2147483519);
  test::seed_for_integer(1);
  EXPECT_EQ(random_integer(INT_MIN, -2), INT_MIN);
}

TEST_F(RandomVariates, Stops) {
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string out;
  } cases[] = {
      {"GENUNF", [] { GENUNF(3.0f, 2.0f); },
       " LOW > HIGH in GENUNF: LOW    3.000000      HIGH:    2.000000    \n Abort\nLOW > High in GENUNF - Abort\n"},
      {"IGNUIN order", [] { IGNUIN(6, 5); },
       " LOW > HIGH in IGNUIN\n  LOW:            6  HIGH:            5\n  Abort on Fatal ERROR\nLOW > HIGH in "
       "IGNUIN\n"},
      {"IGNUIN range", [] { IGNUIN(INT_MIN, INT_MAX); },
       "  ( HIGH - LOW ) > 2,147,483,561 in IGNUIN\n  LOW:  -2147483648  HIGH:   2147483647\n"
       "  Abort on Fatal ERROR\n ( HIGH - LOW ) > 2,147,483,561 in IGNUIN\n"},
      {"IGNUIN range by one", [] { IGNUIN(0, 2147483562); },
       "  ( HIGH - LOW ) > 2,147,483,561 in IGNUIN\n  LOW:            0  HIGH:   2147483562\n"
       "  Abort on Fatal ERROR\n ( HIGH - LOW ) > 2,147,483,561 in IGNUIN\n"},
      {"GENCHI 0", [] { GENCHI(0.0f); },
       " DF <= 0 in GENCHI - ABORT\n Value of DF:    0.000000    \nDF <= 0 in GENCHI - ABORT\n"},
      {"GENCHI -1", [] { GENCHI(-1.0f); },
       " DF <= 0 in GENCHI - ABORT\n Value of DF:   -1.000000    \nDF <= 0 in GENCHI - ABORT\n"},
      // Mended: shapes and degrees of freedom of 0 or below, and integer ranges
      // that are empty or do not fit 32 bits, are refused.
      {"gamma 0", [] { random_std_gamma(0.0f); },
       " A <= 0 in random_std_gamma - ABORT\n Value of A:    0.000000    \nA <= 0 in random_std_gamma - ABORT\n"},
      {"gamma -2", [] { random_std_gamma(-2.0f); },
       " A <= 0 in random_std_gamma - ABORT\n Value of A:   -2.000000    \nA <= 0 in random_std_gamma - ABORT\n"},
      {"gamma NaN", [] { random_std_gamma(std::nanf("")); },
       " A <= 0 in random_std_gamma - ABORT\n Value of A:             NaN\nA <= 0 in random_std_gamma - ABORT\n"},
      {"random_gamma shape 0", [] { random_gamma(2.0f, 0.0f); },
       " R <= 0 in random_gamma - ABORT\n Value of R:    0.000000    \nR <= 0 in random_gamma - ABORT\n"},
      {"scaled chisq 0", [] { random_scaled_chisq(1.0, 0); },
       " N < 1 in random_scaled_chisq - ABORT\n Value of N:            0\nN < 1 in random_scaled_chisq - ABORT\n"},
      {"scaled inv chisq -3", [] { random_scaled_inv_chisq(1.0, -3); },
       " N < 1 in random_scaled_inv_chisq - ABORT\n Value of N:           -3\n"
       "N < 1 in random_scaled_inv_chisq - ABORT\n"},
      {"random_integer order", [] { random_integer(6, 5); },
       " B < A in random_integer - ABORT\n  A:            6  B:            5\nB < A in random_integer - ABORT\n"},
      {"random_integer range", [] { random_integer(0, INT_MAX); },
       " B - A + 1 > 2147483647 in random_integer - ABORT\n  A:            0  B:   2147483647\n"
       "B - A + 1 > 2147483647 in random_integer - ABORT\n"},
      {"set_random_seed 0", [] { set_random_seed(0); },
       "  Seed out of range in set_random_seed - ABORT!\n  SEED =            0  Legal range is 1 to   2147483398\n"
       " Seed out of range in set_random_seed - ABORT!\n"},
      {"set_random_seed large", [] { set_random_seed(2147483399); },
       "  Seed out of range in set_random_seed - ABORT!\n  SEED =   2147483399  Legal range is 1 to   2147483398\n"
       " Seed out of range in set_random_seed - ABORT!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_fatal(c.f, c.out);
  }
  // Nothing was drawn before a refusal.
  reset_random_state();
  static_cast<void>(orvex::test::expect_stop([] { GENCHI(-1.0f); }));
  bool seeded = true;
  rng_seeds_set(seeded);
  EXPECT_FALSE(seeded);
}

}  // namespace
}  // namespace orvex::stats
