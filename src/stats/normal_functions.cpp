// The normal distribution functions of the random-number library, evaluated as
// Cody's ANORM evaluates its rational approximations.
#include "stats/normal_functions.h"

#include <array>
#include <cmath>
#include <limits>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::stats::normal_functions {

namespace rt = orvex::runtime;

namespace {

// ANORM's coefficients, numbered as published (index 0 unused).
constexpr double kA[6] = {
    0, 2.2352520354606837, 161.02823106855587, 1067.6894854603709, 18154.98125334356, 0.06568233791820745};
constexpr double kB[5] = {0, 47.202581904688245, 976.0985517377767, 10260.932208618979, 45507.78933502673};
constexpr double kC[10] = {0,
                           0.39894151208813466,
                           8.883149794388377,
                           93.50665613217785,
                           597.2702763948002,
                           2494.5375852903726,
                           6848.190450536283,
                           11602.65143764735,
                           9842.714838383978,
                           1.0765576773720192e-8};
constexpr double kD[9] = {0,
                          22.266688044328117,
                          235.387901782625,
                          1519.3775994075547,
                          6485.558298266761,
                          18615.571640885097,
                          34900.95272114598,
                          38912.00328609327,
                          19685.429676859992};
constexpr double kP[7] = {0,
                          0.215898534057957,
                          0.12740116116024736,
                          0.022235277870649807,
                          0.0014216191932278934,
                          2.9112874951168793e-5,
                          0.023073441764940174};
constexpr double kQ[6] = {
    0, 1.284260096144911, 0.4682382124808651, 0.06598813786892856, 0.0037823963320275824, 7.297515550839662e-5};

constexpr double kSqrt2PiInverse = 0.3989422804014327;
// Differs from kSqrt2PiInverse in the last digit. One is used in the tail formula, the other in
// the Newton steps; merging them could change the last bits of results.
constexpr double kNewtonDensity = 0.3989422804014326;
// Departs from the other two constants at the eighth decimal and is used by normal_density alone,
// so that density differs from the one in the Newton steps by about 1.4e-8 relative.
constexpr double kSinglePiDensity = 0.3989422748506426;
constexpr double kSmall = 0.66291;
constexpr double kRoot32 = 5.656854248;

// Phi(x) - 1/2 for |x| up to kSmall. t is x squared, or 0 when x is tiny; the factor x makes the
// result odd, so one call serves both signs.
double r1(double x, double t) {
  double n = kA[5] * t, m = t;
  for (int i = 1; i <= 3; ++i) {
    n = (n + kA[i]) * t;
    m = (m + kB[i]) * t;
  }
  return x * (n + kA[4]) / (m + kB[4]);
}

// Upper tail at y divided by exp(-y^2/2), for y between kSmall and kRoot32. The caller multiplies
// the exponential back in.
double r2(double y) {
  double n = kC[9] * y, m = y;
  for (int i = 1; i <= 7; ++i) {
    n = (n + kC[i]) * y;
    m = (m + kD[i]) * y;
  }
  return (n + kC[8]) / (m + kD[8]);
}

// Correction term for the far tail with w = 1/x^2: the tail is (1/sqrt(2 pi) - r3(w)) / |x| times
// exp(-x^2/2).
double r3(double w) {
  double n = kP[6] * w, m = w;
  for (int i = 1; i <= 4; ++i) {
    n = (n + kP[i]) * w;
    m = (m + kQ[i]) * w;
  }
  return w * (n + kP[5]) / (m + kQ[5]);
}

// exp(-s^2/2) for the splitting points s = k/1.6 of the middle range, k = 0..9,
// evaluated once with the same expression as in place.
const std::array<double, 10> kMiddleRangeExp = [] {
  // Ten entries are enough because y stops at kRoot32 and 1.6 * 5.656854248 is about 9.05, so k is
  // at most 9. Raising kRoot32 would need a longer table.
  std::array<double, 10> t{};
  for (int k = 0; k < 10; ++k) {
    const double s = static_cast<double>(k) / 1.6;
    t[static_cast<size_t>(k)] = std::exp(-s * s / 2.0);
  }
  return t;
}();

inline const double* middle_range_exp() { return kMiddleRangeExp.data(); }

// Both tails of the standard normal at x, as cumulative_normal returns them;
// inline so that the quantile's Newton steps keep everything in registers.
[[gnu::always_inline]] inline void normal_tails(double x, double& p, double& q) {
  constexpr double eps = 0x1p-52;     // machine_constant(1)
  constexpr double tiny = 0x1p-1022;  // machine_constant(2)
  const double y = std::fabs(x);
  if (y <= kSmall) {
    // Once y is at most half of eps, x squared is replaced by 0; it has no effect on the result
    // and could underflow.
    const double r = r1(x, y > eps * 0.5 ? x * x : 0.0);
    p = 0.5 + r;
    q = 0.5 - r;
  } else {
    double r, e, head;
    if (y <= kRoot32) {
      r = r2(y);
      // Splits y^2 into s^2 + e so that exp is not fed a rounded square. For y = 2, k = 3, s =
      // 1.875 and e = 0.484375; head is then table entry 3.
      const double k = std::trunc(1.6 * y);
      const double s = k / 1.6;
      e = (y - s) * (y + s);
      head = middle_range_exp()[static_cast<int>(k)];
    } else {
      r = (kSqrt2PiInverse - r3(1.0 / (x * x))) / y;
      // Here s takes the sign of x, but s^2 and e come out the same for either sign.
      const double s = std::trunc(1.6 * x) / 1.6;
      e = (x - s) * (x + s);
      head = std::exp(-s * s / 2.0);
    }
    r = head * std::exp(-e / 2.0) * r;
    // Stored as if x were negative, with the small tail in p; a positive x swaps the two. The tail
    // computed directly thus keeps its relative accuracy on either side.
    p = r;
    q = 1.0 - r;
    if (x > 0.0) std::swap(p, q);
  }
  // Results below the smallest normal double become 0, so no subnormal values are returned.
  if (p < tiny) p = 0.0;
  if (q < tiny) q = 0.0;
}

// polynomial_value of five coefficients, unrolled.
[[gnu::always_inline]] inline double polynomial5(const double* c, double x) {
  return c[0] + (c[1] + (c[2] + (c[3] + c[4] * x) * x) * x) * x;
}

}  // namespace

