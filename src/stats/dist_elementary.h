// Machine constants and the small elementary functions of the distribution
// library: accurate logarithms and exponentials near their critical points, the
// error function and its complement, 1/Gamma(1+a) - 1 and the Gamma function.
#pragma once

namespace orvex::stats {

// Entry i (1..10) of the machine-constant table; 0 for any other i.
int machine_int_constant(int i);
// i <= 1: machine epsilon 2^-52; i = 2: smallest positive normal number; i >= 3: largest double.
double machine_real_constant(int i);
// l = 0: largest w with exp(w) finite (about 709.7756); otherwise the most negative
// w with exp(w) normal (about -708.389).
double exp_arg_limit(int l);
// a[0] + a[1] x + ... + a[n-1] x^(n-1) by Horner's rule (0 when n < 1).
double poly_eval(const double* a, int n, double x);
// ln(1 + a).
double log_one_plus(double a);
// ln(1 - x).
double log_one_minus(double x);
// x - ln(1 + x).
double log1p_remainder(double x);
// x - 1 - ln x.
double log_remainder(double x);
// e^x - 1 (two identical entries).
double exp_minus_one(double x);
double exp_minus_one_b(double x);
// e^(mu + x) without premature overflow or underflow.
double exp_int_sum(int mu, double x);
// erf(x).
double error_function(double x);
// erfc(x) when ind = 0, exp(x^2) erfc(x) otherwise (three identical entries).
double error_function_complement(int ind, double x);
double error_function_complement_b(int ind, double x);
double error_function_complement_c(int ind, double x);
// 1/Gamma(a + 1) - 1 for -0.5 <= a <= 1.5.
double inv_gamma1_minus_one(double a);
// Gamma(a); 0 when it cannot be computed (a = 0, a negative integer, |a| >= 1000, overflow).
double gamma_fn(double a);

}  // namespace orvex::stats
