// Incomplete gamma ratios after DiDonato and Morris: the method is chosen by the
// region of (a, x) and the accuracy class, so that every region keeps its digits.
#include "stats/incomplete_gamma.h"

#include <algorithm>
#include <cmath>

#include "stats/dist_elementary.h"

namespace orvex::stats {
namespace {

// Computes P(a, x) and Q(a, x) by getting one of the pair from a formula and the other as its
// complement to one. gamma_ratio settles the limits first and then splits on a: below 1 it
// finishes in its own branch, up to kBig[k] it tries a finite sum, and above that it tries Temme's
// expansions. Whatever is still open leaves with r = e^-x x^a / Gamma(a) set, and the r-dispatch
// turns r into a result by one of three series or fractions. gamma_ratio_small_a runs the small-a
// methods again with the caller's r and tolerance. No state survives a call.
constexpr double kAcc0[3] = {5e-15, 5e-7, 5e-4};
// These tables share the index k with kAcc0. kBig is the a from which Temme's expansions are
// tried, kE00 scales the band |1 - x/a| <= e0 / sqrt(a) around x = a, and kX00 is the x from which
// the asymptotic series replaces the continued fraction.
constexpr double kBig[3] = {20.0, 14.0, 10.0};
constexpr double kE00[3] = {0.25e-3, 0.025, 0.14};
constexpr double kX00[3] = {31.0, 17.0, 9.7};

constexpr double kLn10 = 2.30258509299405;
constexpr double kRt2Pin = 0.398942280401433;
constexpr double kRtPi = 1.77245385090552;
constexpr double kThird = 0.333333333333333;

// Coefficients of Temme's expansion: C_k(z) = d_k0 + d_k(1) z + d_k(2) z^2 + ...
constexpr double d0[13] = {
    0.0833333333333333,   -0.0148148148148148,   0.00115740740740741,   0.000352733686067019, -0.000178755144032922,
    3.91926317852244e-05, -2.18544851067999e-06, -1.85406221071516e-06, 8.29671134095309e-07, -1.76659527368261e-07,
    6.70785354340150e-09, 1.02618097842403e-08,  -4.38203601845335e-09};
constexpr double d10 = -0.00185185185185185;
constexpr double d1[12] = {-0.00347222222222222, 0.00264550264550265,   -0.000990226337448560,
                           0.000205761316872428, -4.01877572016461e-07, -1.80985503344900e-05,
                           7.64916091608111e-06, -1.61209008945634e-06, 4.64712780280743e-09,
                           1.37863344691572e-07, -5.75254560351770e-08, 1.19516285997781e-08};
constexpr double d20 = 0.00413359788359788;
constexpr double d2[10] = {
    -0.00268132716049383,  0.000771604938271605, 2.00938786008230e-06, -0.000107366532263652, 5.29234488291201e-05,
    -1.27606351886187e-05, 3.42357873409614e-08, 1.37219573090629e-06, -6.29899213838005e-07, 1.42806142060642e-07};
constexpr double d30 = 0.000649434156378601;
constexpr double d3[8] = {0.000229472093621399,  -0.000469189494395256, 0.000267720632062839,
                          -7.56180167188398e-05, -2.39650511386730e-07, 1.10826541153473e-05,
                          -5.67495282699160e-06, 1.42309007324359e-06};
constexpr double d40 = -0.000861888290916712;
constexpr double d4[6] = {0.000784039221720067, -0.000299072480303190, -1.46384525788434e-06,
                          6.64149821546512e-05, -3.96836504717943e-05, 1.13757269706784e-05};
constexpr double d50 = -0.000336798553366358;
constexpr double d5[4] = {-6.97281375836586e-05, 0.000277275324495939, -0.000199325705161888, 6.79778047793721e-05};
constexpr double d60 = 0.000531307936463992;
constexpr double d6[2] = {-0.000592166437353694, 0.000270878209671804};
constexpr double d70 = 0.000344367606892378;

// c[n-1] z^n + ... + c[0] z, then + c0.
double temme_poly(const double* c, int n, double z, double c0) {
  // Needs n >= 1, because the highest coefficient is read before the loop. A smaller n just
  // truncates the polynomial, which lets one table serve several accuracy levels.
  double r = c[n - 1];
  for (int i = n - 2; i >= 0; --i) r = r * z + c[i];
  return r * z + c0;
}

// Horner's rule in u = 1/a over the values C_k(z). The last coefficient is the bare constant d70,
// so no z dependence is carried at u^7.
double temme_sum(double u, double c0, double c1, double c2, double c3, double c4, double c5, double c6) {
  return ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
}

// Class-1 sum with the short tables that suffice close to x = a.
double temme_class1_short(double z, double u) {
  const double c0 = temme_poly(d0, 7, z, -kThird);
  const double c1 = temme_poly(d1, 6, z, d10);
  const double c2 = temme_poly(d2, 5, z, d20);
  const double c3 = temme_poly(d3, 4, z, d30);
  const double c4 = temme_poly(d4, 2, z, d40);
  const double c5 = temme_poly(d5, 2, z, d50);
  const double c6 = d6[0] * z + d60;
  return temme_sum(u, c0, c1, c2, c3, c4, c5, c6);
}

}  // namespace

void gamma_ratio(double a, double x, double& ans, double& qans, int ind) {
  const double eps = machine_real_constant(1);
  // The comparisons are negated so that a NaN in a or x fails them and takes the error exit too.
  if (!(a >= 0.0) || !(x >= 0.0) || (a == 0.0 && x == 0.0)) {
    ans = 2.0;
    return;
  }
  if (std::isinf(a)) {
    ans = 2.0;
    return;
  }
  // The product is also zero when it underflows. Comparing x with a then picks the limit: x = 0
  // with a > 0 gives P = 0, while a = 0 with x > 0 gives P = 1.
  if (a * x == 0.0 || std::isinf(x)) {
    if (x <= a) {
      ans = 0.0;
      qans = 1.0;
    } else {
      ans = 1.0;
      qans = 0.0;
    }
    return;
  }
  const int k = (ind == 0 || ind == 1) ? ind : 2;
  const double acc = std::max(kAcc0[k], eps);
  const double e0 = kE00[k];
  const double x0 = kX00[k];

  double r = 0.0;
  double wk[20];

  auto set_p = [&](double p) {
    ans = p;
    qans = 1.0 - p;
  };
  auto set_q = [&](double q) {
    qans = q;
    ans = 1.0 - q;
  };

  // Yields Q = r * an0, so r must be set before the call. Each pass forms two successive
  // convergents, am0 and an0, and stops when they agree to the relative tolerance; the isfinite
  // test ends the loop if the recurrence overflows or turns into NaN.
  auto continued_fraction = [&]() {
    const double tol = std::max(5.0 * eps, acc);
    double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), c = 1.0;
    double am0, an0;
    do {
      a2nm1 = x * a2n + c * a2nm1;
      b2nm1 = x * b2n + c * b2nm1;
      am0 = a2nm1 / b2nm1;
      c += 1.0;
      const double cma = c - a;
      a2n = a2nm1 + cma * a2n;
      b2n = b2nm1 + cma * b2n;
      an0 = a2n / b2n;
    } while (!(std::fabs(an0 - am0) < tol * an0) && std::isfinite(an0));
    set_q(r * an0);
  };

