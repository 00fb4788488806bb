// Chi-square driver. Mode 1 turns a test statistic into tail probabilities; the
// other modes invert the distribution with the bracketing search.
#include "stats/chi_square_cdf.h"

#include <cmath>

#include "stats/dist_elementary.h"
#include "stats/incomplete_gamma.h"
#include "stats/root_search.h"

namespace orvex::stats {
namespace {

// P and Q of the chi-square at x; false when the incomplete gamma ratio failed.
bool cumulative_chi_square(double x, double df, double& cum, double& ccum) {
  const double xx = x / 2.0;
  const double a = df / 2.0;
  if (xx <= 0.0) {
    cum = 0.0;
    ccum = 1.0;
    return true;
  }
  gamma_ratio(a, xx, cum, ccum, 0);
  return !(cum > 1.5);
}

}  // namespace

double cdf_sum_tolerance() { return 3.0 * machine_real_constant(1); }

void cdf_chi_square(int which, double& p, double& q, double& x, double& df, int& status, double& bound) {
  if (which < 1 || which > 3) {
    status = -1;
    bound = which < 1 ? 1.0 : 3.0;
    return;
  }
  if (which != 1) {
    if (!(p >= 0.0 && p <= 1.0)) {
      status = -2;
      bound = p < 0.0 ? 0.0 : 1.0;
      return;
    }
    if (!(q > 0.0 && q <= 1.0)) {
      status = -3;
      bound = q <= 0.0 ? 0.0 : 1.0;
      return;
    }
  }
  if (which != 2 && !(x >= 0.0)) {
    status = -4;
    bound = 0.0;
    return;
  }
  if (which != 3 && !(df > 0.0)) {
    status = -5;
    bound = 0.0;
    return;
  }
  if (which != 1) {
    const double pq = p + q;
    if (std::fabs((pq - 0.5) - 0.5) > cdf_sum_tolerance()) {
      status = kCdfPQNotOne;
      bound = pq < 0.0 ? 0.0 : 1.0;
      return;
    }
  }

  if (which == 1) {
    status = kCdfOk;
    // A failure of the ratio leaves q unset; give it a value that cannot pass for a probability.
    q = 2.0;
    if (!cumulative_chi_square(x, df, p, q) || p > 1.5 || q > 1.5) status = kCdfComputationFailed;
    return;
  }

  const bool lower_tail = p <= q;
  double& searched = which == 2 ? x : df;
  const double small = which == 2 ? 0.0 : 1e-300;
  const double big = 1e300;
  searched = kSearchStart;
  invr_setup(small, big, kSearchAbsStep, kSearchRelStep, kSearchStepMul, kSearchAbsTol, kSearchRelTol);
  status = kCdfOk;
  int search = 0;
  double fx = 0.0;
  bool qleft = false, qhi = false;
  INVR(search, searched, fx, qleft, qhi);
  while (search == 1) {
    double cum = 0.0, ccum = 0.0;
    if (!cumulative_chi_square(x, df, cum, ccum)) {
      status = kCdfComputationFailed;
      return;
    }
    fx = lower_tail ? cum - p : ccum - q;
    INVR(search, searched, fx, qleft, qhi);
  }
  if (search == kSearchNoBracket) {
    if (qleft) {
      status = kCdfBelowRange;
      bound = small;
    } else {
      status = kCdfAboveRange;
      bound = big;
    }
  } else if (search != 0) {
    status = kCdfComputationFailed;
  }
}

}  // namespace orvex::stats
