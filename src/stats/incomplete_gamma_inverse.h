// Inverse of the incomplete gamma ratio: x with P(a, x) = p, Q(a, x) = q.
#pragma once

namespace orvex::stats {

// Solves P(a, x) = p, Q(a, x) = q = 1 - p for x; x0 > 0 is used as the start.
// ierr: 0 found without iteration; n > 0 found after n Schroeder steps; -2 a <= 0;
// -3 the start for a < 1 came out 0; -4 |p + q - 1| > eps; -6 twenty steps without
// meeting the tolerance (x the last iterate); -7 a step gave x <= 0; -8 x not confirmed.
void gamma_ratio_inverse(double a, double& x, double x0, double p, double q, int& ierr);
// e^-x x^a / Gamma(a) for a > 0, x >= 0.
double gamma_kernel(double a, double x);

}  // namespace orvex::stats
