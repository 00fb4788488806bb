// Non-central chi-square and F: the sums start at the largest Poisson weight and
// walk down and up until the terms become negligible.
#include "stats/noncentral_cdf.h"

#include <cmath>

#include "stats/dist_elementary.h"
#include "stats/incomplete_beta.h"
#include "stats/incomplete_gamma.h"

namespace orvex::stats {

// Computes non-central chi-square and F probabilities as sums of central probabilities weighted by
// a Poisson distribution whose mean is half the non-centrality. Each function evaluates one
// central probability near the largest weight, then reaches its neighbours by recurrences instead
// of new incomplete gamma or beta calls. The downward walk runs first and adds to the same sum
// that the upward walk continues, so the stopping tests compare with everything summed so far.
// log_gamma_rational supplies the logarithms for the starting weight and recurrence terms, which
// are combined before exponentiation to avoid overflow.
double log_gamma_rational(double x) {
  constexpr double n[9] = {62.00383800712726,   36.036772530024834, 20.782472531792127,
                           6.338067999387272,   2.1599431284605908, 0.39806713102035707,
                           0.10931159567104395, 0.0092381945590276, 0.0029737866448101653};
  constexpr double d[4] = {62.00383800712699, 9.822521104713996, -8.906016659497462, 1.0};
  constexpr double s[5] = {0.08333333333333302, -0.002777777776881881, 0.00079365006754279, -0.000594997310889,
                           0.0008065880899};
  constexpr double hln2pi = 0.9189385332046728;
  if (x <= 6.0) {
    double prod = 1.0;
    double xx = x;
    // Shifts the argument into [2, 3], where the rational form applies. x = 5.5 gives prod = 4.5 *
    // 3.5 * 2.5 and xx = 2.5; x = 0.5 gives prod = 1 / (0.5 * 1.5) and again xx = 2.5.
    while (xx > 3.0) {
      xx -= 1.0;
      prod *= xx;
    }
    if (x < 2.0) {
      while (xx < 2.0) {
        prod /= xx;
        xx += 1.0;
      }
    }
    const double t = xx - 2.0;
    return std::log(prod * poly_eval(n, 9, t) / poly_eval(d, 4, t));
  }
  double offset = hln2pi;
  // Raises x above 11 before the series is used: x = 7.5 gives nn = 4 and xx = 11.5, and the log
  // of 7.5 * 8.5 * 9.5 * 10.5 is taken off again.
  const int nn = static_cast<int>(12.0 - x);
  double xx = x;
  if (nn >= 1) {
    double prod = 1.0;
    for (int i = 1; i <= nn; ++i) prod *= x + (i - 1);
    offset -= std::log(prod);
    xx = x + nn;
  }
  const double t = 1.0 / (xx * xx);
  return offset + (xx - 0.5) * std::log(xx) - xx + poly_eval(s, 5, t) / xx;
}

int noncentral_chi_square_cdf(double x, double df, double pnonc, double& cum, double& ccum) {
  constexpr int kMaxTerms = 1000;
  if (x <= 0.0) {
    cum = 0.0;
    ccum = 1.0;
    return 0;
  }
  if (pnonc <= 1e-10) {
    gamma_ratio(df / 2.0, x / 2.0, cum, ccum, 0);
    // A value above 1.5 cannot be a probability; it is how gamma_ratio's failure is recognised.
    return cum > 1.5 ? 1 : 0;
  }
  const double xnonc = pnonc / 2.0;
  // The whole part of the Poisson mean marks the largest weight. For pnonc = 7 the mean is 3.5,
  // icent is 3 and its weight is about 0.216. At least 1 is used because the downward walk ends
  // when i reaches 0.
  double icent = std::trunc(xnonc);
  if (icent == 0.0) icent = 1.0;
  const double chid2 = x / 2.0;
  const double centwt = std::exp(icent * std::log(xnonc) - xnonc - log_gamma_rational(icent + 1.0));
  double dfd2 = (df + 2.0 * icent) / 2.0;
  double pcent = 0.0, qcent = 0.0;
  gamma_ratio(dfd2, chid2, pcent, qcent, 0);
  if (pcent > 1.5) return 1;
  // With a = dfd2 and t = chid2, this is t^a e^-t / Gamma(a + 1) = P(a, t) - P(a + 1, t), the step
  // between neighbouring central probabilities.
  const double centaj = std::exp(dfd2 * std::log(chid2) - chid2 - log_gamma_rational(dfd2 + 1.0));
  double sum = centwt * pcent;
  // Captures sum by reference, so the test sees its current value.
  auto small = [&](double term) { return sum < 1e-20 || term < 1e-5 * sum; };

  double sumadj = 0.0;
  double adj = centaj;
  double wt = centwt;
  double i = icent;
  for (int iterb = 1;; ++iterb) {
    dfd2 = (df + 2.0 * i) / 2.0;
    // Uses dfd2 before the step down: scaling by a / t turns the difference at a into the one at a
    // - 1, which is added to pcent.
    adj = adj * dfd2 / chid2;
    sumadj += adj;
    wt *= i / xnonc;
    const double term = wt * (pcent + sumadj);
    sum += term;
    // Decremented after the term for i - 1 is added, so weight 0 is included before the loop ends:
    // icent = 3 adds the terms 2, 1 and 0.
    i -= 1.0;
    if (iterb >= kMaxTerms || small(term) || i == 0.0) break;
  }

  // The upward walk restarts from the centre, with centaj already the drop from the central
  // probability to the next one.
  sumadj = centaj;
  adj = centaj;
  wt = centwt;
  i = icent;
  for (int iterf = 1;; ++iterf) {
    wt *= xnonc / (i + 1.0);
    const double term = wt * (pcent - sumadj);
    sum += term;
    i += 1.0;
    if (iterf >= kMaxTerms) break;
    dfd2 = (df + 2.0 * i) / 2.0;
    adj = adj * chid2 / dfd2;
    sumadj += adj;
    if (small(term)) break;
  }
  cum = sum;
  ccum = 1.0 - sum;
  return std::isfinite(sum) ? 0 : 1;
}

int noncentral_f_cdf(double f, double dfn, double dfd, double phonc, double& cum, double& ccum) {
  if (f <= 0.0) {
    cum = 0.0;
    ccum = 1.0;
    return 0;
  }
  int ierr = 0;
  if (phonc < 1e-10) {
    const double prod = dfn * f;
    const double dsum = dfd + prod;
    double xx = dfd / dsum;
    double yy;
    // The smaller of the two fractions is divided out directly and the larger taken as its
    // complement, so the small one keeps its relative accuracy.
    if (xx > 0.5) {
      yy = prod / dsum;
      xx = 1.0 - yy;
    } else {
      yy = 1.0 - xx;
    }
    // With dfd / 2 as first parameter and xx = dfd / dsum the ratio is the upper tail, hence ccum
    // before cum.
    beta_ratio(dfd / 2.0, dfn / 2.0, xx, yy, ccum, cum, ierr);
    return ierr;
  }
  const double xnonc = phonc / 2.0;
  double icent = std::trunc(xnonc);
  if (icent == 0.0) icent = 1.0;
  const double centwt = std::exp(icent * std::log(xnonc) - xnonc - log_gamma_rational(icent + 1.0));
  const double prod = dfn * f;
  const double dsum = dfd + prod;
  double yy = dfd / dsum;
  double xx;
  if (yy > 0.5) {
    xx = prod / dsum;
    yy = 1.0 - xx;
  } else {
    xx = 1.0 - yy;
  }
  double betdn = 0.0, dummy = 0.0;
  beta_ratio(dfn / 2.0 + icent, dfd / 2.0, xx, yy, betdn, dummy, ierr);
  if (ierr != 0) return ierr;
  double adn = dfn / 2.0 + icent;
  double aup = adn;
  const double b = dfd / 2.0;
  double betup = betdn;
  double sum = centwt * betdn;
  double xmult = centwt;
  double i = icent;
  // The difference between the incomplete beta ratios with first parameters adn and adn + 1;
  // lowering adn rescales it and adds it to betdn.
  double dnterm = std::exp(log_gamma_rational(adn + b) - log_gamma_rational(adn + 1.0) - log_gamma_rational(b) +
                           adn * std::log(xx) + b * std::log(yy));
  auto small = [&](double term) { return sum < 1e-20 || term < 1e-4 * sum; };
  while (!small(xmult * betdn) && i > 0.0) {
    xmult *= i / xnonc;
    i -= 1.0;
    adn -= 1.0;
    dnterm = (adn + 1.0) / ((adn + b) * xx) * dnterm;
    betdn += dnterm;
    sum += xmult * betdn;
  }
  i = icent + 1.0;
  xmult = centwt;
  double upterm;
  // ln Gamma(0) would divide by zero in log_gamma_rational, so that term is left out here.
  if (aup - 1.0 + b == 0.0) {
    upterm =
        std::exp(-log_gamma_rational(aup) - log_gamma_rational(b) + (aup - 1.0) * std::log(xx) + b * std::log(yy));
  } else {
    upterm = std::exp(log_gamma_rational(aup - 1.0 + b) - log_gamma_rational(aup) - log_gamma_rational(b) +
                      (aup - 1.0) * std::log(xx) + b * std::log(yy));
  }
  do {
    xmult *= xnonc / i;
    i += 1.0;
    aup += 1.0;
    // aup has already been raised, so the factor is written with aup - 1 and aup + b - 2.
    upterm = (aup + b - 2.0) * xx / (aup - 1.0) * upterm;
    betup -= upterm;
    sum += xmult * betup;
    // A sum that is no longer a number would never meet the smallness test.
    if (!std::isfinite(sum)) return 9;
  } while (!small(xmult * betup));
  cum = sum;
  ccum = 1.0 - sum;
  return 0;
}

}  // namespace orvex::stats
