// Lower and upper cumulative probabilities of eight distributions, each a thin
// mapping onto the incomplete beta or gamma ratio.
#pragma once

namespace orvex::stats {

// Each routine writes cum = P(X <= value) and ccum = 1 - cum and returns 0, or the
// error flag of the ratio it maps onto (the beta ratio's ierr; 1 when the gamma ratio
// failed, with both outputs then 2).

// Beta with y = 1 - x.
int beta_cdf(double x, double y, double a, double b, double& cum, double& ccum);
// s successes in xn trials, success probability pr (ompr = 1 - pr).
int binomial_cdf(double s, double xn, double pr, double ompr, double& cum, double& ccum);
// s failures before the xn-th success.
int negative_binomial_cdf(double s, double xn, double pr, double ompr, double& cum, double& ccum);
// F with dfn and dfd degrees of freedom.
int f_cdf(double f, double dfn, double dfd, double& cum, double& ccum);
// Student t with df degrees of freedom.
int t_cdf(double t, double df, double& cum, double& ccum);
// Gamma with shape a and unit scale.
int gamma_cdf(double x, double a, double& cum, double& ccum);
// Chi-square with df degrees of freedom.
int chi_square_cdf(double x, double df, double& cum, double& ccum);
// Poisson with mean xlam.
int poisson_cdf(double s, double xlam, double& cum, double& ccum);

}  // namespace orvex::stats