  // Temme's expansions share their end.
  auto temme_end = [&](double c, double w, double t, double l, double rta) {
    // The tail on the far side of a is the smaller one: Q when x >= a, otherwise P. Computing that
    // one directly and complementing the other keeps its leading digits.
    if (l >= 1.0) {
      set_q(c * (w + kRt2Pin * t / rta));
    } else {
      set_p(c * (w - kRt2Pin * t / rta));
    }
  };

  if (a < 1.0) {
    // P(1/2, x) is erf(sqrt(x)). For small x, P is the small value and is taken from erf itself;
    // from 0.25 on, Q is taken from erfc.
    if (a == 0.5) {
      if (x < 0.25) {
        set_p(error_function(std::sqrt(x)));
      } else {
        set_q(error_function_complement(0, std::sqrt(x)));
      }
      return;
    }
    if (x < 1.1) {
      // Sums the terms of the alternating series from the third onwards, scaled by 6 / x^2. The
      // first two enter j explicitly below, and P = x^a (1 - j) / Gamma(a + 1).
      double an = 3.0, c = x, sum = x / (a + 3.0), t;
      const double tol = 3.0 * acc / (a + 1.0);
      do {
        an += 1.0;
        c = -c * (x / an);
        t = c / (a + an);
        sum += t;
      } while (std::fabs(t) > tol);
      const double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
      const double z = a * std::log(x);
      const double h = inv_gamma1_minus_one(a);
      const double g = 1.0 + h;
      // Chooses which ratio to compute directly. In this region x^a is near one or a is small
      // against x, so 1 - P would cancel and Q needs its own formula.
      if ((x < 0.25 && z > -0.13394) || (x >= 0.25 && a < x / 2.59)) {
        const double l = exp_minus_one(z);
        const double w = 1.0 + l;
        // Equals 1 - (1 + l)(1 + h)(1 - j) multiplied out so that the ones cancel algebraically,
        // with l = x^a - 1 and h = 1/Gamma(a + 1) - 1. Rounding can still leave it slightly
        // negative, hence the clamp to 0.
        const double q = (w * j - l) * g - h;
        if (q < 0.0) {
          ans = 1.0;
          qans = 0.0;
        } else {
          set_q(q);
        }
      } else {
        set_p(std::exp(z) * g * (1.0 - j));
      }
      return;
    }
    const double u = a * std::exp(a * std::log(x) - x);
    if (u == 0.0) {
      ans = 1.0;
      qans = 0.0;
      return;
    }
    // The factor a in u turns 1/Gamma(a + 1) into 1/Gamma(a), giving the r the fraction expects.
    r = u * (1.0 + inv_gamma1_minus_one(a));
    continued_fraction();
    return;
  }

