// ln Gamma and its relatives by rational approximations (near 1 and 2) and
// Stirling's series (large arguments).
#include "stats/log_gamma.h"

#include <algorithm>
#include <cmath>

#include "runtime/stop.h"
#include "stats/dist_elementary.h"

namespace orvex::stats {

// Evaluates ln Gamma, the remainder of Stirling's formula and the digamma function, choosing a
// formula by the size of the argument. log_gamma1 is the base case: two rational fits, multiplied
// by a or by a - 1, so the result is exactly 0 at a = 0 and a = 1, where ln Gamma(1 + a) vanishes.
// log_gamma shifts arguments below 10 into that range and uses a series from 10 up. DSTREM falls
// back on log_gamma for small z, and log_beta_stirling_remainder combines three DSTREM values.
// digamma works separately from the rest.
double log_gamma1(double a) {
  constexpr double p0 = 0.577215664901533, p1 = 0.844203922187225, p2 = -0.168860593646662, p3 = -0.780427615533591,
                   p4 = -0.402055799310489, p5 = -0.0673562214325671, p6 = -0.00271935708322958;
  constexpr double q1 = 2.88743195473681, q2 = 3.12755088914843, q3 = 1.56875193295039, q4 = 0.361951990101499,
                   q5 = 0.0325038868253937, q6 = 0.000667465618796164;
  constexpr double r0 = 0.422784335098467, r1 = 0.848044614534529, r2 = 0.565221050691933, r3 = 0.156513060486551,
                   r4 = 0.017050248402265, r5 = 0.000497958207639485;
  constexpr double s1 = 1.24313399877507, s2 = 0.548042109832463, s3 = 0.10155218743983, s4 = 0.00713309612391,
                   s5 = 0.000116165475989616;
  if (a < 0.6) {
    const double w = ((((((p6 * a + p5) * a + p4) * a + p3) * a + p2) * a + p1) * a + p0) /
                     ((((((q6 * a + q5) * a + q4) * a + q3) * a + q2) * a + q1) * a + 1.0);
    return -a * w;
  }
  const double x = (a - 0.5) - 0.5;
  const double w = (((((r5 * x + r4) * x + r3) * x + r2) * x + r1) * x + r0) /
                   (((((s5 * x + s4) * x + s3) * x + s2) * x + s1) * x + 1.0);
  return x * w;
}

double log_gamma(double a) {
  constexpr double d = 0.418938533204673;
  constexpr double c0 = 0.0833333333333333, c1 = -0.00277777777760991, c2 = 0.00079365066682539,
                   c3 = -0.00059520293135187, c4 = 0.000837308034031215, c5 = -0.00165322962780713;
  // Gamma(a) = Gamma(1 + a) / a moves a small a into log_gamma1's range.
  if (a <= 0.8) return log_gamma1(a) - std::log(a);
  if (a <= 2.25) return log_gamma1((a - 0.5) - 0.5);
  if (a < 10.0) {
    // Applies Gamma(t + 1) = t Gamma(t) n times, which leaves t in [1.25, 2.25). For a = 5.5, n =
    // 4, w = 4.5 * 3.5 * 2.5 * 1.5 = 59.0625 and t ends at 1.5, giving log_gamma1(0.5) + ln
    // 59.0625.
    const int n = static_cast<int>(a - 1.25);
    double t = a;
    double w = 1.0;
    for (int i = 0; i < n; ++i) {
      t -= 1.0;
      w *= t;
    }
    return log_gamma1(t - 1.0) + std::log(w);
  }
  const double t = (1.0 / a) * (1.0 / a);
  const double w = (c0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5))))) / a;
  // d is (ln(2 pi) - 1) / 2, because the factor (ln a - 1) already brings in an extra 1/2.
  return (d + w) + (a - 0.5) * (std::log(a) - 1.0);
}

