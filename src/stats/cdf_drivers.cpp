// Distribution drivers: argument checks in argument order, then the cumulative
// mapping (mode 1), a closed form, or a search with the bracketing routines.
#include "stats/cdf_drivers.h"

#include <cmath>

#include "stats/chi_square_cdf.h"
#include "stats/cumulative_cdf.h"
#include "stats/incomplete_gamma_inverse.h"
#include "stats/noncentral_cdf.h"
#include "stats/normal_cdf.h"
#include "stats/root_search.h"

namespace orvex::stats {
namespace {

// Each driver ties a probability pair to the parameters of one distribution, and `which` names the
// unknown: 1 computes p and q, a higher mode solves for one parameter. A Checker first validates
// the known arguments, and on failure the driver returns with none of the distribution arguments
// changed. Otherwise the answer comes from the cumulative function, a closed form, or an `eval`
// lambda handed to invr_search or unit_search. Those searches write trial values straight into the
// caller's variable, which `eval` reads by reference, so no trial value is passed to it.
constexpr double kHuge = 1e300;
constexpr double kTiny = 1e-300;
// The largest P the non-central drivers accept (1 - 1e-16 rounds to the double below 1).
constexpr double kBelowOne = 1.0 - 1e-16;

// Holds references to the caller's status and bound and writes them only on failure. When all
// checks pass, the driver itself must set kCdfOk.
struct Checker {
  int& status;
  double& bound;
  bool failed = false;