  if (a < kBig[k]) {
    if (a <= x && x < x0) {
      const double twoa = a + a;
      const int ii = static_cast<int>(twoa);
      // For integer or half-integer a, Q is a finite sum. With a = 3, i = 3 and the loop adds x
      // e^-x and x^2 e^-x / 2 to e^-x. With a = 2.5, i = 2 and two terms, with divisors 0.5 and
      // 1.5, are added to erfc(sqrt(x)).
      if (twoa == static_cast<double>(ii)) {
        const int i = ii / 2;
        double sum, t, c;
        int n;
        if (a == static_cast<double>(i)) {
          sum = std::exp(-x);
          t = sum;
          n = 1;
          c = 0.0;
        } else {
          const double rtx = std::sqrt(x);
          sum = error_function_complement(0, rtx);
          t = std::exp(-x) / (kRtPi * rtx);
          n = 0;
          c = -0.5;
        }
        while (n != i) {
          ++n;
          c += 1.0;
          t = x * t / c;
          sum += t;
        }
        set_q(sum);
        return;
      }
    }
    r = std::exp(a * std::log(x) - x) / gamma_fn(a);
  } else {
    const double l = x / a;
    if (l == 0.0) {
      ans = 0.0;
      qans = 1.0;
      return;
    }
    const double s = 1.0 - l;
    double z = log_remainder(l);
    // e^(-a z) is negligible from here on, so the ratios are 0 and 1 by the side of a. If x and a
    // agree to rounding, that side cannot be told and the error value is returned.
    if (z >= 700.0 / a) {
      if (std::fabs(s) <= 2.0 * eps) {
        ans = 2.0;
        return;
      }
      if (x <= a) {
        ans = 0.0;
        qans = 1.0;
      } else {
        ans = 1.0;
        qans = 0.0;
      }
      return;
    }
    // y must be taken before z is replaced by the signed root used as the expansion variable.
    const double y = a * z;
    const double rta = std::sqrt(a);
    if (std::fabs(s) <= e0 / rta) {
      // Temme's expansion near x = a.
      if (a * eps * eps > 3.28e-3) {
        ans = 2.0;
        return;
      }
      // With y small, 1 - y stands in for e^-y, and w is a two-term series for erfc(sqrt(y)) / 2
      // divided by c, because temme_end multiplies by c again.
      const double c = 1.0 - y;
      const double w = (0.5 - std::sqrt(y) * (1.0 - y / 3.0) / kRtPi) / c;
      const double u = 1.0 / a;
      z = std::sqrt(z + z);
      if (l < 1.0) z = -z;
      double t;
      if (k == 0) {
        t = temme_class1_short(z, u);
      } else if (k == 1) {
        const double c0 = (d0[1] * z + d0[0]) * z - kThird;
        const double c1 = d1[0] * z + d10;
        t = (d20 * u + c1) * u + c0;
      } else {
        t = d0[0] * z - kThird;
      }
      temme_end(c, w, t, l, rta);
      return;
    }
    if (std::fabs(s) <= 0.4) {
      // Temme's general expansion.
      if (std::fabs(s) <= 2.0 * eps && a * eps * eps > 3.28e-3) {
        ans = 2.0;
        return;
      }
      const double c = std::exp(-y);
      const double w = 0.5 * error_function_complement(1, std::sqrt(y));
      const double u = 1.0 / a;
      z = std::sqrt(z + z);
      // The root loses the side of a, so it is made negative for x < a.
      if (l < 1.0) z = -z;
      double t;
      if (k == 0) {
        if (std::fabs(s) <= 1e-3) {
          t = temme_class1_short(z, u);
        } else {
          const double c0 = temme_poly(d0, 13, z, -kThird);
          const double c1 = temme_poly(d1, 12, z, d10);
          const double c2 = temme_poly(d2, 10, z, d20);
          const double c3 = temme_poly(d3, 8, z, d30);
          const double c4 = temme_poly(d4, 6, z, d40);
          const double c5 = temme_poly(d5, 4, z, d50);
          const double c6 = temme_poly(d6, 2, z, d60);
          t = temme_sum(u, c0, c1, c2, c3, c4, c5, c6);
        }
      } else if (k == 1) {
        const double c0 = temme_poly(d0, 6, z, -kThird);
        const double c1 = temme_poly(d1, 4, z, d10);
        const double c2 = d2[0] * z + d20;
        t = (c2 * u + c1) * u + c0;
      } else {
        t = ((d0[2] * z + d0[1]) * z + d0[0]) * z - kThird;
      }
      temme_end(c, w, t, l, rta);
      return;
    }
    // Far from x = a, r comes from Stirling's series for Gamma(a), with -105/1260 = -1/12 as its
    // leading term. Working in the exponent avoids forming Gamma(a), which overflows for large a.
    const double t = (1.0 / a) * (1.0 / a);
    const double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0) - y;
    r = kRt2Pin * rta * std::exp(t1);
  }

  // r-dispatch.
  if (r == 0.0) {
    if (x <= a) {
      ans = 0.0;
      qans = 1.0;
    } else {
      ans = 1.0;
      qans = 0.0;
    }
    return;
  }
  if (x <= std::max(a, kLn10)) {
    // Taylor series for P/r; the first terms are added last, smallest first.
    double apn = a + 1.0;
    double t = x / apn;
    wk[0] = t;
    int n = 20;
    for (int m = 2; m <= 20; ++m) {
      apn += 1.0;
      t = t * (x / apn);
      if (t <= 1e-3) {
        n = m;
        break;
      }
      wk[m - 1] = t;
    }
    // The last t starts the sum whether or not the loop broke early, and the pass below begins at
    // wk[n - 2], so no term is counted twice.
    double sum = t;
    const double tol = 0.5 * acc;
    do {
      apn += 1.0;
      t = t * (x / apn);
      sum += t;
    } while (t > tol);
    for (int m = n - 1; m >= 1; --m) sum += wk[m - 1];
    set_p((r / a) * (1.0 + sum));
    return;
  }
  if (x < x0) {
    continued_fraction();
    return;
  }
  // Asymptotic series.
  double amn = a - 1.0;
  // The factors a - 1, a - 2, ... reach zero for an integer a, which ends the series exactly. With
  // a = 3 and x = 40 the terms are 0.05 and 0.00125, so Q = (r / 40) * 1.05125.
  double t = amn / x;
  wk[0] = t;
  int n = 20;
  for (int m = 2; m <= 20; ++m) {
    amn -= 1.0;
    t = t * (amn / x);
    if (std::fabs(t) <= 1e-3) {
      n = m;
      break;
    }
    wk[m - 1] = t;
  }
  double sum = t;
  while (std::fabs(t) > acc) {
    amn -= 1.0;
    t = t * (amn / x);
    sum += t;
  }
  for (int m = n - 1; m >= 1; --m) sum += wk[m - 1];
  set_q((r / x) * (1.0 + sum));
}