double DSTREM(double z) {
  // Stirling-series coefficients B(2j) / (2j (2j - 1)), with a leading 0.
  static const double coef[10] = {
      0.0,          1.0 / 12.0,        -1.0 / 360.0, 1.0 / 1260.0,       -1.0 / 1680.0,
      1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0,  -3617.0 / 122400.0, 43867.0 / 244188.0};
  constexpr double hln2pi = 0.9189385332046728;
  // Written as a negation so that a NaN argument stops the run too.
  if (!(z > 0.0)) runtime::fatal_stop("Zero or negative argument in DSTREM");
  // The leading 0 coefficient makes the polynomial start at 1 / (12 z^2); multiplying by z then
  // gives the series' first term 1 / (12 z).
  if (z > 6.0) return poly_eval(coef, 10, 1.0 / (z * z)) * z;
  return log_gamma(z) - hln2pi + z - (z - 0.5) * std::log(z);
}

double log_beta_stirling_remainder(double a, double b) {
  const double sum = DSTREM(a + b);
  const double big = DSTREM(std::max(a, b));
  const double small = DSTREM(std::min(a, b));
  // The remainders at the larger argument and at the sum are close together, so they are
  // subtracted first and the larger value is added last.
  return small + (big - sum);
}

double digamma(double xx) {
  constexpr double piov4 = 0.785398163397448;
  constexpr double dx0 = 1.4616321449683622;
  constexpr double p1[7] = {0.0089538502298197, 4.77762828042627, 142.441585084029, 1186.45200713425,
                            3633.51846806499,   4138.10161269013, 1305.60269827897};
  constexpr double q1[6] = {44.8452573429826, 520.752771467162, 2210.0079924783,
                            3641.27349079381, 1908.310765963,   6.91091682714533e-06};
  constexpr double p2[4] = {-2.12940445131011, -7.01677227766759, -4.48616543918019, -0.648157123766197};
  constexpr double q2[4] = {32.2703493791143, 89.2920700481861, 54.6117738103215, 7.77788548522962};
  const double xmax1 = std::min(static_cast<double>(machine_int_constant(3)), 1.0 / machine_real_constant(1));
  constexpr double xsmall = 1e-9;
  double x = xx;
  double aug = 0.0;
  if (std::isnan(x)) return x;
  // Reflection: psi(x) = psi(1 - x) - pi cot(pi x). aug holds the cotangent part, which is -1/x to
  // working accuracy next to 0.
  if (x < 0.5) {
    if (std::fabs(x) <= xsmall) {
      if (x == 0.0) return 0.0;
      aug = -1.0 / x;
    } else {
      double w = -x;
      double sgn = piov4;
      if (w <= 0.0) {
        w = -w;
        sgn = -sgn;
      }
      // Must precede the conversion to int below, which needs w within int range.
      if (w >= xmax1) return 0.0;
      int nq = static_cast<int>(w);
      w -= nq;
      // Folds the fraction of w into an eighth of a turn, so sin and cos see at most pi/4. For x =
      // 0.3, nq = 1, w = 0.8 and n = 1, so aug = -pi tan(0.2 pi), which equals -pi cot(0.3 pi).
      nq = static_cast<int>(w * 4.0);
      w = 4.0 * (w - nq * 0.25);
      if (nq % 2 == 1) w = 1.0 - w;
      const double z = piov4 * w;
      if ((nq / 2) % 2 == 1) sgn = -sgn;
      const int n = (nq + 1) / 2;
      if (n % 2 == 1) {
        aug = sgn * ((std::sin(z) / std::cos(z)) * 4.0);
      } else {
        if (z == 0.0) return 0.0;
        aug = sgn * ((std::cos(z) / std::sin(z)) * 4.0);
      }
    }
    x = 1.0 - x;
  }
  if (x <= 3.0) {
    double num = p1[0] * x;
    double den = x;
    for (int i = 1; i <= 5; ++i) {
      num = (num + p1[i]) * x;
      den = (den + q1[i - 1]) * x;
    }
    // dx0 is the positive zero of psi; as an explicit factor it keeps the result accurate where
    // psi passes through 0.
    return (num + p1[6]) / (den + q1[5]) * (x - dx0) + aug;
  }
  if (x < xmax1) {
    const double w = 1.0 / (x * x);
    const double num = ((p2[0] * w + p2[1]) * w + p2[2]) * w + p2[3];
    const double den = (((w + q2[0]) * w + q2[1]) * w + q2[2]) * w + q2[3];
    aug += w * num / den - 0.5 / x;
  }
  return aug + std::log(x);
}

}  // namespace orvex::stats
