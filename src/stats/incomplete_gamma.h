// Regularized incomplete gamma ratios P(a, x) and Q(a, x) = 1 - P(a, x), chosen
// among series, continued fraction, finite sums and Temme's uniform expansion.
#pragma once

namespace orvex::stats {

// ans = P(a, x), qans = Q(a, x) for a, x >= 0. ind 0 gives about 14 significant
// digits, 1 about 6, any other value about 3. On an error (a < 0, x < 0, a = x = 0,
// or the expansion out of reach) ans = 2 and qans is left unchanged: test ans > 1.5.
void gamma_ratio(double a, double x, double& ans, double& qans, int ind);
// p = P(a, x), q = Q(a, x) for a <= 1, given r = e^-x x^a / Gamma(a) and the tolerance eps.
void gamma_ratio_small_a(double a, double x, double r, double& p, double& q, double eps);

}  // namespace orvex::stats
