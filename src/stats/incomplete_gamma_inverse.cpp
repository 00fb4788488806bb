// Inverse incomplete gamma ratio after DiDonato and Morris: a closed-form start
// chosen by a, p and q, refined by Schroeder steps on P or on Q.
#include "stats/incomplete_gamma_inverse.h"

#include <algorithm>
#include <cmath>

#include "stats/dist_elementary.h"
#include "stats/incomplete_gamma.h"
#include "stats/log_gamma.h"

namespace orvex::stats {
namespace {

// Solves P(a, x) = p for x. gamma_ratio_inverse checks its arguments, answers the closed cases,
// and builds a start xn together with a Next value that says which tail to refine. schroeder then
// improves xn, calling gamma_ratio for the ratios and gamma_kernel for the slope on each pass.
// ierr links the two: it must be 0 on entry to schroeder, counts its iterations, and becomes
// negative on failure, so a value of 0 or more means success.
constexpr double a0c = 3.31125922108741, a1c = 11.6616720288968, a2c = 4.28342155967104, a3c = 0.213623493715853;
constexpr double b1c = 6.61053765625462, b2c = 6.40691597760039, b3c = 1.27364489782223, b4c = 0.036117081018842;
constexpr double kEuler = 0.577215664901533;
constexpr double kLn10Coarse = 2.302585;
constexpr double kTol = 1e-5;

// eps0 is the step size taken as converged. amin and dmin decide when a large-a start is accepted
// as it is, emin does so for a small xn, and bmin for a tiny b with a <= 1.
struct Accuracy {
  double eps0, amin, dmin, emin, bmin;
};

Accuracy accuracy_set(double eps) {
  if (eps <= 1e-10) return {1e-10, 500.0, 1e-6, 0.002, 1e-28};
  return {1e-8, 100.0, 1e-4, 0.006, 1e-13};
}

// Schroeder iteration on P (on_q false) or on Q (on_q true) from xn.
void schroeder(double a, double& x, double xn, double p, double q, bool on_q, int& ierr) {
  const double eps = machine_real_constant(1);
  const double xmin = machine_real_constant(2);
  const Accuracy acc = accuracy_set(eps);
  const double e2 = 2.0 * eps;
  const double amax = 4e-11 / (eps * eps);
  const double target = on_q ? q : p;
  // A target this close to underflow cannot be refined, so the start is handed back with -8.
  if (target <= 1e10 * xmin) {
    x = xn;
    ierr = -8;
    return;
  }
  const double am1 = (a - 0.5) - 0.5;
  for (;;) {
    // For huge a with xn equal to a within rounding, gamma_ratio can no longer resolve the ratio,
    // so the iteration stops here.
    if (a > amax && std::fabs(0.5 + (0.5 - xn / a)) <= e2) {
      x = xn;
      ierr = -8;
      return;
    }
    if (ierr >= 20) {
      ierr = -6;
      return;
    }
    ++ierr;
    double pn = 0.0, qn = 0.0;
    gamma_ratio(a, xn, pn, qn, 0);
    if (pn == 0.0 || qn == 0.0 || pn > 1.5) {
      x = xn;
      ierr = -8;
      return;
    }
    const double r = gamma_kernel(a, xn);
    if (r == 0.0) {
      x = xn;
      ierr = -8;
      return;
    }
    // gamma_kernel is x times dP/dx, so t is the Newton step relative to xn. Q falls as x grows,
    // hence the reversed difference.
    const double t = on_q ? (q - qn) / r : (pn - p) / r;
    const double w = 0.5 * (am1 - xn);
    double d;
    if (std::fabs(t) <= 0.1 && std::fabs(w * t) <= 0.1) {
      // The second-order term uses P''/P' = (a - 1 - x) / x, half of which is w / x. It is applied
      // only while t and w t are small; otherwise the plain Newton step below is used.
      const double h = t * (1.0 + w * t);
      x = xn * (1.0 - h);
      if (x <= 0.0) {
        ierr = -7;
        return;
      }
      if (std::fabs(w) >= 1.0 && std::fabs(w) * t * t <= acc.eps0) return;
      d = std::fabs(h);
    } else {
      x = xn * (1.0 - t);
      if (x <= 0.0) {
        ierr = -7;
        return;
      }
      d = std::fabs(t);
    }
    xn = x;
    if (d > kTol) continue;
    if (d <= acc.eps0) return;
    const double got = on_q ? qn : pn;
    // A step between eps0 and kTol is accepted only if the ratio at the previous point already
    // matched the target to kTol.
    if (std::fabs(target - got) <= kTol * target) return;
  }
}

}  // namespace

// Returns e^-x x^a / Gamma(a). From a = 20 on it uses Stirling's series in the exponent, so that
// Gamma(a) is never formed and cannot overflow.
double gamma_kernel(double a, double x) {
  constexpr double rt2pin = 0.398942280401433;
  if (a < 20.0) {
    const double t = a * std::log(x) - x;
    if (a < 1.0) return a * std::exp(t) * (1.0 + inv_gamma1_minus_one(a));
    return std::exp(t) / gamma_fn(a);
  }
  const double u = x / a;
  if (u == 0.0) return 0.0;
  const double t = (1.0 / a) * (1.0 / a);
  const double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0) - a * log_remainder(u);
  return rt2pin * std::sqrt(a) * std::exp(t1);
}

