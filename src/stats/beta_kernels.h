// Building blocks of the incomplete beta ratio: the prefactor x^a y^b / B(a, b)
// and ln B(a, b) without overflow or cancellation, and their log-gamma helpers.
#pragma once

namespace orvex::stats {

// x^a y^b / B(a, b) for a, b > 0 and y = 1 - x.
double beta_kernel(double a, double b, double x, double y);
// exp(mu) x^a y^b / B(a, b).
double beta_kernel_scaled(int mu, double a, double b, double x, double y);
// ln B(a, b) for a, b > 0.
double log_beta(double a, double b);
// ln Gamma(a + b) for 1 <= a, b <= 2.
double log_gamma_sum(double a, double b);
// ln Gamma(b) - ln Gamma(a + b) for b >= 8.
double log_gamma_quotient(double a, double b);
// delta(a) + delta(b) - delta(a + b), delta the Stirling remainder of ln Gamma; a, b >= 8.
double log_beta_correction(double a, double b);

}  // namespace orvex::stats