double machine_constant(int32_t i) {
  // 2^-52; 2^-1019 (1/2)^3 = 2^-1022; ((2^52 - 1) 2 + 1) / (2 2^52) 2^1022 2 2 =
  // (1 - 2^-53) 2^1024: every step is exact, so the constants are the results.
  switch (i) {
    case 1:
      return 0x1p-52;
    case 2:
      return 0x1p-1022;
    case 3:
      return std::numeric_limits<double>::max();
    default:
      rt::stop_with_list("ERROR: machine_constant: argument out of range 1..3:", i);
  }
}

int32_t machine_integer_constant(int32_t i) {
  static constexpr int32_t kValues[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  if (i < 1 || i > 10) {
    rt::stop_with_list("ERROR: machine_integer_constant: argument out of range 1..10:", i);
  }
  return kValues[i - 1];
}

// Coefficients run from the constant term upwards and are evaluated from the highest down. For c =
// 1, 2, 3 and x = 2 the steps are 3, 2 + 6 = 8, 1 + 16 = 17. With n below 1, c is not read.
double polynomial_value(const double* c, int32_t n, double x) {
  if (n < 1) return 0.0;
  double term = c[n - 1];
  for (int32_t i = n - 2; i >= 0; --i) term = c[i] + term * x;
  return term;
}

void cumulative_normal(double x, double& p, double& q) { normal_tails(x, p, q); }

namespace {

[[gnu::always_inline]] inline double quantile_start(double p) {
  static constexpr double kN[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245, -0.453642210148e-4};
  static constexpr double kM[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285, 0.38560700634e-2};
  double sign, z;
  if (p <= 0.5) {
    sign = -1.0;
    z = p;
  } else {
    sign = 1.0;
    z = 1.0 - p;
  }
  // z is the smaller of p and 1 - p, so the square root is real for p strictly between 0 and 1;
  // the sign puts the result on the correct side of the median.
  const double y = std::sqrt(-2.0 * std::log(z));
  return sign * (y + polynomial5(kN, y) / polynomial5(kM, y));
}

[[gnu::always_inline]] inline double newton_quantile(double p, double q) {
  // Iterates in the smaller tail, where c is computed directly instead of as a complement near 1.
  // The sign is flipped on return when p was the larger one.
  const double pp = p <= q ? p : q;
  const double x0 = quantile_start(pp);
  double x = x0;
  bool converged = false;
  for (int k = 0; k < 100; ++k) {
    double c = 0, cq = 0;
    normal_tails(x, c, cq);
    const double dx = (c - pp) / (kNewtonDensity * std::exp(-0.5 * x * x));
    x = x - dx;
    // Tests the relative size of the step after x has moved; newton_lane_step keeps the same
    // order, so both give the same iterates.
    if (std::fabs(dx / x) < 1e-13) {
      converged = true;
      break;
    }
  }
  // After 100 steps without convergence the rational start is returned in place of the last
  // iterate.
  if (!converged) x = x0;
  return p > q ? -x : x;
}

// newton_quantile(p, 1 - p) as a state that advances one Newton step at a
// time, so that two quantiles can be stepped side by side.
struct NewtonLane {
  // pp is the smaller tail that the steps solve for; p and q are kept to decide the final sign,
  // and x0 to fall back on.
  double p = 0, q = 0, pp = 0, x0 = 0, x = 0;
  int steps = 0;
  // active turns false on convergence or after 100 steps, so converged is needed to tell the two
  // endings apart.
  bool active = true, converged = false;
};

// Expects a newly constructed lane: steps, active and converged are not reset here.
[[gnu::always_inline]] inline void newton_lane_start(NewtonLane& l, double p) {
  l.p = p;
  l.q = 1.0 - p;
  l.pp = l.p <= l.q ? l.p : l.q;
  l.x0 = quantile_start(l.pp);
  l.x = l.x0;
}

// To be called on an active lane. One more step after convergence would move x again, and the
// result would no longer match newton_quantile.
[[gnu::always_inline]] inline void newton_lane_step(NewtonLane& l) {
  double c = 0, cq = 0;
  normal_tails(l.x, c, cq);
  const double dx = (c - l.pp) / (kNewtonDensity * std::exp(-0.5 * l.x * l.x));
  l.x = l.x - dx;
  if (std::fabs(dx / l.x) < 1e-13) {
    l.converged = true;
    l.active = false;
  } else if (++l.steps == 100) {
    // The count rises only on steps that did not converge, so a lane gives up after its 100th, the
    // same limit as in newton_quantile.
    l.active = false;
  }
}

// std_normal_quantile's result from a finished lane.
[[gnu::always_inline]] inline double newton_lane_result(const NewtonLane& l) {
  const double x = l.converged ? l.x : l.x0;
  // Adding 0.0 turns a negative zero into a positive one, as std_normal_quantile does.
  return 1.0 * (l.p > l.q ? -x : x) + 0.0;
}

}  // namespace

double inverse_normal_start(double p) { return quantile_start(p); }

// Does no checking; normal_cdf_driver tests p and q before calling it.
double inverse_normal(double p, double q) { return newton_quantile(p, q); }

// Computes one unknown from the others: which = 1 gives p and q, 2 gives x, 3 gives mean, 4 gives
// sd. A negative status is minus the position of the offending argument (p is 2, q is 3, sd is 6),
// 3 means that p and q do not add up to 1, and bound receives the limit that was broken. On any
// error the value to be computed is left as it was.
void normal_cdf_driver(int32_t which, double& p, double& q, double& x, double& mean, double& sd, int32_t& status,
                       double& bound) {
  if (which < 1 || which > 4) {
    status = -1;
    bound = which < 1 ? 1.0 : 4.0;
    return;
  }
  if (which != 1) {
    if (p <= 0.0 || p > 1.0) {
      status = -2;
      bound = p <= 0.0 ? 0.0 : 1.0;
      return;
    }
    if (q <= 0.0 || q > 1.0) {
      status = -3;
      bound = q <= 0.0 ? 0.0 : 1.0;
      return;
    }
    // Subtracting 0.5 twice, rather than 1 once, is the usual guard against rounding; a deviation
    // of up to 3 * 2^-52 is accepted.
    if (std::fabs(((p + q) - 0.5) - 0.5) > 3.0 * machine_constant(1)) {
      status = 3;
      bound = p + q < 0.0 ? 0.0 : 1.0;
      return;
    }
  }
  // For which = 4, sd is an output, so its incoming value is not examined.
  if (which != 4 && sd <= 0.0) {
    status = -6;
    bound = 0.0;
    return;
  }
  status = 0;
  if (which == 1) {
    cumulative_normal((x - mean) / sd, p, q);
  } else if (which == 2) {
    x = sd * inverse_normal(p, q) + mean;
  } else if (which == 3) {
    mean = x - sd * inverse_normal(p, q);
  } else {
    const double z = inverse_normal(p, q);
    // The median gives no standard deviation: refuse it rather than divide by about 0.
    if (std::fabs(z) < machine_constant(1)) {
      status = -2;
      bound = 0.5;
      return;
    }
    // Solves x = mean + sd z for sd: x = 13.92, mean = 10 and p = 0.975 give z = 1.96 and sd = 2.
    sd = (x - mean) / z;
  }
}

double NORMALCDF(double x, double mean, double sd) {
  double p = 0, q = 0, bound = 0;
  int32_t status = 0;
  normal_cdf_driver(1, p, q, x, mean, sd, status, bound);
  // For which = 1 the driver's remaining check is the one on sd, so a nonzero status here means sd
  // <= 0.
  if (status != 0) {
    rt::stop_with_list("Parameters for NORMALCDF incorrect");
  }
  return p;
}

// Clamps p in the caller's variable, so an argument of 0 or 1 comes back changed. The lower limit
// is the float 1e-10 widened to double, not the double 1e-10.
double NORMAL_INVCDF(double& p, double mean, double sd) {
  if (p > 0.9999999999) {
    p = 0.9999999999;
  } else if (p < static_cast<double>(1e-10f)) {
    p = static_cast<double>(1e-10f);
  }
  // q is formed after the clamp, so the pair passes the driver's tests and sd <= 0 is what can
  // still be refused. The copy pp keeps the driver away from the caller's p.
  double pp = p, q = 1.0 - p, x = 0, bound = 0;
  int32_t status = 0;
  normal_cdf_driver(2, pp, q, x, mean, sd, status, bound);
  if (status != 0) {
    rt::stop_with_list("Parameters for NORMAL_INVCDF incorrect");
  }
  return x;
}

// Does not clamp: p must lie strictly between 0 and 1. At 0 or 1 the start is already NaN, and NaN
// is returned after 100 steps.
double std_normal_quantile(double p) {
  // The driver's checks all pass inside the clamps; sd 1 and mean 0 kept in
  // the arithmetic so that even the sign of a zero matches.
  return 1.0 * newton_quantile(p, 1.0 - p) + 0.0;
}

// Alternates the steps of two independent iterations so that their arithmetic can overlap in the
// processor. No value passes between the lanes, so each result is the one std_normal_quantile
// would give.
void std_normal_quantile_pair(double p1, double p2, double& x1, double& x2) {
  NewtonLane a, b;
  newton_lane_start(a, p1);
  newton_lane_start(b, p2);
  // Runs without per-lane tests while both are active; the lane that needs more steps is finished
  // alone afterwards.
  while (a.active && b.active) {
    newton_lane_step(a);
    newton_lane_step(b);
  }
  while (a.active) newton_lane_step(a);
  while (b.active) newton_lane_step(b);
  x1 = newton_lane_result(a);
  x2 = newton_lane_result(b);
}

void std_normal_quantile_quad(const double* p, double* x) {
  NewtonLane l0, l1, l2, l3;
  // All four inputs are read before any output is written, so p and x may be the same array.
  newton_lane_start(l0, p[0]);
  newton_lane_start(l1, p[1]);
  newton_lane_start(l2, p[2]);
  newton_lane_start(l3, p[3]);
  while (l0.active && l1.active && l2.active && l3.active) {
    newton_lane_step(l0);
    newton_lane_step(l1);
    newton_lane_step(l2);
    newton_lane_step(l3);
  }
  while (l0.active || l1.active || l2.active || l3.active) {
    // The test is needed here: a finished lane must not be stepped while the others catch up.
    if (l0.active) newton_lane_step(l0);
    if (l1.active) newton_lane_step(l1);
    if (l2.active) newton_lane_step(l2);
    if (l3.active) newton_lane_step(l3);
  }
  x[0] = newton_lane_result(l0);
  x[1] = newton_lane_result(l1);
  x[2] = newton_lane_result(l2);
  x[3] = newton_lane_result(l3);
}

double normal_density(double x) { return std::exp(x * x * (-0.5)) * kSinglePiDensity; }

// Lower tail or its logarithm, using the same rational fits as normal_tails but splitting at
// sixteenths instead of multiples of 1/1.6, so the two can differ in the last bits.
double std_normal_cdf(double x, bool logarithm) {
  const double y = std::fabs(x);
  if (y <= kSmall) {
    const double v = 0.5 + r1(x, y > 1.11e-16 ? x * x : 0.0);
    return logarithm ? std::log(v) : v;
  }
  if (y <= kRoot32) {
    const double r = r2(y);
    // For y = 1.3, s = 20/16 = 1.25 and e = 0.05 * 2.55 = 0.1275; 1.5625 + 0.1275 = 1.69 = y^2.
    const double s = std::trunc(16.0 * y) / 16.0;
    const double e = (y - s) * (y + s);
    // Adds the exponents instead of taking the log of a product, so the result stays accurate for
    // small tails.
    if (logarithm && x < 0.0) return std::log(r) - s * s / 2.0 - e / 2.0;
    if (logarithm && x > 0.0) return std::log(1.0 - r * std::exp(-s * s / 2.0) * std::exp(-e / 2.0));
    const double t = r * std::exp(-s * s / 2.0) * std::exp(-e / 2.0);
    return x > 0.0 ? 1.0 - t : t;
  }
  // Outside the first interval the plain value is returned as 0 or 1, but the logarithm is still
  // computed, out to |x| of about 1e20.
  if ((x >= -37.519 && x < 8.572) || (logarithm && y < static_cast<double>(1e20f))) {
    const double r = (kSqrt2PiInverse - r3(1.0 / (x * x))) / y;
    const double s = std::trunc(16.0 * x) / 16.0;
    const double e = (x - s) * (x + s);
    if (logarithm && x < 0.0) return std::log(r) - s * s / 2.0 - e / 2.0;
    // The upper tail can be too small to change 1.0; passing it to log_one_plus keeps it, where
    // log(1 - tail) would give 0.
    if (logarithm && x > 0.0) return log_one_plus(-std::exp(std::log(r) - e / 2.0 - s * s / 2.0));
    const double t = r * std::exp(-s * s / 2.0) * std::exp(-e / 2.0);
    return x > 0.0 ? 1.0 - t : t;
  }
  if (x > 0.0) return logarithm ? 0.0 : 1.0;
  return logarithm ? -std::numeric_limits<double>::infinity() : 0.0;
}

double log_one_plus(double a) {
  constexpr double p1 = -0.129418923021993e+01, p2 = 0.405303492862024e+00, p3 = -0.178874546012214e-01;
  constexpr double q1 = -0.162752256355323e+01, q2 = 0.747811014037616e+00, q3 = -0.845104217945565e-01;
  if (std::fabs(a) <= 0.375) {
    // With t = a / (a + 2), ln(1 + a) = 2 atanh(t), and w approximates atanh(t) / t. For a = 0.2,
    // t = 0.0909 and w is about 1.0028, giving 0.1823. No sum 1 + a is formed, so a tiny a keeps
    // its digits.
    const double t = a / (a + 2.0);
    const double t2 = t * t;
    const double w = (((p3 * t2 + p2) * t2 + p1) * t2 + 1.0) / (((q3 * t2 + q2) * t2 + q1) * t2 + 1.0);
    return 2.0 * t * w;
  }
  const double v = a < 0.0 ? (a + 0.5) + 0.5 : 1.0 + a;
  return std::log(v);
}

}  // namespace orvex::stats::normal_functions
