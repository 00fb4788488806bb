// Cumulative distribution functions as mappings onto the incomplete ratios. The
// ratios' error flags are returned so that no caller takes a failure for a value.
#include "stats/cumulative_cdf.h"

#include "stats/incomplete_beta.h"
#include "stats/incomplete_gamma.h"

namespace orvex::stats {

int beta_cdf(double x, double y, double a, double b, double& cum, double& ccum) {
  if (x <= 0.0) {
    cum = 0.0;
    ccum = 1.0;
    return 0;
  }
  if (y <= 0.0) {
    cum = 1.0;
    ccum = 0.0;
    return 0;
  }
  int ierr = 0;
  beta_ratio(a, b, x, y, cum, ccum, ierr);
  return ierr;
}

int binomial_cdf(double s, double xn, double pr, double ompr, double& cum, double& ccum) {
  // The count exceeds s with probability I_pr(s + 1, xn - s), so the outputs are passed swapped.
  // At s >= xn the second parameter would not be positive, hence the fixed answer below. With s =
  // 0, xn = 1, pr = 0.3 this gives ccum = 0.3 and cum = 0.7.
  if (s < xn) return beta_cdf(pr, ompr, s + 1.0, xn - s, ccum, cum);
  cum = 1.0;
  ccum = 0.0;
  return 0;
}

int negative_binomial_cdf(double s, double xn, double pr, double ompr, double& cum, double& ccum) {
  return beta_cdf(pr, ompr, xn, s + 1.0, cum, ccum);
}

int f_cdf(double f, double dfn, double dfd, double& cum, double& ccum) {
  if (f <= 0.0) {
    cum = 0.0;
    ccum = 1.0;
    return 0;
  }
  const double prod = dfn * f;
  const double dsum = dfd + prod;
  double xx = dfd / dsum;
  double yy;
  // The smaller of the pair comes from the division and the larger from 1 minus it, so the small
  // one keeps its leading digits.
  if (xx > 0.5) {
    yy = prod / dsum;
    xx = 1.0 - yy;
  } else {
    yy = 1.0 - xx;
  }
  int ierr = 0;
  beta_ratio(dfd / 2.0, dfn / 2.0, xx, yy, ccum, cum, ierr);
  return ierr;
}

int t_cdf(double t, double df, double& cum, double& ccum) {
  const double tt = t * t;
  const double dfptt = df + tt;
  const double xx = df / dfptt;
  const double yy = tt / dfptt;
  double r = 0.0, omr = 0.0;
  const int ierr = beta_cdf(xx, yy, 0.5 * df, 0.5, r, omr);
  // r is the two-sided tail beyond |t|; half of it belongs to the side t lies on. At t = 0, r is 1
  // and both outputs are 0.5.
  if (t <= 0.0) {
    cum = 0.5 * r;
    ccum = omr + cum;
  } else {
    ccum = 0.5 * r;
    cum = omr + ccum;
  }
  return ierr;
}

int gamma_cdf(double x, double a, double& cum, double& ccum) {
  if (x <= 0.0) {
    cum = 0.0;
    ccum = 1.0;
    return 0;
  }
  gamma_ratio(a, x, cum, ccum, 0);
  if (cum > 1.5) {
    ccum = 2.0;
    return 1;
  }
  return 0;
}

int chi_square_cdf(double x, double df, double& cum, double& ccum) {
  return gamma_cdf(x / 2.0, df / 2.0, cum, ccum);
}

int poisson_cdf(double s, double xlam, double& cum, double& ccum) {
  // The Poisson lower tail equals a chi-square upper tail, so the outputs are swapped; s = 0 gives
  // exp(-xlam) in cum.
  return chi_square_cdf(2.0 * xlam, 2.0 * (s + 1.0), ccum, cum);
}

}  // namespace orvex::stats
