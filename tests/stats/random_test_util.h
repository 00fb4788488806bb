// Helpers of the random-number tests: a fresh generator state, stops checked both
// for their text (throwing stops) and for their exit status (death tests), and
// seeds that make the next integer of the generator a chosen value.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "stats/multivariate_normal.h"
#include "stats/random_generator.h"

namespace orvex::stats::test {

inline constexpr int64_t kM1 = 2147483563, kM2 = 2147483399;

inline int64_t pow_mod(int64_t a, int64_t e, int64_t m) {
  int64_t r = 1 % m;
  a %= m;
  while (e > 0) {
    if (e & 1) r = r * a % m;
    a = a * a % m;
    e >>= 1;
  }
  return r;
}

// Seeds whose next step gives the component seeds (t1, t2): the inverse of the
// multipliers by Fermat (both moduli are prime).
inline void seed_for_next(int64_t t1, int64_t t2) {
  const int64_t s1 = t1 * pow_mod(40014, kM1 - 2, kM1) % kM1;
  const int64_t s2 = t2 * pow_mod(40692, kM2 - 2, kM2) % kM2;
  SETSD(static_cast<int32_t>(s1), static_cast<int32_t>(s2));
}

// Seeds whose next integer is z (1 <= z <= 2147483562).
inline void seed_for_integer(int64_t z) {
  bool seeded = false;
  rng_seeds_set(seeded);
  if (!seeded) set_all_seeds(1234567890, 123456789);
  if (z + 5 < kM1) {
    seed_for_next(z + 5, 5);
  } else {
    seed_for_next(1, kM1 - z);  // the difference wraps: 1 - (M1 - z) + M1 - 1 = z
  }
}

inline std::string escape_regex(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
    r += c;
  }
  return r;
}

// Expects f to stop: with exactly `output` on standard output (throwing stops)
// and with exit status 1 in a child process.
inline void expect_fatal(const std::function<void()>& f, const std::string& output) {
  reset_random_state();
  EXPECT_EQ(orvex::test::expect_stop(f), output);
  // The child writes standard output into standard error, where the death test looks.
  const std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
  EXPECT_EXIT(
      {
        reset_random_state();
        std::fflush(stdout);
        dup2(2, 1);
        f();
      },
      ::testing::ExitedWithCode(1), escape_regex(last.substr(0, last.size() - 1)));
}

// True when `got` rounds to the decimal text `want` at the digits it shows:
// the documented single-precision values are given to 6-8 significant digits.
inline bool matches_digits(double got, const std::string& want) {
  const double w = std::stod(want);
  int digits = 0;
  bool leading = true;
  for (char c : want) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  if (w == 0.0) return got == 0.0;
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(w))) - digits + 1);
  return std::fabs(got - w) <= 0.5 * unit * (1 + 1e-12);
}

// Kolmogorov-Smirnov statistic of a sample against a distribution function.
inline double ks_statistic(std::vector<double> x, const std::function<double(double)>& cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double p = cdf(x[i]);
    d = std::max({d, static_cast<double>(i + 1) / n - p, p - static_cast<double>(i) / n});
  }
  return d;
}

// Tests that start from a fresh process: the generator, its caches and the
// multivariate normal workspace reset before and after.
class FreshRandomState : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    reset_random_state();
    reset_multivariate_normal_state();
  }
};

// The current seeds of the current generator, read without GETSD's check.
inline std::pair<int32_t, int32_t> current_seeds() {
  const rng_state& st = random_state().generator;
  return {st.current_seed1[st.current_generator], st.current_seed2[st.current_generator]};
}

}  // namespace orvex::stats::test
