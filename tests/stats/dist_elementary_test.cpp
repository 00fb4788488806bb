// Machine constants and elementary functions against the C library and
// closed forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "reference_table.h"
#include "stats/dist_elementary.h"

namespace orvex::stats {
namespace {

using test::rel_diff;

// Pins the constants to IEEE double and 32-bit int values. An integer index just outside the
// table, 0 or 11, yields 0.
TEST(DistElementary, MachineConstants) {
  EXPECT_EQ(machine_real_constant(1), std::ldexp(1.0, -52));
  EXPECT_EQ(machine_real_constant(2), std::ldexp(1.0, -1022));
  EXPECT_EQ(machine_real_constant(3), DBL_MAX);
  EXPECT_EQ(machine_int_constant(3), 2147483647);
  EXPECT_EQ(machine_int_constant(10), 1024);
  EXPECT_EQ(machine_int_constant(0), 0);
  EXPECT_EQ(machine_int_constant(11), 0);
  // The limits sit just inside ln(DBL_MAX), about 709.783, and ln(DBL_MIN), about -708.396, so exp
  // at either limit neither overflows nor drops into the subnormal range.
  EXPECT_NEAR(exp_arg_limit(0), 709.7756, 1e-4);
  EXPECT_NEAR(exp_arg_limit(1), -708.389, 1e-3);
  EXPECT_TRUE(std::isfinite(std::exp(exp_arg_limit(0))));
  EXPECT_GE(std::exp(exp_arg_limit(1)), DBL_MIN);
}

TEST(DistElementary, PolyEval) {
  const double a[4] = {1.0, -2.0, 0.5, 3.0};
  // With a single coefficient x must not enter the result at all, since even 0 times NaN is NaN.
  EXPECT_EQ(poly_eval(a, 1, NAN), 1.0);
  // Coefficients run from the constant term upward: 1 - 2*2 + 0.5*4 + 3*8 = 23.
  EXPECT_DOUBLE_EQ(poly_eval(a, 4, 2.0), 1.0 - 4.0 + 2.0 + 24.0);
  EXPECT_EQ(poly_eval(a, 0, 2.0), 0.0);
}

TEST(DistElementary, LogAndExpHelpersKeepRelativeAccuracy) {
  for (double v : {-0.6, -0.39, -0.2, -1e-8, 1e-20, 1e-5, 0.1, 0.375, 0.376, 0.57, 0.9, 3.0}) {
    EXPECT_LT(rel_diff(log_one_plus(v), std::log1p(v)), 4e-16) << v;
    EXPECT_LT(rel_diff(log_one_minus(-v), std::log1p(v)), 4e-16) << v;
    // x - ln(1 + x) by its series where the plain difference cancels.
    double want = v - std::log1p(v);
    // At v = 1e-8 the result is about 5e-17 while doubles near v are 1.7e-24 apart, so the plain
    // difference keeps only about seven digits. The loop sums v^2/2 - v^3/3 + ... instead, with pw
    // carrying the alternating sign.
    if (std::fabs(v) < 0.2) {
      want = 0.0;
      double pw = v;
      for (int k = 2; k < 60; ++k) {
        pw *= -v;
        want -= pw / k;
      }
    }
    EXPECT_LT(rel_diff(log1p_remainder(v), want), 2e-14) << v;
    // For smaller v, such as 1e-20, 1 + v rounds to 1 and nothing of v is left to compare.
    if (std::fabs(v) > 1e-15) {
      // 1 + v itself is rounded; compare at the value actually passed.
      const double t = 1.0 + v;
      const double vt = t - 1.0;
      double wt = vt - std::log1p(vt);
      if (std::fabs(vt) < 0.2) {
        wt = 0.0;
        double pw = vt;
        for (int k = 2; k < 60; ++k) {
          pw *= -vt;
          wt -= pw / k;
        }
      }
      EXPECT_LT(rel_diff(log_remainder(t), wt), 2e-14) << v;
    }
    EXPECT_LT(rel_diff(exp_minus_one(v), std::expm1(v)), 4e-16) << v;
    EXPECT_EQ(exp_minus_one_b(v), exp_minus_one(v));
  }
}

TEST(DistElementary, ExpIntSum) {
  EXPECT_LT(rel_diff(exp_int_sum(-3, 3.5), std::exp(0.5)), 1e-15);
  EXPECT_LT(rel_diff(exp_int_sum(-3, 2.5), std::exp(-0.5)), 1e-15);
  // The sum is -2, yet exp(-710) alone is subnormal and has lost digits, so multiplying two
  // separate exponentials would miss this tolerance.
  EXPECT_LT(rel_diff(exp_int_sum(708, -710.0), std::exp(-2.0)), 1e-13);
  EXPECT_GT(exp_int_sum(-708, 1.0), 0.0);
}

TEST(DistElementary, ErrorFunctions) {
  for (double x :
       {-7.0, -5.7, -5.6, -4.5, -2.0, -0.5, -0.1, 0.0, 0.2, 0.5, 0.51, 1.5, 4.0, 4.1, 5.0, 5.9, 10.0, 26.0}) {
    EXPECT_LT(rel_diff(error_function(x), std::erf(x), 1e-300), 2e-15) << x;
    EXPECT_LT(rel_diff(error_function_complement(0, x), std::erfc(x)), 1e-14) << x;
    // A first argument of 1 asks for the complement scaled by exp(x*x).
    EXPECT_LT(rel_diff(error_function_complement(1, x), std::exp(x * x) * std::erfc(x)), 1e-13) << x;
    EXPECT_EQ(error_function_complement_b(0, x), error_function_complement(0, x));
    EXPECT_EQ(error_function_complement_c(1, x), error_function_complement(1, x));
  }
  EXPECT_EQ(error_function_complement(0, -6.0), 2.0);
  EXPECT_EQ(error_function_complement(1, -6.0), 2.0 * std::exp(36.0));
  // The true value, near 5e-319, is subnormal and is returned as 0, while the scaled form below
  // stays near 0.02.
  EXPECT_EQ(error_function_complement(0, 27.0), 0.0);
  EXPECT_GT(error_function_complement(1, 27.0), 0.0);
}

TEST(DistElementary, GammaAndItsKernel) {
  for (double a : {-0.5, -1.5, -14.5, -20.5, 0.001, 0.5, 1.0, 1.7, 5.0, 14.9, 15.0, 30.5, 170.0}) {
    EXPECT_LT(rel_diff(gamma_fn(a), std::tgamma(a)), 5e-14) << a;
  }
  EXPECT_EQ(gamma_fn(5.0), 24.0);
  // Zero serves as the error value for poles, overflow and NaN; it is unambiguous because the
  // gamma function is never 0.
  EXPECT_EQ(gamma_fn(0.0), 0.0);
  EXPECT_EQ(gamma_fn(-2.0), 0.0);
  EXPECT_EQ(gamma_fn(-20.0), 0.0);
  EXPECT_EQ(gamma_fn(200.0), 0.0);
  EXPECT_EQ(gamma_fn(1000.0), 0.0);
  EXPECT_EQ(gamma_fn(NAN), 0.0);
  for (double a : {-0.5, -0.2, 0.0, 1e-9, 0.3, 0.5, 0.9, 1.0, 1.2, 1.5}) {
    // The function is 0 at a = 0 and a = 1, so the error is measured absolutely.
    EXPECT_NEAR(inv_gamma1_minus_one(a), 1.0 / std::tgamma(1.0 + a) - 1.0, 2e-15) << a;
  }
}

}  // namespace
}  // namespace orvex::stats
