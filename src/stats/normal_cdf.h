// Standard normal distribution: cumulative function and complement, quantile,
// the start of the Student t quantile, and the log of the upper tail.
#pragma once

namespace orvex::stats {

// Status of normal_quantile.
inline constexpr int kQuantileConverged = 0;
inline constexpr int kQuantileNotConverged = 1;    // 100 Newton steps without convergence; start returned
inline constexpr int kQuantileBadProbability = 2;  // min(p, q) not in (0, 0.5]; +-inf for 0, else NaN

// cum = Phi(x), ccum = 1 - Phi(x).
void normal_cdf_pair(double x, double& cum, double& ccum);
// Rational starting approximation of the quantile of p, 0 < p < 1.
double normal_quantile_start(double p);
// x with Phi(x) = p (q = 1 - p), by Newton steps from the rational start.
double normal_quantile(double p, double q);
// As above; status tells whether the iteration converged.
double normal_quantile(double p, double q, int& status);
// Approximate Student t quantile with df degrees of freedom (Cornish-Fisher terms).
double t_quantile_start(double p, double q, double df);
// ln(1 - Phi(|x|)) by its asymptotic series; |x| < 5 stops the run.
double DLANOR(double x);

}  // namespace orvex::stats
