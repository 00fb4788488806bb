// Distribution drivers beside the chi-square one: each computes, from the others,
// the tail pair P and Q, the value of the variable or one parameter. Arguments,
// statuses and bounds follow cdf_chi_square (chi_square_cdf.h): status 0 success,
// -1 bad which (bound 1, or the number of modes), -2 P, -3 Q, -4 onwards the further
// arguments in order (bound the violated limit), 1 / 2 answer below / above the search
// range (bound that end), 3 P + Q not 1, 4 a complementary pair not summing to 1,
// 10 the computation or search failed (bound not set).
#pragma once

namespace orvex::stats {

// which 1: p, q; 2: x and y = 1 - x; 3: a; 4: b.
void cdf_beta(int which, double& p, double& q, double& x, double& y, double& a, double& b, int& status,
              double& bound);
// s successes in xn trials; which 1: p, q; 2: s; 3: xn; 4: pr and ompr = 1 - pr.
void cdf_binomial(int which, double& p, double& q, double& s, double& xn, double& pr, double& ompr, int& status,
                  double& bound);
// which 1: p, q; 2: x; 3: df; 4: pnonc (searched on [0, 1e4]).
void cdf_noncentral_chi_square(int which, double& p, double& q, double& x, double& df, double& pnonc, int& status,
                               double& bound);
// which 1: p, q; 2: f; 3: dfn; 4: dfd.
void cdf_f(int which, double& p, double& q, double& f, double& dfn, double& dfd, int& status, double& bound);
// which 1: p, q; 2: f; 3: dfn; 4: dfd; 5: phonc (searched on [0, 1e4]).
void cdf_noncentral_f(int which, double& p, double& q, double& f, double& dfn, double& dfd, double& phonc,
                      int& status, double& bound);
// Gamma of x times scale with the given shape; which 1: p, q; 2: x; 3: shape; 4: scale.
void cdf_gamma(int which, double& p, double& q, double& x, double& shape, double& scale, int& status,
               double& bound);
// s failures before the xn-th success; which 1: p, q; 2: s; 3: xn; 4: pr and ompr.
void cdf_negative_binomial(int which, double& p, double& q, double& s, double& xn, double& pr, double& ompr,
                           int& status, double& bound);
// which 1: p, q; 2: x; 3: mean; 4: sd (x and mean are free; NaN gives -4 or -5).
void cdf_normal(int which, double& p, double& q, double& x, double& mean, double& sd, int& status, double& bound);
// which 1: p, q; 2: s; 3: xlam.
void cdf_poisson(int which, double& p, double& q, double& s, double& xlam, int& status, double& bound);
// which 1: p, q; 2: t; 3: df (searched on [1e-300, 1e10]); a NaN t gives -4.
void cdf_t(int which, double& p, double& q, double& t, double& df, int& status, double& bound);

}  // namespace orvex::stats
