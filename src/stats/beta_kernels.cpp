// Beta prefactors and ln B(a, b) after the auxiliary routines of DiDonato and
// Morris: each range of (a, b) takes the form that keeps its digits.
#include "stats/beta_kernels.h"

#include <algorithm>
#include <cmath>

#include "stats/dist_elementary.h"
#include "stats/log_gamma.h"

namespace orvex::stats {
namespace {

// Evaluates x^a y^b / B(a, b) and ln B(a, b) by splitting on the sizes of a and b, with
// Stirling-type expansions taking over at 8. Smaller arguments are stepped down by the gamma
// recurrence until the direct gamma helpers apply. Both kernel entry points run one template and
// differ only in how they exponentiate. stirling_weighted feeds log_beta_correction and
// log_gamma_quotient, which in turn serve log_beta and the kernel.
constexpr double kE = 0.918938533204673;
constexpr double kInvSqrt2Pi = 0.398942280401433;
constexpr double c0 = 0.0833333333333333, c1 = -0.00277777777760991, c2 = 0.00079365066682539,
                 c3 = -0.00059520293135187, c4 = 0.000837308034031215, c5 = -0.00165322962780713;

// The weighted Stirling sum shared by the correction and the quotient.
double stirling_weighted(double x, double b) {
  // Each s is a sum of powers of x, such as s5 = 1 + x + x^2 + x^3 + x^4 = (1 - x^5)/(1 - x). With
  // x = b/(a + b), the callers' factor c/b, c = 1 - x, then gives delta(b) - delta(a + b) without
  // subtracting two close numbers.
  const double x2 = x * x;
  const double s3 = 1.0 + (x + x2);
  const double s5 = 1.0 + (x + x2 * s3);
  const double s7 = 1.0 + (x + x2 * s5);
  const double s9 = 1.0 + (x + x2 * s7);
  const double s11 = 1.0 + (x + x2 * s9);
  const double t = (1.0 / b) * (1.0 / b);
  return ((((c5 * s11 * t + c4 * s9) * t + c3 * s7) * t + c2 * s5) * t + c1 * s3) * t + c0;
}

// The common steps of beta_kernel and beta_kernel_scaled; exp_of(s) is exp(s) or exp(mu + s).
template <typename ExpOf>
double beta_kernel_impl(double a, double b, double x, double y, ExpOf exp_of) {
  // Leaves before the logarithm of a zero x or y is taken.
  if (x == 0.0 || y == 0.0) return 0.0;
  const double a0 = std::min(a, b);
  if (a0 >= 8.0) {
    double h, x0, y0, lambda;
    // Dividing the smaller by the larger keeps h at most 1. The kernel peaks at x0 = a/(a + b),
    // and lambda = (a + b)(x0 - x): a = 10, b = 30, x = 0.25 gives lambda 0.
    if (a <= b) {
      h = a / b;
      x0 = h / (1.0 + h);
      y0 = 1.0 / (1.0 + h);
      lambda = a - (a + b) * x;
    } else {
      h = b / a;
      x0 = 1.0 / (1.0 + h);
      y0 = h / (1.0 + h);
      lambda = (a + b) * y - b;
    }
    // 1 + e is x/x0 here and y/y0 below, so u and v are both e - ln(1 + e), and their linear parts
    // cancel in a*u + b*v.
    double e = -lambda / a;
    const double u = std::fabs(e) > 0.6 ? e - std::log(x / x0) : log1p_remainder(e);
    e = lambda / b;
    const double v = std::fabs(e) > 0.6 ? e - std::log(y / y0) : log1p_remainder(e);
    const double z = exp_of(-(a * u + b * v));
    return kInvSqrt2Pi * std::sqrt(b * x0) * z * std::exp(-log_beta_correction(a, b));
  }
  double lnx, lny;
  // For whichever of x and y is near 1, the logarithm comes from its small complement.
  if (x <= 0.375) {
    lnx = std::log(x);
    lny = log_one_plus(-x);
  } else if (y <= 0.375) {
    lnx = log_one_plus(-y);
    lny = std::log(y);
  } else {
    lnx = std::log(x);
    lny = std::log(y);
  }
  double z = a * lnx + b * lny;
  if (a0 >= 1.0) return exp_of(z - log_beta(a, b));
  double b0 = std::max(a, b);
  if (b0 >= 8.0) {
    // Gamma(a0) is taken as Gamma(1 + a0)/a0, so a0 stays a plain factor outside the exponential.
    const double u = log_gamma1(a0) + log_gamma_quotient(a0, b0);
    return a0 * exp_of(z - u);
  }
  if (b0 > 1.0) {
    double u = log_gamma1(a0);
    // Steps b0 down into [1, 2): 3.5 gives n = 2, factors at 2.5 and 1.5, and ends at 1.5.
    const int n = static_cast<int>(b0 - 1.0);
    if (n >= 1) {
      double c = 1.0;
      for (int i = 0; i < n; ++i) {
        b0 -= 1.0;
        c *= b0 / (a0 + b0);
      }
      u = std::log(c) + u;
    }
    z -= u;
    b0 -= 1.0;
    const double apb = a0 + b0;
    // t is 1/Gamma(1 + apb); above 1 the recurrence keeps the helper's argument within [0, 1].
    const double t = apb <= 1.0 ? 1.0 + inv_gamma1_minus_one(apb) : (1.0 + inv_gamma1_minus_one(apb - 1.0)) / apb;
    return a0 * exp_of(z) * (1.0 + inv_gamma1_minus_one(b0)) / t;
  }
  const double result = exp_of(z);
  if (result == 0.0) return 0.0;
  const double apb = a + b;
  const double zz = apb <= 1.0 ? 1.0 + inv_gamma1_minus_one(apb) : (1.0 + inv_gamma1_minus_one(apb - 1.0)) / apb;
  const double c = (1.0 + inv_gamma1_minus_one(a)) * (1.0 + inv_gamma1_minus_one(b)) / zz;
  return result * (a0 * c) / (1.0 + a0 / b0);
}

}  // namespace

double log_beta_correction(double a0, double b0) {
  const double a = std::min(a0, b0);
  const double b = std::max(a0, b0);
  const double h = a / b;
  const double c = h / (1.0 + h);
  const double x = 1.0 / (1.0 + h);
  const double w = stirling_weighted(x, b) * c / b;
  const double t = (1.0 / a) * (1.0 / a);
  return (((((c5 * t + c4) * t + c3) * t + c2) * t + c1) * t + c0) / a + w;
}

double log_gamma_quotient(double a, double b) {
  double h, c, x;
  if (a > b) {
    h = b / a;
    c = 1.0 / (1.0 + h);
    x = h / (1.0 + h);
  } else {
    h = a / b;
    c = h / (1.0 + h);
    x = 1.0 / (1.0 + h);
  }
  const double d = b + (a - 0.5);
  const double w = stirling_weighted(x, b) * c / b;
  const double u = d * log_one_plus(a / b);
  const double v = a * (std::log(b) - 1.0);
  return (w - u) - v;
}

double log_gamma_sum(double a, double b) {
  // Each branch keeps the log_gamma1 argument within 0.25 to 1.25. For a = b = 2, x = 2 and the
  // result is log_gamma1(1) + ln 6 = ln Gamma(4).
  const double x = a + b - 2.0;
  if (x <= 0.25) return log_gamma1(1.0 + x);
  if (x <= 1.25) return log_gamma1(x) + log_one_plus(x);
  return log_gamma1(x - 1.0) + std::log(x * (1.0 + x));
}

double log_beta(double a0, double b0) {
  double a = std::min(a0, b0);
  double b = std::max(a0, b0);
  if (a >= 8.0) {
    const double w = log_beta_correction(a, b);
    const double h = a / b;
    const double c = h / (1.0 + h);
    const double u = -(a - 0.5) * std::log(c);
    const double v = b * log_one_plus(h);
    return (((-0.5 * std::log(b) + kE) + w) - u) - v;
  }
  if (a < 1.0) {
    if (b >= 8.0) return log_gamma(a) + log_gamma_quotient(a, b);
    return log_gamma(a) + (log_gamma(b) - log_gamma(a + b));
  }
  double w = 0.0;
  if (a <= 2.0) {
    if (b <= 2.0) return log_gamma(a) + log_gamma(b) - log_gamma_sum(a, b);
    if (b >= 8.0) return log_gamma(a) + log_gamma_quotient(a, b);
  } else if (b > 1000.0) {
    const int n = static_cast<int>(a - 1.0);
    double ww = 1.0;
    // Each step takes a/b out of the product and restores it as n ln b; with b = 1e60 and n = 6
    // the plain product would underflow.
    for (int i = 0; i < n; ++i) {
      a -= 1.0;
      ww *= a / (1.0 + a / b);
    }
    return (std::log(ww) - n * std::log(b)) + (log_gamma(a) + log_gamma_quotient(a, b));
  } else {
    const int n = static_cast<int>(a - 1.0);
    double ww = 1.0;
    for (int i = 0; i < n; ++i) {
      a -= 1.0;
      const double h = a / b;
      ww *= h / (1.0 + h);
    }
    w = std::log(ww);
    if (b >= 8.0) return w + log_gamma(a) + log_gamma_quotient(a, b);
  }
  // Reduction of b (b < 8).
  const int n = static_cast<int>(b - 1.0);
  // Both arguments must end within [1, 2], as log_gamma_sum requires.
  double z = 1.0;
  for (int i = 0; i < n; ++i) {
    b -= 1.0;
    z *= b / (a + b);
  }
  return w + std::log(z) + (log_gamma(a) + (log_gamma(b) - log_gamma_sum(a, b)));
}

double beta_kernel(double a, double b, double x, double y) {
  return beta_kernel_impl(a, b, x, y, [](double s) { return std::exp(s); });
}

double beta_kernel_scaled(int mu, double a, double b, double x, double y) {
  // mu joins the exponent before exponentiation, not as a separate factor.
  return beta_kernel_impl(a, b, x, y, [mu](double s) { return exp_int_sum(mu, s); });
}

}  // namespace orvex::stats