void gamma_ratio_inverse(double a, double& x, double x0, double p, double q, int& ierr) {
  const double eps = machine_real_constant(1);
  const double xmax = machine_real_constant(3);
  const Accuracy acc = accuracy_set(eps);
  x = 0.0;
  if (!(a > 0.0)) {
    ierr = -2;
    return;
  }
  // p and q are passed separately so that a small tail keeps its digits; they must still add up to
  // one within eps. The negated test rejects NaN as well.
  if (!(std::fabs((p + q) - 1.0) <= eps)) {
    ierr = -4;
    return;
  }
  ierr = 0;
  if (p == 0.0) return;
  if (q == 0.0) {
    x = xmax;
    return;
  }
  if (a == 1.0) {
    // Q(1, x) = e^-x. When q is near one, the logarithm is taken through p, which holds the digits
    // that q has lost.
    x = q < 0.9 ? -std::log(q) : -log_one_plus(-p);
    return;
  }

  enum class Next { IterateP, IterateQ, ByP, Asymptotic };
  double xn = 0.0;
  double b = 0.0;
  double y = 0.0, s = 0.0, z = 0.0;
  Next next;

  if (x0 > 0.0) {
    xn = x0;
    next = Next::ByP;
  } else if (a < 1.0) {
    const double g = gamma_fn(a + 1.0);
    const double qg = q * g;
    if (qg == 0.0) {
      x = xmax;
      ierr = -8;
      return;
    }
    // b is q Gamma(a). For small b the equation is close to x = y - (1 - a) ln x with y = -ln b,
    // which the starts below solve approximately.
    b = qg / a;
    if (qg <= 0.6 * a && a < 0.3 && b >= 0.35) {
      const double t = std::exp(-(b + kEuler));
      const double u = t * std::exp(t);
      xn = t * std::exp(u);
      next = Next::ByP;
    } else if (qg <= 0.6 * a && b < 0.45) {
      if (b == 0.0) {
        x = xmax;
        ierr = -8;
        return;
      }
      y = -std::log(b);
      s = 0.5 + (0.5 - a);
      z = std::log(y);
      const double t = y - s * z;
      if (b >= 0.15) {
        xn = y - s * std::log(t) - std::log(1.0 + s / (t + 1.0));
        next = Next::IterateQ;
      } else if (b <= 0.01) {
        next = Next::Asymptotic;
      } else {
        const double u = ((t + 2.0 * (3.0 - a)) * t + (2.0 - a) * (3.0 - a)) / ((t + (5.0 - a)) * t + 2.0);
        xn = y - s * std::log(t) - std::log(u);
        next = Next::IterateQ;
      }
    } else {
      if (b * q <= 1e-8) {
        xn = std::exp(-(q / a + kEuler));
      } else if (p > 0.9) {
        xn = std::exp((log_one_plus(-q) + log_gamma1(a)) / a);
      } else {
        // Inverts the leading term P = x^a / Gamma(a + 1). The division after these branches adds
        // a first correction for the next term of the series.
        xn = std::exp(std::log(p * g) / a);
      }
      if (xn == 0.0) {
        ierr = -3;
        return;
      }
      xn = xn / (0.5 + (0.5 - xn / (a + 1.0)));
      next = Next::ByP;
    }
  } else {
    // a > 1: start from the normal deviate of the smaller tail.
    double w = q > 0.5 ? std::log(p) : std::log(q);
    // A rational approximation gives the normal deviate s, and the expansion below turns it into
    // x. For p = q = 0.5 and a = 10, s is about 0 and xn = 10 - 1/3 + 16/8100, about 9.669.
    double t = std::sqrt(-2.0 * w);
    s = t - (((a3c * t + a2c) * t + a1c) * t + a0c) / ((((b4c * t + b3c) * t + b2c) * t + b1c) * t + 1.0);
    if (q > 0.5) s = -s;
    const double rta = std::sqrt(a);
    const double s2 = s * s;
    xn = a + s * rta + (s2 - 1.0) / 3.0 + s * (s2 - 7.0) / (36.0 * rta) -
         ((3.0 * s2 + 7.0) * s2 - 16.0) / (810.0 * a) + s * ((9.0 * s2 + 256.0) * s2 - 433.0) / (38880.0 * a * rta);
    xn = std::max(xn, 0.0);
    if (a >= acc.amin) {
      x = xn;
      if (std::fabs(0.5 + (0.5 - x / a)) <= acc.dmin) return;
    }
    if (p > 0.5) {
      if (xn < 3.0 * a) {
        next = Next::IterateQ;
      } else {
        // w is ln q in this branch, so y = -ln(q Gamma(a)), the same quantity as in the a < 1
        // branch, and the asymptotic block can serve both.
        y = -(w + log_gamma(a));
        const double d = std::max(2.0, a * (a - 1.0));
        if (y >= kLn10Coarse * d) {
          s = 1.0 - a;
          z = std::log(y);
          next = Next::Asymptotic;
        } else {
          t = a - 1.0;
          xn = y + t * std::log(xn) - log_one_plus(-t / (xn + 1.0));
          xn = y + t * std::log(xn) - log_one_plus(-t / (xn + 1.0));
          next = Next::IterateQ;
        }
      }
    } else {
      const double ap1 = a + 1.0;
      next = Next::IterateP;
      if (xn <= 0.7 * ap1) {
        // w becomes ln(p Gamma(a + 1)). Each pass below solves a ln x = w + x - ln(sum) for a new
        // x, where sum is the Taylor series of P truncated after a few terms.
        w += log_gamma(ap1);
        bool series = true;
        if (xn <= 0.15 * ap1) {
          const double ap2 = a + 2.0;
          const double ap3 = a + 3.0;
          double v = std::exp((w + x) / a);
          v = std::exp((w + v - std::log(1.0 + (v / ap1) * (1.0 + v / ap2))) / a);
          v = std::exp((w + v - std::log(1.0 + (v / ap1) * (1.0 + v / ap2))) / a);
          v = std::exp((w + v - std::log(1.0 + (v / ap1) * (1.0 + (v / ap2) * (1.0 + v / ap3)))) / a);
          xn = v;
          x = v;
          if (xn <= 0.01 * ap1) {
            if (xn <= acc.emin * ap1) return;
            series = false;
          }
        }
        if (series) {
          double apn = ap1;
          t = xn / apn;
          double sum = 1.0 + t;
          do {
            apn += 1.0;
            t *= xn / apn;
            sum += t;
          } while (t > 1e-4);
          t = w - std::log(sum);
          xn = std::exp((xn + t) / a);
          // One Newton step on a ln x - x = t, whose derivative is (a - x) / x.
          xn *= 1.0 - (a * std::log(xn) - xn - t) / (a - xn);
        }
      }
    }
  }

  if (next == Next::Asymptotic) {
    const double c1 = -s * z;
    const double c2 = -s * (1.0 + c1);
    const double c3 = s * ((0.5 * c1 + (2.0 - a)) * c1 + (2.5 - 1.5 * a));
    const double c4 = -s * (((c1 / 3.0 + (2.5 - 1.5 * a)) * c1 + ((a - 6.0) * a + 7.0)) * c1 +
                            ((11.0 * a - 46.0) * a + 47.0) / 6.0);
    const double c5 = -s * ((((-c1 / 4.0 + (11.0 * a - 17.0) / 6.0) * c1 + ((-3.0 * a + 13.0) * a - 13.0)) * c1 +
                             0.5 * (((2.0 * a - 25.0) * a + 72.0) * a - 61.0)) *
                                c1 +
                            (((25.0 * a - 195.0) * a + 477.0) * a - 379.0) / 12.0);
    xn = ((((c5 / y + c4) / y + c3) / y + c2) / y + c1) + y;
    // b stays 0 when a > 1, so the test on a is needed to keep those cases from returning without
    // refinement.
    if (a <= 1.0 && b <= acc.bmin) {
      x = xn;
      return;
    }
    next = Next::IterateQ;
  }
  // A start that fixed no tail is refined on the smaller one, where the relative error test means
  // most.
  if (next == Next::ByP) next = p > 0.5 ? Next::IterateQ : Next::IterateP;
  schroeder(a, x, xn, p, q, next == Next::IterateQ, ierr);
}

}  // namespace orvex::stats
