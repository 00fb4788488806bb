// Logarithm of the Gamma function and its relatives: ln Gamma(1 + a) near the
// origin, the remainders of Stirling's formula, and the digamma function.
#pragma once

namespace orvex::stats {

// ln Gamma(a) for a > 0.
double log_gamma(double a);
// ln Gamma(1 + a) for -0.2 <= a <= 1.25.
double log_gamma1(double a);
// ln Gamma(z) minus Stirling's approximation, z > 0; a non-positive z stops the run.
double DSTREM(double z);
// ln B(a, b) minus its three Stirling approximations; stops the run like DSTREM.
double log_beta_stirling_remainder(double a, double b);
// psi(x) = d/dx ln Gamma(x); 0 at the poles, at 0 and for x <= -2147483647.
double digamma(double x);

}  // namespace orvex::stats
