// Double-precision normal distribution functions of the random-number library:
// the distribution function by Cody's rational approximations (ANORM), its
// inverse by Newton steps from the AS 70 start, a driver that solves for any one
// of probability, value, mean or standard deviation, the density, and a lower
// tail that can return its logarithm. They stand apart from the distribution
// functions of the statistics routines (normal_cdf.h), whose arithmetic differs.
#pragma once

#include <cstdint>

namespace orvex::stats::normal_functions {

// P(X <= x) for X normal with the given mean and standard deviation; sd <= 0 stops.
double NORMALCDF(double x, double mean = 0.0, double sd = 1.0);
// Quantile of p, clamped into [1e-10 (single precision, widened), 0.9999999999];
// the clamped value is written back to p. sd <= 0 stops.
double NORMAL_INVCDF(double& p, double mean = 0.0, double sd = 1.0);
// NORMAL_INVCDF(p) bit for bit for p already within its clamps
// [1e-10f, 0.9999999999], without the driver's checks.
double std_normal_quantile(double p);
// std_normal_quantile of p1 and of p2, bit for bit, their Newton steps
// interleaved so that the two dependent chains overlap.
void std_normal_quantile_pair(double p1, double p2, double& x1, double& x2);
// std_normal_quantile of p[0..3] into x[0..3], bit for bit, four chains of
// Newton steps side by side.
void std_normal_quantile_quad(const double* p, double* x);
// which = 1: p and q from x; 2: x; 3: mean; 4: sd. Status 0, or -1 which, -2 p,
// -3 q, 3 p + q not 1, -6 sd, with the violated limit in bound; with which = 4
// a quantile of magnitude below the machine precision gives -2 and bound 0.5.
void normal_cdf_driver(int32_t which, double& p, double& q, double& x, double& mean, double& sd, int32_t& status,
                       double& bound);
// p = Phi(x), q = 1 - Phi(x).
void cumulative_normal(double x, double& p, double& q);
// x with Phi(x) = p (q = 1 - p).
double inverse_normal(double p, double q);
double inverse_normal_start(double p);
// c(1) + c(2) x + ... + c(n) x^(n-1).
double polynomial_value(const double* c, int32_t n, double x);
// 1: machine precision, 2: smallest normalised, 3: largest finite double.
double machine_constant(int32_t i);
int32_t machine_integer_constant(int32_t i);
// 0.3989422748506426 exp(-x^2/2) (1/sqrt(2 pi) with pi in single precision).
double normal_density(double x);
// Phi(x), or ln Phi(x) with logarithm.
double std_normal_cdf(double x, bool logarithm = false);
// ln(1 + a), accurate for small a.
double log_one_plus(double a);

}  // namespace orvex::stats::normal_functions
