// Regularized incomplete beta ratio I_x(a, b) and its complement after
// DiDonato and Morris, with the series and expansions it chooses among.
#pragma once

namespace orvex::stats {

// w = I_x(a, b), w1 = 1 - I_x(a, b), y = 1 - x passed separately. ierr: 0 success;
// 1 a or b < 0; 2 a = b = 0; 3 x outside [0, 1]; 4 y outside [0, 1]; 5 x + y not 1;
// 6 x = a = 0; 7 y = b = 0 (w = w1 = 0 for 1..7); 8 the large-a expansion broke down
// (w, w1 hold the partial result and must not be trusted).
void beta_ratio(double a, double b, double x, double y, double& w, double& w1, int& ierr);
// I_x(a, b) by its power series (b <= 1 or b x <= 0.7).
double beta_power_series(double a, double b, double x, double eps);
// I_x(a, b) - I_x(a + n, b) for a positive integer n.
double beta_ratio_difference(double a, double b, double x, double y, int n, double eps);
// Adds to w the asymptotic expansion of I_x(a, b) for a large against b. ierr 0 added;
// 1 the contribution is below the normal range (w unchanged); 2 the expansion broke down
// (w unchanged).
void beta_large_a_expansion(double a, double b, double x, double y, double& w, double eps, int& ierr);
// I_x(a, b) for large a and b by the expansion in lambda = (a + b) y - b.
double beta_asymptotic(double a, double b, double lambda, double eps);
// I_x(a, b) by its continued fraction (a, b large).
double beta_continued_fraction(double a, double b, double x, double y, double lambda, double eps);
// 1 - I_x(a, b) for a tiny a.
double beta_ratio_small_a(double a, double b, double x, double eps);
// I_x(a, b) for b < min(eps, eps a) and x <= 0.5.
double beta_ratio_small_b(double a, double b, double x, double eps);

}  // namespace orvex::stats
