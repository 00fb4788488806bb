// Machine constants and elementary functions of the distribution library. The
// rational approximations keep full relative accuracy where the plain library
// functions lose digits (ln(1 + a) for small a, e^x - 1 near 0, tails of erfc).
#include "stats/dist_elementary.h"

#include <cmath>

namespace orvex::stats {
namespace {

// The functions below read this table by zero-based index: 3 is the base, 7 the digits of a
// double, 8 and 9 its smallest and largest exponents. machine_int_constant counts the same entries
// from 1.
constexpr int kMachineTable[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};

// Coefficients shared by erf and erfc, highest power first where a polynomial is long.
constexpr double kErfA[5] = {7.7105849500132e-05, -0.00133733772997339, 0.0323076579225834, 0.0479137145607681,
                             0.128379167095513};
constexpr double kErfB[3] = {0.00301048631703895, 0.0538971687740286, 0.375795757275549};
constexpr double kErfP[8] = {-1.36864857382717e-07, 0.564195517478974, 7.21175825088309, 43.1622272220567,
                             152.98928504694,       339.320816734344,  451.918953711873, 300.459261020162};
constexpr double kErfQ[8] = {1.0,
                             12.7827273196294,
                             77.0001529352295,
                             277.585444743988,
                             638.980264465631,
                             931.35409485061,
                             790.950925327898,
                             300.459260956983};
constexpr double kErfR[5] = {2.10144126479064, 26.2370141675169, 21.3688200555087, 4.6580782871847,
                             0.282094791773523};
constexpr double kErfS[4] = {94.153775055546, 187.11481179959, 99.0191814623914, 18.0124575948747};
constexpr double kRsqrtPi = 0.564189583547756;

// Coefficients run from the highest power down, the reverse of poly_eval, so an array cannot be
// moved between the two unchanged. c[0] is read before the loop, so n must be at least 1.
double horner_high_first(const double* c, int n, double x) {
  double r = c[0];
  for (int i = 1; i < n; ++i) r = r * x + c[i];
  return r;
}

// Approximates erf(x) / x as a function of v = x * x. The numerator's constant term is 1 plus the
// last entry of kErfA, so v = 0 gives about 1.128379, which is 2 / sqrt(pi).
double erf_small_ratio(double v) {
  const double top = horner_high_first(kErfA, 5, v) + 1.0;
  const double bot = ((kErfB[0] * v + kErfB[1]) * v + kErfB[2]) * v + 1.0;
  return top / bot;
}

// Approximates exp(ax * ax) * erfc(ax) for ax above 0.5 and up to 4; callers supply the
// exponential themselves.
double erf_mid_ratio(double ax) { return horner_high_first(kErfP, 8, ax) / horner_high_first(kErfQ, 8, ax); }

// Correction for large arguments with v = 1 / x^2: 1 / sqrt(pi) minus this term, divided by |x|,
// is exp(x^2) * erfc(|x|).
double erf_tail_term(double v) {
  const double top = horner_high_first(kErfR, 5, v);
  const double bot = (((kErfS[0] * v + kErfS[1]) * v + kErfS[2]) * v + kErfS[3]) * v + 1.0;
  return v * top / bot;
}

}  // namespace

int machine_int_constant(int i) {
  if (i < 1 || i > 10) return 0;
  return kMachineTable[i - 1];
}

double machine_real_constant(int i) {
  const double b = kMachineTable[3];
  const int m = kMachineTable[7];
  const int emin = kMachineTable[8];
  const int emax = kMachineTable[9];
  if (i <= 1) return std::pow(b, 1 - m);
  if (i == 2) {
    const double binv = 1.0 / b;
    // Reaches 2^-1022 as 2^-1019 times 2^-3.
    return std::pow(b, emin + 2) * (binv * binv * binv);
  }
  const double bm1 = std::pow(b, m - 1);
  const double z = std::pow(b, emax - 2);
  // w is 1 - 2^-53, the largest fraction below 1. Since 2^1024 itself would overflow, z stops at
  // 2^1022 and the last two factors of the base are multiplied in after w.
  const double w = ((bm1 - 1.0) * b + (b - 1.0)) / (b * bm1);
  return ((w * z) * b) * b;
}

double exp_arg_limit(int l) {
  const int radix = kMachineTable[3];
  double lnb;
  if (radix == 2) {
    lnb = 0.69314718055995;
  } else if (radix == 8) {
    lnb = 2.0794415416798;
  } else if (radix == 16) {
    lnb = 2.7725887222398;
  } else {
    lnb = std::log(static_cast<double>(radix));
  }
  const int m = l == 0 ? kMachineTable[9] : kMachineTable[8] - 1;
  // The factor 0.99999 pulls the limit slightly towards zero, so that exp at the limit stays
  // inside the normal range despite rounding.
  return 0.99999 * (m * lnb);
}

double poly_eval(const double* a, int n, double x) {
  if (n < 1) return 0.0;
  double term = a[n - 1];
  for (int i = n - 2; i >= 0; --i) term = a[i] + term * x;
  return term;
}

double log_one_plus(double a) {
  constexpr double p1 = -1.29418923021993, p2 = 0.405303492862024, p3 = -0.0178874546012214;
  constexpr double q1 = -1.62752256355323, q2 = 0.747811014037616, q3 = -0.0845104217945565;
  // Far from zero, forming 1 + a costs little accuracy. Nearer, t = a / (a + 2) turns ln(1 + a)
  // into 2 * atanh(t), and w approximates atanh(t) / t in powers of t^2; a = 0 then returns
  // exactly 0.
  if (std::fabs(a) > 0.375) return std::log(1.0 + a);
  const double t = a / (a + 2.0);
  const double t2 = t * t;
  const double w = (1.0 + t2 * (p1 + t2 * (p2 + t2 * p3))) / (1.0 + t2 * (q1 + t2 * (q2 + t2 * q3)));
  return 2.0 * t * w;
}

double log_one_minus(double x) { return log_one_plus(-x); }

namespace {

// The rational kernel shared by x - ln(1 + x) and t - 1 - ln t.
double log_remainder_kernel(double h, double w1) {
  // Computes h - ln(1 + h) + w1. With r = h / (h + 2), h is 2r / (1 - r) and the logarithm starts
  // with 2r; that common part is cancelled algebraically, leaving terms of order r^2 and no
  // subtraction of nearly equal numbers.
  const double r = h / (h + 2.0);
  const double t = r * r;
  const double w = ((0.00620886815375787 * t - 0.224696413112536) * t + 0.333333333333333) /
                   ((0.354508718369557 * t - 1.27408923933623) * t + 1.0);
  return 2.0 * t * (1.0 / (1.0 - r) - r * w) + w1;
}

}  // namespace

double log1p_remainder(double x) {
  if (x < -0.39 || x > 0.57) return x - std::log((x + 0.5) + 0.5);
  double h, w1;
  // The outer bands are rescaled so that the kernel sees |h| of at most 0.18. Here 1 + x = 0.7 *
  // (1 + h), and w1 collects x - h - ln 0.7; the next band uses 1 + x = (4/3) * (1 + h) in the
  // same way. Changing a shift means recomputing its constant.
  if (x < -0.18) {
    h = (x + 0.3) / 0.7;
    w1 = 0.0566749439387324 - 0.3 * h;
  } else if (x > 0.18) {
    h = 0.75 * x - 0.25;
    w1 = 0.0456512608815524 + h / 3.0;
  } else {
    h = x;
    w1 = 0.0;
  }
  return log_remainder_kernel(h, w1);
}

double log_remainder(double x) {
  if (x < 0.61 || x > 1.57) return ((x - 0.5) - 0.5) - std::log(x);
  double u, w0;
  // The same bands as in log1p_remainder, moved up by 1 because the argument here is already the
  // value whose logarithm is taken.
  if (x < 0.82) {
    u = (x - 0.7) / 0.7;
    w0 = 0.0566749439387324 - 0.3 * u;
  } else if (x > 1.18) {
    u = 0.75 * x - 1.0;
    w0 = 0.0456512608815524 + u / 3.0;
  } else {
    u = (x - 0.5) - 0.5;
    w0 = 0.0;
  }
  return log_remainder_kernel(u, w0);
}

double exp_minus_one(double x) {
  // Near zero, exp(x) - 1 would cancel most digits: at x = 1e-10 only about six would survive. The
  // rational form has x as a factor, so it keeps relative accuracy and gives 0 at 0.
  if (std::fabs(x) <= 0.15) {
    const double num = (0.0238082361044469 * x + 9.14041914819518e-10) * x + 1.0;
    const double den =
        (((0.000595130811860248 * x - 0.0119041179760821) * x + 0.107141568980644) * x - 0.499999999085958) * x +
        1.0;
    return x * (num / den);
  }
  const double w = std::exp(x);
  if (x > 0.0) return w * (1.0 - 1.0 / w);
  return (w - 0.5) - 0.5;
}

double exp_minus_one_b(double x) { return exp_minus_one(x); }

double exp_int_sum(int mu, double x) {
  const double w = mu + x;
  if (x > 0.0) {
    // The exponents are added first only when they have opposite signs and the sum does not fall
    // on mu's side. For mu = -700 and x = 710, exp(710) alone would overflow, while exp(10) is
    // harmless.
    if (mu > 0 || w < 0.0) return std::exp(static_cast<double>(mu)) * std::exp(x);
    return std::exp(w);
  }
  if (mu < 0 || w > 0.0) return std::exp(static_cast<double>(mu)) * std::exp(x);
  return std::exp(w);
}

double error_function(double x) {
  const double ax = std::fabs(x);
  if (ax <= 0.5) return x * erf_small_ratio(x * x);
  if (ax <= 4.0) {
    const double r = 1.0 - std::exp(-x * x) * erf_mid_ratio(ax);
    return x < 0.0 ? -r : r;
  }
  if (ax < 5.8) {
    const double x2 = x * x;
    const double r = 1.0 - std::exp(-x2) * (kRsqrtPi - erf_tail_term(1.0 / x2)) / ax;
    return x < 0.0 ? -r : r;
  }
  // From 5.8 on, erf differs from 1 by less than 3e-16.
  return x < 0.0 ? -1.0 : 1.0;
}

double error_function_complement(int ind, double x) {
  const double ax = std::fabs(x);
  if (ax <= 0.5) {
    const double t = x * x;
    double r = 1.0 - x * erf_small_ratio(t);
    if (ind != 0) r *= std::exp(t);
    return r;
  }
  double r;
  if (ax <= 4.0) {
    r = erf_mid_ratio(ax);
  } else {
    if (x <= -5.6) return ind == 0 ? 2.0 : 2.0 * std::exp(x * x);
    // The unscaled result would underflow here. Testing x > 100 first also keeps x * x from
    // overflowing. The scaled form decays only like 1 / x, so it goes on to the formula below.
    if (ind == 0 && (x > 100.0 || x * x > -exp_arg_limit(1))) return 0.0;
    r = (kRsqrtPi - erf_tail_term(1.0 / (x * x))) / ax;
  }
  // At this point r is exp(x^2) * erfc(|x|). Negative x uses erfc(x) = 2 - erfc(-x), with the 2
  // scaled by the same exponential when ind is not 0.
  if (ind != 0) {
    if (x < 0.0) r = 2.0 * std::exp(x * x) - r;
    return r;
  }
  r *= std::exp(-x * x);
  if (x < 0.0) r = 2.0 - r;
  return r;
}

double error_function_complement_b(int ind, double x) { return error_function_complement(ind, x); }
double error_function_complement_c(int ind, double x) { return error_function_complement(ind, x); }

double inv_gamma1_minus_one(double a) {
  constexpr double p[7] = {0.000589597428611429, -0.00514889771323592, 0.0076696818164949, 0.0597275330452234,
                           -0.230975380857675,   -0.409078193005776,   0.577215664901533};
  constexpr double q[5] = {0.00423244297896961, 0.0261132021441447, 0.158451672430138, 0.427569613095214, 1.0};
  constexpr double r[9] = {-0.000132674909766242, 0.000266505979058923, 0.00223047661158249,
                           -0.0118290993445146,   0.000930357293360349, 0.118378989872749,
                           -0.244757765222226,    -0.771330383816272,   -0.422784335098468};
  constexpr double s1 = 0.273076135303957, s2 = 0.0559398236957378;
  const double d = a - 0.5;
  // t is a, or a - 1 when a exceeds 0.5, so the approximations work on [-0.5, 0.5]. Gamma(a + 1) =
  // a * Gamma(a) undoes the shift, which is where the divisions by a come from. Both a = 0 and a =
  // 1 give t = 0 and the exact answer 0.
  const double t = d > 0.0 ? d - 0.5 : a;
  if (t == 0.0) return 0.0;
  if (t > 0.0) {
    const double w = horner_high_first(p, 7, t) / horner_high_first(q, 5, t);
    if (d > 0.0) return (t / a) * ((w - 0.5) - 0.5);
    return a * w;
  }
  const double w = horner_high_first(r, 9, t) / ((s2 * t + s1) * t + 1.0);
  if (d > 0.0) return t * w / a;
  return a * ((w + 0.5) + 0.5);
}

double gamma_fn(double a) {
  constexpr double p[7] = {0.000539637273585445,
                           0.0026193926004269,
                           0.020449366759492,
                           0.0730981088720487,
                           0.279648642639792,
                           0.553413866010467,
                           1.0};
  constexpr double q[7] = {-0.000832979206704073,
                           0.00470059485860584,
                           0.022521113103534,
                           -0.17045896931336,
                           -0.056790276197494,
                           1.13062953091122,
                           1.0};
  constexpr double pi = 3.1415926535898;
  // Written as a negated comparison so that NaN also returns 0.
  if (!(std::fabs(a) < 1000.0)) return 0.0;
  if (std::fabs(a) < 15.0) {
    double t = 1.0;
    // Shifts the argument by whole steps to x in [0, 1], where the rational g gives Gamma(1 + x),
    // and gathers the factors in t. For a = 3.5, t = 2.5 * 1.5 = 3.75 and x = 0.5; below 1 the
    // factors divide instead, so a = -2.5 gives t = -0.9375.
    const int m = static_cast<int>(a) - 1;
    double x = a;
    if (m > 0) {
      for (int j = 1; j <= m; ++j) {
        x -= 1.0;
        t *= x;
      }
      x -= 1.0;
    } else if (m == 0) {
      x -= 1.0;
    } else {
      t = a;
      if (a <= 0.0) {
        for (int j = 1; j <= -m - 1; ++j) {
          x += 1.0;
          t *= x;
        }
        x += 1.0;
        t *= x;
        if (t == 0.0) return 0.0;
      }
      if (std::fabs(t) < 1e-30) {
        // For such a tiny t, g is 1 to working precision; this test catches the case where 1 / t
        // would exceed the largest double.
        if (std::fabs(t) * machine_real_constant(3) <= 1.0001) return 0.0;
        return 1.0 / t;
      }
    }
    const double g = horner_high_first(p, 7, x) / horner_high_first(q, 7, x);
    return a >= 1.0 ? g * t : g / t;
  }
  double x = a;
  double s = 0.0;
  if (a <= 0.0) {
    x = -a;
    const double n = std::trunc(x);
    double f = x - n;
    // sin(pi * f) equals sin(pi * (1 - f)), and the smaller argument is more accurate near an
    // integer. The sign then follows the parity of n, and s = 0 marks a negative integer.
    if (f > 0.9) f = 1.0 - f;
    s = std::sin(pi * f) / pi;
    if (std::fmod(n, 2.0) == 0.0) s = -s;
    if (s == 0.0) return 0.0;
  }
  const double v = 1.0 / (x * x);
  const double g =
      ((((0.000820756370353826 * v - 0.000595156336428591) * v + 0.000793650663183693) * v - 0.00277777777770481) *
           v +
       0.0833333333333333) /
      x;
  // Stirling's series for ln Gamma(x). The constant is (ln(2 pi) - 1) / 2, because (x - 0.5) * (ln
  // x - 1) already contributes the other half.
  const double w = 0.4189385332046727 + g + (x - 0.5) * (std::log(x) - 1.0);
  if (w > 0.99999 * exp_arg_limit(0)) return 0.0;
  const double gam = std::exp(w);
  if (a < 0.0) return 1.0 / (gam * s) / x;
  return gam;
}

}  // namespace orvex::stats
