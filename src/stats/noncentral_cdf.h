// Non-central chi-square and F cumulative functions as Poisson-weighted sums of
// central probabilities, and the log-gamma function they use.
#pragma once

namespace orvex::stats {

// cum = P(X <= x), ccum = 1 - cum for the non-central chi-square (df, non-centrality pnonc).
// Returns 0, or 1 when an incomplete gamma ratio failed (cum, ccum then not usable).
int noncentral_chi_square_cdf(double x, double df, double pnonc, double& cum, double& ccum);
// cum = P(F <= f), ccum = 1 - cum for the non-central F (dfn, dfd, non-centrality phonc).
// Returns 0, or the incomplete beta ratio's error flag (9 when the sum broke down).
int noncentral_f_cdf(double f, double dfn, double dfd, double phonc, double& cum, double& ccum);
// ln Gamma(x) for x > 0 by a rational form (x <= 6) or Stirling's series.
double log_gamma_rational(double x);

}  // namespace orvex::stats