  // Only the first failure is recorded, so the order of the check calls decides which argument is
  // reported. A negative code is minus the argument's position in the driver's parameter list, and
  // the bound is the limit that was broken.
  void fail(int code, double b) {
    if (failed) return;
    failed = true;
    status = code;
    bound = b;
  }
  // With four modes, which = 0 reports bound 1 and which = 7 reports bound 4. The later checks
  // still run but can no longer change the result.
  void which(int w, int modes) {
    if (w < 1) fail(-1, 1.0);
    else if (w > modes) fail(-1, static_cast<double>(modes));
  }
  // lo_open: the lower end 0 itself is rejected.
  void prob(double v, bool lo_open, double hi, int code) {
    // NaN fails both comparisons, so it is rejected and reported with `hi` as its bound. A value
    // of -0.1 reports 0, and 1.2 against hi = 1 reports 1.
    const bool ok = (lo_open ? v > 0.0 : v >= 0.0) && v <= hi;
    if (!ok) fail(code, (lo_open ? v <= 0.0 : v < 0.0) ? 0.0 : hi);
  }
  void unit(double v, int code) { prob(v, false, 1.0, code); }
  // The negated comparison also rejects NaN, which `v < 0.0` would let through.
  void nonneg(double v, int code) {
    if (!(v >= 0.0)) fail(code, 0.0);
  }
  void positive(double v, int code) {
    if (!(v > 0.0)) fail(code, 0.0);
  }
  // Called after the range checks, so a bad single value is reported ahead of a bad sum. A NaN sum
  // fails here too, with bound 1.
  void sums_to_one(double u, double v, int code) {
    const double sum = u + v;
    if (!(std::fabs((sum - 0.5) - 0.5) <= cdf_sum_tolerance())) fail(code, sum < 0.0 ? 0.0 : 1.0);
  }
};

// Bracketing search on `searched` over [small, big]; eval(fx) computes F at the
// current trial value and returns false when the cumulative computation failed.
template <typename Eval>
void invr_search(double& searched, double start, double small, double big, double report_low, double report_high,
                 int& status, double& bound, Eval eval) {
  // `searched` is the caller's own parameter and serves as the trial value as well as the result.
  // If the search fails, it keeps the last trial, not the value passed in.
  searched = start;
  // The limits and tolerances are not passed to INVR again, so this setup has to come before its
  // first call.
  invr_setup(small, big, kSearchAbsStep, kSearchRelStep, kSearchStepMul, kSearchAbsTol, kSearchRelTol);
  status = kCdfOk;
  int search = 0;
  double fx = 0.0;
  bool qleft = false, qhi = false;
  // The first call, with search = 0, only asks for a trial point; fx carries no information yet.
  // From then on search = 1 means that F is wanted at `searched`.
  INVR(search, searched, fx, qleft, qhi);
  while (search == 1) {
    if (!eval(fx)) {
      status = kCdfComputationFailed;
      return;
    }
    INVR(search, searched, fx, qleft, qhi);
  }
  // No sign change was found in the range. qleft selects which end is reported, and `searched` is
  // then not a solution.
  if (search == kSearchNoBracket) {
    status = qleft ? kCdfBelowRange : kCdfAboveRange;
    bound = qleft ? report_low : report_high;
  } else if (search != 0) {
    status = kCdfComputationFailed;
  }
}

// Zero finder alone on [0, 1] for a value with a complement; the pair always sums to 1.
template <typename Eval>
void unit_search(double& searched, double& complement, int& status, double& bound, Eval eval) {
  // The whole interval [0, 1] serves as the bracket, so no start value or step growth is needed,
  // unlike in invr_search.
  zero_finder_setup(0.0, 1.0, kSearchAbsTol, kSearchRelTol);
  status = kCdfOk;
  int search = 0;
  double fx = 0.0, xlo = 0.0, xhi = 0.0;
  bool qleft = false, qhi = false;
  zero_finder(search, searched, fx, xlo, xhi, qleft, qhi);
  // The complement has to follow every new trial before `eval` runs, since the cumulative
  // functions take both members of the pair.
  complement = 1.0 - searched;
  while (search == 1) {
    if (!eval(fx)) {
      status = kCdfComputationFailed;
      return;
    }
    zero_finder(search, searched, fx, xlo, xhi, qleft, qhi);
    complement = 1.0 - searched;
  }
  // The answer is the bracket end xlo, not the last trial, so the complement is formed once more
  // to match it.
  if (search == 0) {
    searched = xlo;
    complement = 1.0 - searched;
  } else if (search == kSearchNoBracket) {
    // Status and bound refer to the member passed as `searched`, which may be y or ompr.
    status = qleft ? kCdfBelowRange : kCdfAboveRange;
    bound = qleft ? 0.0 : 1.0;
  } else {
    status = kCdfComputationFailed;
  }
}

// F of the searches: the smaller tail against its target.
double tail_difference(bool lower, double cum, double ccum, double p, double q) {
  // Working on the smaller tail keeps its digits: with q = 1e-20, p rounds to 1 and cum - p could
  // not tell nearby solutions apart, while ccum - q still can. Both forms have the same root, but
  // their signs run in opposite directions.
  return lower ? cum - p : ccum - q;
}

}  // namespace

// The modes solve for p and q, the pair x and y, a, or b, in that order. Arguments belonging to
// the unknown are not checked, so the caller may leave any value in them.
void cdf_beta(int which, double& p, double& q, double& x, double& y, double& a, double& b, int& status,
              double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  if (which != 1) {
    c.unit(p, -2);
    c.unit(q, -3);
  }
  if (which != 2) {
    c.unit(x, -4);
    c.unit(y, -5);
  }
  if (which != 3) c.positive(a, -6);
  if (which != 4) c.positive(b, -7);
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (which != 2) c.sums_to_one(x, y, kCdfPairNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (beta_cdf(x, y, a, b, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  const bool lower = p <= q;
  // cum and ccum are locals, so the targets p and q stay fixed throughout the search.
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (beta_cdf(x, y, a, b, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  // The member searched directly is x for a small lower tail and y for a small upper one; the
  // other is always 1 minus it. `eval` reads x and y by name, so swapping the arguments does not
  // affect it.
  if (which == 2) {
    if (lower) {
      unit_search(x, y, status, bound, eval);
    } else {
      unit_search(y, x, status, bound, eval);
    }
  } else if (which == 3) {
    // The lower end is kTiny and not 0 because a and b must be strictly positive.
    invr_search(a, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  } else {
    invr_search(b, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  }
}

void cdf_binomial(int which, double& p, double& q, double& s, double& xn, double& pr, double& ompr, int& status,
                  double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  if (which != 1) {
    c.unit(p, -2);
    c.unit(q, -3);
  }
  // xn is checked before s because it is the upper limit for s; when both are bad, the code is -5.
  if (which != 3) c.positive(xn, -5);
  if (which != 2) {
    // s = 12 with xn = 10 reports -4 and bound 10. When xn is the unknown, only the lower limit of
    // s can be tested.
    if (!(s >= 0.0)) {
      c.fail(-4, 0.0);
    } else if (which != 3 && s > xn) {
      c.fail(-4, xn);
    }
  }
  if (which != 4) {
    c.unit(pr, -6);
    c.unit(ompr, -7);
  }
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (which != 4) c.sums_to_one(pr, ompr, kCdfPairNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (binomial_cdf(s, xn, pr, ompr, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  const bool lower = p <= q;
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (binomial_cdf(s, xn, pr, ompr, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  if (which == 2) {
    // With fewer trials than the usual start, start inside [0, xn] instead.
    const double start = kSearchStart <= xn ? kSearchStart : xn / 2.0;
    // The range ends at xn, since s may not exceed the number of trials. The solution is not
    // rounded, so s can come back fractional.
    invr_search(s, start, 0.0, xn, 0.0, xn, status, bound, eval);
  } else if (which == 3) {
    invr_search(xn, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  } else if (lower) {
    unit_search(pr, ompr, status, bound, eval);
  } else {
    unit_search(ompr, pr, status, bound, eval);
  }
}

void cdf_noncentral_chi_square(int which, double& p, double& q, double& x, double& df, double& pnonc, int& status,
                               double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  // Only p is a target here. q is neither checked nor read, and it is written in mode 1 alone, so
  // code -3 does not occur.
  if (which != 1) c.prob(p, false, kBelowOne, -2);
  if (which != 2) c.nonneg(x, -4);
  if (which != 3) c.positive(df, -5);
  if (which != 4) c.nonneg(pnonc, -6);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (noncentral_chi_square_cdf(x, df, pnonc, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (noncentral_chi_square_cdf(x, df, pnonc, cum, ccum) != 0) return false;
    // The difference always uses the lower tail, so close to p = 1 the solution is only as fine as
    // the spacing of doubles there.
    fx = cum - p;
    return true;
  };
  if (which == 2) {
    invr_search(x, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  } else if (which == 3) {
    invr_search(df, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  } else {
    // Noncentrality is searched up to 1e4 only, although mode 1 accepts larger values; when no
    // bracket is found at the upper end, 1e4 is the bound reported.
    invr_search(pnonc, kSearchStart, 0.0, 1e4, 0.0, 1e4, status, bound, eval);
  }
}

void cdf_f(int which, double& p, double& q, double& f, double& dfn, double& dfd, int& status, double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  if (which != 1) {
    c.unit(p, -2);
    // q = 0 is refused because only an infinite f has no upper tail, while p = 0 is allowed and
    // belongs to f = 0.
    c.prob(q, true, 1.0, -3);
  }
  if (which != 2) c.nonneg(f, -4);
  if (which != 3) c.positive(dfn, -5);
  if (which != 4) c.positive(dfd, -6);
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (f_cdf(f, dfn, dfd, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  const bool lower = p <= q;
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (f_cdf(f, dfn, dfd, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  if (which == 2) {
    // f itself may be 0, so its range starts there, whereas both degrees of freedom start at
    // kTiny.
    invr_search(f, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  } else if (which == 3) {
    invr_search(dfn, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  } else {
    invr_search(dfd, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  }
}

void cdf_noncentral_f(int which, double& p, double& q, double& f, double& dfn, double& dfd, double& phonc,
                      int& status, double& bound) {
  // The only driver with five modes; the fifth solves for phonc. As in the noncentral chi-square
  // driver, q is not read when solving.
  Checker c{status, bound};
  c.which(which, 5);
  if (which != 1) c.prob(p, false, kBelowOne, -2);
  if (which != 2) c.nonneg(f, -4);
  if (which != 3) c.positive(dfn, -5);
  if (which != 4) c.positive(dfd, -6);
  if (which != 5) c.nonneg(phonc, -7);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (noncentral_f_cdf(f, dfn, dfd, phonc, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (noncentral_f_cdf(f, dfn, dfd, phonc, cum, ccum) != 0) return false;
    fx = cum - p;
    return true;
  };
  if (which == 2) {
    invr_search(f, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  } else if (which == 3) {
    invr_search(dfn, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  } else if (which == 4) {
    invr_search(dfd, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
  } else {
    invr_search(phonc, kSearchStart, 0.0, 1e4, 0.0, 1e4, status, bound, eval);
  }
}

void cdf_gamma(int which, double& p, double& q, double& x, double& shape, double& scale, int& status,
               double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  if (which != 1) {
    c.unit(p, -2);
    c.prob(q, true, 1.0, -3);
  }
  if (which != 2) c.nonneg(x, -4);
  if (which != 3) c.positive(shape, -5);
  if (which != 4) c.positive(scale, -6);
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    // `scale` multiplies x, so it acts as a rate: doubling it has the same effect as doubling x.
    if (gamma_cdf(x * scale, shape, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  // x and scale enter only through their product, so one inversion for xx = x * scale serves both
  // modes. With xx = 6, a scale of 2 gives x = 3, and an x of 3 gives scale = 2.
  if (which == 2 || which == 4) {
    double xx = 0.0;
    int ierr = 0;
    gamma_ratio_inverse(shape, xx, -1.0, p, q, ierr);
    // Only a negative ierr counts as failure; a positive one is accepted together with its xx.
    if (ierr < 0) {
      status = kCdfComputationFailed;
      return;
    }
    if (which == 2) {
      x = xx / scale;
    } else if (x > 0.0 && xx > 0.0) {
      scale = xx / x;
    } else {
      // No positive scale puts probability p at or below this x.
      status = kCdfComputationFailed;
    }
    return;
  }
  const bool lower = p <= q;
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (gamma_cdf(x * scale, shape, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  // The shape does not reduce to a product, so it is the one gamma parameter that needs a search.
  invr_search(shape, kSearchStart, kTiny, kHuge, kTiny, kHuge, status, bound, eval);
}

void cdf_negative_binomial(int which, double& p, double& q, double& s, double& xn, double& pr, double& ompr,
                           int& status, double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  if (which != 1) {
    c.unit(p, -2);
    c.prob(q, true, 1.0, -3);
  }
  if (which != 2) c.nonneg(s, -4);
  // Unlike in the binomial driver, xn may be 0 and s is not limited by it; the two searches below
  // therefore start at 0 and run to kHuge.
  if (which != 3) c.nonneg(xn, -5);
  if (which != 4) {
    c.unit(pr, -6);
    c.unit(ompr, -7);
  }
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (which != 4) c.sums_to_one(pr, ompr, kCdfPairNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (negative_binomial_cdf(s, xn, pr, ompr, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  const bool lower = p <= q;
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (negative_binomial_cdf(s, xn, pr, ompr, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  if (which == 2) {
    invr_search(s, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  } else if (which == 3) {
    invr_search(xn, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  } else if (lower) {
    unit_search(pr, ompr, status, bound, eval);
  } else {
    unit_search(ompr, pr, status, bound, eval);
  }
}

void cdf_normal(int which, double& p, double& q, double& x, double& mean, double& sd, int& status, double& bound) {
  Checker c{status, bound};
  c.which(which, 4);
  if (which != 1) {
    // Both ends are open because p = 0 or q = 0 corresponds to an infinite quantile.
    c.prob(p, true, 1.0, -2);
    c.prob(q, true, 1.0, -3);
  }
  // x and mean take any value, but not a value that is no number at all.
  if (which != 2 && std::isnan(x)) c.fail(-4, 0.0);
  if (which != 3 && std::isnan(mean)) c.fail(-5, 0.0);
  if (which != 4) c.positive(sd, -6);
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    normal_cdf_pair((x - mean) / sd, p, q);
    return;
  }
  int qstatus = 0;
  // All three inverse modes start from the standard quantile z and solve x = mean + sd * z
  // algebraically, so no search is needed.
  const double z = normal_quantile(p, q, qstatus);
  if (qstatus != kQuantileConverged) {
    status = kCdfComputationFailed;
    return;
  }
  if (which == 2) {
    x = sd * z + mean;
  } else if (which == 3) {
    mean = x - sd * z;
  } else {
    // For p near 0.975, z is about 1.96, so x - mean = 3.92 gives sd = 2. The quotient is tested
    // before it is stored, which leaves sd unchanged on failure.
    const double v = (x - mean) / z;
    // P = 1/2 fixes no sd, and x on the wrong side of the mean admits none.
    if (!(v > 0.0 && std::isfinite(v))) {
      status = kCdfComputationFailed;
      return;
    }
    sd = v;
  }
}

void cdf_poisson(int which, double& p, double& q, double& s, double& xlam, int& status, double& bound) {
  Checker c{status, bound};
  // There are three modes here, so which = 4 is rejected with bound 3.
  c.which(which, 3);
  if (which != 1) {
    c.unit(p, -2);
    c.prob(q, true, 1.0, -3);
  }
  if (which != 2) c.nonneg(s, -4);
  if (which != 3) c.nonneg(xlam, -5);
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (poisson_cdf(s, xlam, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  const bool lower = p <= q;
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (poisson_cdf(s, xlam, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  if (which == 2) {
    // s is treated as continuous and is not rounded to a whole count.
    invr_search(s, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  } else {
    invr_search(xlam, kSearchStart, 0.0, kHuge, 0.0, kHuge, status, bound, eval);
  }
}

void cdf_t(int which, double& p, double& q, double& t, double& df, int& status, double& bound) {
  Checker c{status, bound};
  c.which(which, 3);
  if (which != 1) {
    c.prob(p, true, 1.0, -2);
    c.prob(q, true, 1.0, -3);
  }
  // An infinite t passes this check; only NaN is stopped.
  if (which != 2 && std::isnan(t)) c.fail(-4, 0.0);
  if (which != 3) c.positive(df, -5);
  if (which != 1) c.sums_to_one(p, q, kCdfPQNotOne);
  if (c.failed) return;

  status = kCdfOk;
  if (which == 1) {
    if (t_cdf(t, df, p, q) != 0) status = kCdfComputationFailed;
    return;
  }
  const bool lower = p <= q;
  auto eval = [&](double& fx) {
    double cum = 0.0, ccum = 0.0;
    if (t_cdf(t, df, cum, ccum) != 0) return false;
    fx = tail_difference(lower, cum, ccum, p, q);
    return true;
  };
  if (which == 2) {
    // t can have either sign and a wide spread, so its search begins at an approximate quantile
    // for this p and df instead of the common start.
    double start = t_quantile_start(p, q, df);
    // Tiny df can push the approximation past the range (or to infinity).
    if (std::isnan(start)) start = kSearchStart;
    // The start has to lie within the limits given to invr_search, so an infinite approximation is
    // pulled back to the nearest end.
    if (start > kHuge) start = kHuge;
    if (start < -kHuge) start = -kHuge;
    invr_search(t, start, -kHuge, kHuge, -kHuge, kHuge, status, bound, eval);
  } else {
    // df is searched only up to 1e10, and a failure at the upper end reports that value as the
    // bound.
    invr_search(df, kSearchStart, kTiny, 1e10, kTiny, 1e10, status, bound, eval);
  }
}

}  // namespace orvex::stats