// r is used only by the continued fraction, for x >= 1.1 and a other than 0.5; the other branches
// work from a and x alone. Errors are not reported through p or q.
void gamma_ratio_small_a(double a, double x, double r, double& p, double& q, double eps) {
  if (a * x == 0.0) {
    if (x <= a) {
      p = 0.0;
      q = 1.0;
    } else {
      p = 1.0;
      q = 0.0;
    }
    return;
  }
  if (a == 0.5) {
    if (x < 0.25) {
      p = error_function(std::sqrt(x));
      q = 0.5 + (0.5 - p);
    } else {
      q = error_function_complement(0, std::sqrt(x));
      p = 0.5 + (0.5 - q);
    }
    return;
  }
  if (x < 1.1) {
    double an = 3.0, c = x, sum = x / (a + 3.0), t;
    // The stopping bound follows the caller's eps rather than an accuracy class, and is tighter
    // than eps itself.
    const double tol = 0.1 * eps / (a + 1.0);
    do {
      an += 1.0;
      c = -c * (x / an);
      t = c / (a + an);
      sum += t;
    } while (std::fabs(t) > tol);
    const double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
    const double z = a * std::log(x);
    const double h = inv_gamma1_minus_one(a);
    const double g = 1.0 + h;
    if ((x < 0.25 && z > -0.13394) || (x >= 0.25 && a < x / 2.59)) {
      const double l = exp_minus_one(z);
      const double w = 0.5 + (0.5 + l);
      q = (w * j - l) * g - h;
      if (q < 0.0) {
        p = 1.0;
        q = 0.0;
      } else {
        p = 0.5 + (0.5 - q);
      }
    } else {
      p = std::exp(z) * g * (0.5 + (0.5 - j));
      q = 0.5 + (0.5 - p);
    }
    return;
  }
  double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), c = 1.0;
  double am0, an0;
  do {
    a2nm1 = x * a2n + c * a2nm1;
    b2nm1 = x * b2n + c * b2nm1;
    am0 = a2nm1 / b2nm1;
    c += 1.0;
    a2n = a2nm1 + (c - a) * a2n;
    b2n = b2nm1 + (c - a) * b2n;
    an0 = a2n / b2n;
  } while (!(std::fabs(an0 - am0) < eps * an0) && std::isfinite(an0));
  // The fraction gives the small tail Q, and P follows as its complement.
  q = r * an0;
  p = 0.5 + (0.5 - q);
}

}  // namespace orvex::stats
