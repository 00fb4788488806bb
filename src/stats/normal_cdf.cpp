// Normal distribution functions: Cody's rational approximations for the integral,
// a rational start refined by Newton steps for the quantile.
#include "stats/normal_cdf.h"

#include <cmath>
#include <limits>

#include "runtime/stop.h"
#include "stats/dist_elementary.h"

namespace orvex::stats {
namespace {

// Evaluates the standard normal distribution in both directions. normal_cdf_pair picks one of
// three rational fits by |x| and returns both tails. normal_quantile works on the smaller tail:
// normal_quantile_start gives a first guess, newton_quantile refines it by repeated calls of
// normal_cdf_pair, and the sign is restored at the end. t_quantile_start expands that quantile in
// powers of 1/df, while DLANOR handles the far tail in logarithms.
constexpr double kA[5] = {2.2352520354606837, 161.02823106855587, 1067.6894854603709, 18154.98125334356,
                          0.06568233791820745};
constexpr double kB[4] = {47.202581904688245, 976.0985517377767, 10260.932208618979, 45507.78933502673};
constexpr double kC[9] = {0.39894151208813466, 8.883149794388377,  93.50665613217785,
                          597.2702763948002,   2494.5375852903726, 6848.190450536283,
                          11602.65143764735,   9842.714838383978,  1.0765576773720192e-8};
constexpr double kD[8] = {22.266688044328117, 235.387901782625,  1519.3775994075547, 6485.558298266761,
                          18615.571640885097, 34900.95272114598, 38912.00328609327,  19685.429676859992};
constexpr double kP[6] = {0.215898534057957,     0.12740116116024736,   0.022235277870649807,
                          0.0014216191932278934, 2.9112874951168793e-5, 0.023073441764940174};
constexpr double kQ[5] = {1.284260096144911, 0.4682382124808651, 0.06598813786892856, 0.0037823963320275824,
                          7.297515550839662e-5};
constexpr double kSqrPi = 0.3989422804014327;
constexpr double kThrsh = 0.66291;
constexpr double kRoot32 = 5.656854248;
constexpr double kR2Pi = 0.3989422804014326;

// Newton steps on Phi(x) = pp from the rational start; returns |quantile| sign as for pp.
double newton_quantile(double pp, int& status) {
  // Kept for the fallback: without convergence the start is returned, not the last iterate.
  const double start = normal_quantile_start(pp);
  double x = start;
  for (int i = 0; i < 100; ++i) {
    double cum, ccum;
    normal_cdf_pair(x, cum, ccum);
    // Newton's correction: the error in probability divided by the normal density at x.
    const double dx = (cum - pp) / (kR2Pi * std::exp(-0.5 * x * x));
    x -= dx;
    // A zero step has converged even where x itself is 0 (p = 1/2).
    if (dx == 0.0 || std::fabs(dx / x) < 1e-13) {
      status = kQuantileConverged;
      return x;
    }
  }
  status = kQuantileNotConverged;
  return start;
}

}  // namespace

void normal_cdf_pair(double x, double& cum, double& ccum) {
  const double eps = machine_real_constant(1);
  const double xmin = machine_real_constant(2);
  const double y = std::fabs(x);
  if (y <= kThrsh) {
    // Below half of eps the square cannot affect the result, so it is replaced by 0, which also
    // avoids underflow.
    const double s = y > 0.5 * eps ? x * x : 0.0;
    // r is odd in x, so adding it to and subtracting it from 0.5 gives both tails for either sign.
    const double r = x * (kA[3] + s * (kA[2] + s * (kA[1] + s * (kA[0] + s * kA[4])))) /
                     (kB[3] + s * (kB[2] + s * (kB[1] + s * (kB[0] + s))));
    cum = 0.5 + r;
    ccum = 0.5 - r;
  } else {
    double r;
    double s;
    double del;
    if (y <= kRoot32) {
      double num = kC[8] * y;
      double den = y;
      for (int i = 0; i < 7; ++i) {
        num = (num + kC[i]) * y;
        den = (den + kD[i]) * y;
      }
      r = (num + kC[7]) / (den + kD[7]);
      // Splits y^2 into s^2 + del with s a multiple of 0.625, so that rounding in y^2 is not
      // magnified by exp. For y = 2, s = 1.875 and del = 0.125 * 3.875 = 0.484375, and the two
      // parts add up to 4.
      s = std::trunc(y * 1.6) / 1.6;
      del = (y - s) * (y + s);
    } else {
      const double u = 1.0 / (x * x);
      double num = kP[5] * u;
      double den = u;
      for (int i = 0; i < 4; ++i) {
        num = (num + kP[i]) * u;
        den = (den + kQ[i]) * u;
      }
      r = u * (num + kP[4]) / (den + kQ[4]);
      // For large |x| the tail is the density times (1/sqrt(2 pi) - correction) / |x|, with the
      // density factor applied further down.
      r = (kSqrPi - r) / y;
      s = std::trunc(x * 1.6) / 1.6;
      del = (x - s) * (x + s);
    }
    r = std::exp(-s * s * 0.5) * std::exp(-del * 0.5) * r;
    // r is the tail beyond |x|; the sign of x decides which output receives it directly and which
    // gets the complement.
    if (x > 0.0) {
      cum = 1.0 - r;
      ccum = r;
    } else {
      cum = r;
      ccum = 1.0 - r;
    }
  }
  if (cum < xmin) cum = 0.0;
  if (ccum < xmin) ccum = 0.0;
}

double normal_quantile_start(double p) {
  constexpr double xnum[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245, -4.53642210148e-5};
  constexpr double xden[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285, 0.0038560700634};
  double sign, z;
  if (p <= 0.5) {
    sign = -1.0;
    z = p;
  } else {
    sign = 1.0;
    z = 1.0 - p;
  }
  // z is the smaller tail, at most 0.5, so the logarithm is negative and the square root real.
  const double y = std::sqrt(-2.0 * std::log(z));
  return sign * (y + poly_eval(xnum, 5, y) / poly_eval(xden, 5, y));
}

double normal_quantile(double p, double q, int& status) {
  // Solving in the smaller tail avoids losing digits near 1. For p = 0.975, q = 0.025 the steps
  // find -1.96 and the result is returned as 1.96.
  const bool lower = p <= q;
  const double pp = lower ? p : q;
  // The negated range test also rejects pairs in which both values exceed 0.5.
  if (std::isnan(p) || std::isnan(q) || !(pp > 0.0 && pp <= 0.5)) {
    status = kQuantileBadProbability;
    // The infinite quantile is returned, but the status still reports a bad probability.
    if (pp == 0.0) {
      const double inf = std::numeric_limits<double>::infinity();
      return lower ? -inf : inf;
    }
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (pp == 0.5) {
    // The median is 0 exactly; callers divide by it to recover a standard deviation.
    status = kQuantileConverged;
    return 0.0;
  }
  const double x = newton_quantile(pp, status);
  return lower ? x : -x;
}

// Drops the status, so a caller sees a failed iteration merely as the starting approximation; bad
// input shows as an infinity or NaN.
double normal_quantile(double p, double q) {
  int status = 0;
  return normal_quantile(p, q, status);
}

double t_quantile_start(double p, double q, double df) {
  static const double coef[4][5] = {{1.0, 1.0, 0.0, 0.0, 0.0},
                                    {3.0, 16.0, 5.0, 0.0, 0.0},
                                    {-15.0, 17.0, 19.0, 3.0, 0.0},
                                    {-945.0, -1920.0, 1482.0, 776.0, 79.0}};
  constexpr int ideg[4] = {2, 3, 4, 5};
  constexpr double denom[4] = {4.0, 96.0, 384.0, 92160.0};
  int status = 0;
  // The expansion is applied to |x| and the sign taken from p at the end.
  const double x = std::fabs(normal_quantile(p, q, status));
  const double xx = x * x;
  double sum = x;
  double denpow = 1.0;
  for (int i = 0; i < 4; ++i) {
    // Term i is an odd polynomial in x over df^(i + 1). For p = 0.975 and df = 10, x = 1.96 and
    // the first term is (x^3 + x) / 40 = 0.237, which raises the sum to about 2.197.
    const double term = poly_eval(coef[i], ideg[i], xx) * x;
    denpow *= df;
    sum += term / (denpow * denom[i]);
  }
  return p >= 0.5 ? sum : -sum;
}

double DLANOR(double x) {
  constexpr double dlsqpi = 0.9189385332046728;
  static const double coef[12] = {-1.0,      3.0,       -15.0,       105.0,       -945.0,         10395.0,
                                  -135135.0, 2027025.0, -34459425.0, 654729075.0, -13749310575.0, 316234143225.0};
  const double y = std::fabs(x);
  // The negated comparison makes NaN stop as well.
  if (!(y >= 5.0)) runtime::fatal_stop(" Argument too small in DLANOR");
  // The log of density over |x|, the leading form of the tail. Staying in logarithms gives a
  // finite result where the tail itself would underflow.
  const double approx = -dlsqpi - 0.5 * y * y - std::log(y);
  const double xx = y * y;
  const double u = 1.0 / xx;
  const double correc = u * poly_eval(coef, 12, u);
  // correc is small, about -0.04 at |x| = 5, so the logarithm is taken by log_one_plus rather than
  // from a rounded 1 + correc.
  return approx + log_one_plus(correc);
}

}  // namespace orvex::stats
