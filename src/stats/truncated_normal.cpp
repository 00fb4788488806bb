// Truncated normal variates and truncated multivariate normal samplers.
#include "stats/truncated_normal.h"

#include <cmath>
#include <string>
#include <string_view>

#include "dense/cholesky.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "stats/multivariate_normal.h"
#include "stats/normal_functions.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"
#include "stats/random_wrappers.h"

namespace orvex::stats {

namespace rt = orvex::runtime;
namespace nf = normal_functions;
using dense::Matrix;
using dense::MatrixRef;
using dense::VectorRef;

namespace {

constexpr double kClampHigh = 0.9999999999;
const double kClampLow = static_cast<double>(1e-10f);
constexpr double kLogSqrt2Pi = 0.91893853320467274178;  // ln sqrt(2 pi)

// z with ln Phi(z) = log_p, for a lower-tail probability (log_p well below ln 1/2),
// by Newton steps on the logarithm from the asymptotic start.
double lower_tail_quantile(double log_p) {
  const double t = -2.0 * log_p;
  double z = -std::sqrt(std::max(t - std::log(t) - 2.0 * kLogSqrt2Pi, 1.0));
  for (int k = 0; k < 60; ++k) {
    const double lp = nf::std_normal_cdf(z, true);
    // d/dz ln Phi(z) = phi(z) / Phi(z).
    const double slope = std::exp(-0.5 * z * z - kLogSqrt2Pi - lp);
    const double dz = (lp - log_p) / slope;
    z -= dz;
    if (std::fabs(dz) <= 1e-15 * std::fabs(z)) break;
  }
  return z;
}

// Inversion in a tail where the quantile clamp would bind: the same uniform u,
// with the probabilities of the tail and their logarithms in place of the
// distribution function near 0 or 1. za <= zb are the standardised bounds.
double tail_inversion(double za, double zb, double u, bool upper) {
  double z;
  if (upper) {
    // Upper-tail probabilities Q(z) = Phi(-z): q = Qa - (Qa - Qb) u.
    const double la = nf::std_normal_cdf(-za, true), lb = nf::std_normal_cdf(-zb, true);
    const double log_q = la + std::log1p(-(1.0 - std::exp(lb - la)) * u);
    z = -lower_tail_quantile(log_q);
  } else {
    // p = Pa + (Pb - Pa) u = Pb - (Pb - Pa)(1 - u).
    const double la = nf::std_normal_cdf(za, true), lb = nf::std_normal_cdf(zb, true);
    const double log_p = lb + std::log1p(-(1.0 - std::exp(la - lb)) * (1.0 - u));
    z = lower_tail_quantile(log_p);
  }
  return std::max(za, std::min(zb, z));
}

void require_length(std::string_view routine, std::string_view what, int64_t have, int64_t n) {
  if (have >= n) return;
  rt::stop_with_list("ERROR: " + std::string(routine) + ": " + std::string(what) + " has", have, " elements; needs",
                     n);
}

int64_t check_inputs(std::string_view routine, VectorRef<const double> a, VectorRef<const double> b,
                     VectorRef<const double> mean, MatrixRef<const double> v) {
  const int64_t n = mean.size;
  require_length(routine, "the lower bounds", a.size, n);
  require_length(routine, "the upper bounds", b.size, n);
  require_length(routine, "the covariance matrix rows", v.rows, n);
  require_length(routine, "the covariance matrix columns", v.cols, n);
  return n;
}

// The conditional steps for components from..n-1 (0-based), with x(0..from-1) drawn.
void conditional_steps(const std::vector<bool>& constrained, VectorRef<const double> a, VectorRef<const double> b,
                       VectorRef<const double> mean, MatrixRef<const double> v, int64_t from,
                       std::vector<double>& x) {
  const int64_t n = mean.size;
  std::vector<double> r;
  for (int64_t i = std::max<int64_t>(from, 1); i < n; ++i) {
    const Matrix<double> w = dense::cholesky_ginv_r8(v.block(0, 0, i, i));
    r.assign(static_cast<size_t>(i), 0.0);
    for (int64_t k = 0; k < i; ++k) {
      double s = 0.0;
      for (int64_t c = 0; c < i; ++c) s += v(i, c) * w(c, k);
      r[static_cast<size_t>(k)] = s;
    }
    double shift = 0.0, explained = 0.0;
    for (int64_t k = 0; k < i; ++k) shift += (x[static_cast<size_t>(k)] - mean[k]) * r[static_cast<size_t>(k)];
    for (int64_t k = 0; k < i; ++k) explained += r[static_cast<size_t>(k)] * v(k, i);
    const double mu = mean[i] + shift;
    const double s = v(i, i) - explained;
    x[static_cast<size_t>(i)] =
        constrained[static_cast<size_t>(i)] ? GEN_TRUNC_NORMAL(a[i], b[i], mu, s) : random_normal(mu, s);
  }
}

std::vector<bool> constraint_flags(VectorRef<const double> a, VectorRef<const double> b, int64_t n) {
  std::vector<bool> f(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) f[static_cast<size_t>(i)] = a[i] < b[i];
  return f;
}

}  // namespace

double GEN_TRUNC_NORMAL(double a, double b, double mean, double variance) {
  if (b < a) {
    rt::stop_with_list("GEN_TRUNC_NORMAL: bound b =", b, " < bound a =", a);
  }
  if (variance <= 0.0) {
    rt::stop_with_list("GEN_TRUNC_NORMAL: variance =", variance, " <= 0");
  }
  // The standard deviation and the two distribution values depend on the
  // interval, the mean and the variance only: drawn again on the same ones,
  // they are taken as they were computed.
  TruncationCache& tc = random_state().truncation;
  const bool repeated = tc.valid && tc.a == a && tc.b == b && tc.mean == mean && tc.variance == variance;
  if (!repeated) {
    tc.sigma = std::sqrt(variance);
    tc.pa = nf::NORMALCDF(a, mean, tc.sigma);
    tc.pb = nf::NORMALCDF(b, mean, tc.sigma);
    tc.a = a;
    tc.b = b;
    tc.mean = mean;
    tc.variance = variance;
    tc.valid = true;
    tc.ahead_count = 0;
  }
  const double sigma = tc.sigma, pa = tc.pa, pb = tc.pb;
  rng_state& st = random_state().generator;
  const bool ready = st.initialized && st.seeds_set;
  const int g = st.current_generator;
  // A draw made with an earlier one, when the generator stands where it stood
  // then: what drawing it now would give, uniform and seeds alike.
  if (tc.ahead_used < tc.ahead_count) {
    const int k = tc.ahead_used;
    if (ready && g == tc.ahead_generator && st.current_seed1[g] == tc.ahead_from1[k] &&
        st.current_seed2[g] == tc.ahead_from2[k]) {
      st.current_seed1[g] = tc.ahead_to1[k];
      st.current_seed2[g] = tc.ahead_to2[k];
      tc.last_seed1 = tc.ahead_to1[k];
      tc.last_seed2 = tc.ahead_to2[k];
      tc.ahead_used = k + 1;
      return tc.ahead_value[k];
    }
  }
  tc.ahead_count = 0;
  tc.ahead_used = 0;
  const bool consecutive = repeated && ready && g == tc.last_generator && st.current_seed1[g] == tc.last_seed1 &&
                           st.current_seed2[g] == tc.last_seed2;
  const double u = static_cast<double>(random_uniform01());
  const int gu = st.current_generator;  // as drawn (the first draw may seed the generators)
  tc.last_generator = gu;
  tc.last_seed1 = st.current_seed1[gu];
  tc.last_seed2 = st.current_seed2[gu];
  double p = pa + (pb - pa) * u;
  if (p > kClampHigh || p < kClampLow) {
    // Beyond about 6.36 standard deviations the clamped quantile would return
    // the nearer bound on every draw.
    const double z = tail_inversion((a - mean) / sigma, (b - mean) / sigma, u, p > kClampHigh);
    return std::max(a, std::min(b, mean + sigma * z));
  }
  if (consecutive && !tc.never_ahead) {
    // Draws following one another on one interval: the next three draws are
    // made now, from the uniforms the generator gives next (its seeds stay
    // where they are), their quantiles' Newton steps side by side with this
    // one's. When one of them falls where the clamp would bind, only the next
    // draw is made (or none).
    constexpr int kAhead = TruncationCache::kAhead;
    double pk[kAhead + 1] = {p};
    int32_t s1 = tc.last_seed1, s2 = tc.last_seed2;
    int within = 0;  // draws ahead whose probability lies within the clamps
    while (within < kAhead) {
      tc.ahead_from1[within] = s1;
      tc.ahead_from2[within] = s2;
      const double uk = static_cast<double>(uniform01_of(rng_step(st, s1, s2)));
      const double q = pa + (pb - pa) * uk;
      if (q > kClampHigh || q < kClampLow) break;
      pk[within + 1] = q;
      tc.ahead_to1[within] = s1;
      tc.ahead_to2[within] = s2;
      ++within;
    }
    double zk[kAhead + 1] = {};
    if (within == kAhead) {
      nf::std_normal_quantile_quad(pk, zk);
    } else if (within >= 1) {
      within = 1;
      nf::std_normal_quantile_pair(pk[0], pk[1], zk[0], zk[1]);
    }
    if (within >= 1) {
      tc.ahead_generator = gu;
      tc.ahead_count = within;
      for (int k = 0; k < within; ++k) tc.ahead_value[k] = std::max(a, std::min(b, mean + sigma * zk[k + 1]));
      return std::max(a, std::min(b, mean + sigma * zk[0]));
    }
  }
  const double z = nf::std_normal_quantile(p);
  const double x = mean + sigma * z;
  return std::max(a, std::min(b, x));
}

double truncated_normal_mean(double mu, double upper, double lower, double sigma) {
  if (!(sigma > 0.0) || !(lower < upper)) {
    constexpr std::string_view kMessage = "truncated_normal_mean: sigma <= 0 or lower >= upper";
    rt::write_list(rt::kStdoutUnit, kMessage);
    rt::stop_with_list(" sigma =", sigma, " lower =", lower, " upper =", upper);
  }
  const double zu = (upper - mu) / sigma;
  const double zl = (lower - mu) / sigma;
  const auto direct = [zu, zl] {
    constexpr double c = 0.3989422748506426;
    return c * (std::exp(-zl * zl / 2.0) - std::exp(-zu * zu / 2.0)) /
           (nf::std_normal_cdf(zu) - nf::std_normal_cdf(zl));
  };
  // Beyond 4 standard deviations on one side of the mean the direct value loses
  // precision: blend it into the bound itself, which it approaches, by 5.
  const auto tail = [&direct](double z) {
    const double distance = std::fabs(z);
    if (distance >= 5.0) return z;
    if (distance > 4.0) {
      const double w = 5.0 - distance;
      return w * direct() + (1.0 - w) * z;
    }
    return direct();
  };
  if (zl > 0.0) return tail(zl);
  if (zu < 0.0) return tail(zu);
  return direct();
}

std::vector<double> sample_truncated_mvn_sequential(VectorRef<const double> a, VectorRef<const double> b,
                                                    VectorRef<const double> mean, MatrixRef<const double> v) {
  const int64_t n = check_inputs("sample_truncated_mvn_sequential", a, b, mean, v);
  const std::vector<bool> constrained = constraint_flags(a, b, n);
  std::vector<double> x(static_cast<size_t>(n));
  if (n == 0) return x;
  x[0] = constrained[0] ? GEN_TRUNC_NORMAL(a[0], b[0], mean[0], v(0, 0)) : random_normal(mean[0], v(0, 0));
  conditional_steps(constrained, a, b, mean, v, 1, x);
  return x;
}

std::vector<double> sample_truncated_mvn_blocked(VectorRef<const double> a, VectorRef<const double> b,
                                                 VectorRef<const double> mean, MatrixRef<const double> v) {
  const int64_t n = check_inputs("sample_truncated_mvn_blocked", a, b, mean, v);
  const std::vector<bool> constrained = constraint_flags(a, b, n);
  std::vector<double> x(static_cast<size_t>(n));
  if (n == 0) return x;
  int64_t from = 1;
  if (constrained[0]) {
    x[0] = GEN_TRUNC_NORMAL(a[0], b[0], mean[0], v(0, 0));
  } else {
    int64_t m = 0;
    while (m < n && !constrained[static_cast<size_t>(m)]) ++m;
    const std::vector<double> lead =
        sample_multivariate_normal(VectorRef<const double>(mean.data, m, mean.stride), v.block(0, 0, m, m));
    for (int64_t i = 0; i < m; ++i) x[static_cast<size_t>(i)] = lead[static_cast<size_t>(i)];
    from = m;
  }
  conditional_steps(constrained, a, b, mean, v, from, x);
  return x;
}

std::vector<double> sample_truncated_mvn_reordered(VectorRef<const double> a, VectorRef<const double> b,
                                                   VectorRef<const double> mean, MatrixRef<const double> v) {
  const int64_t n = check_inputs("sample_truncated_mvn_reordered", a, b, mean, v);
  std::vector<int64_t> order(static_cast<size_t>(n));
  int64_t front = 0, back = n - 1;
  for (int64_t k = 0; k < n; ++k) {
    if (b[k] > a[k]) {
      order[static_cast<size_t>(back--)] = k;
    } else {
      order[static_cast<size_t>(front++)] = k;
    }
  }
  std::vector<double> ap(static_cast<size_t>(n)), bp(static_cast<size_t>(n)), mp(static_cast<size_t>(n));
  Matrix<double> vp(n, n);
  for (int64_t j = 0; j < n; ++j) {
    const int64_t oj = order[static_cast<size_t>(j)];
    ap[static_cast<size_t>(j)] = a[oj];
    bp[static_cast<size_t>(j)] = b[oj];
    mp[static_cast<size_t>(j)] = mean[oj];
    for (int64_t i = 0; i < n; ++i) vp(i, j) = v(order[static_cast<size_t>(i)], oj);
  }
  const std::vector<double> xp = sample_truncated_mvn_blocked(ap, bp, mp, vp);
  std::vector<double> x(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j)
    x[static_cast<size_t>(order[static_cast<size_t>(j)])] = xp[static_cast<size_t>(j)];
  return x;
}

std::vector<double> sample_mvn_first_truncated(double lower, double upper, VectorRef<const double> mean,
                                               MatrixRef<const double> v) {
  const int64_t n = mean.size;
  require_length("sample_mvn_first_truncated", "the covariance matrix rows", v.rows, n);
  require_length("sample_mvn_first_truncated", "the covariance matrix columns", v.cols, n);
  std::vector<double> x(static_cast<size_t>(n));
  if (n == 0) return x;
  const Matrix<double> l = dense::cholesky_factor_r8(v.block(0, 0, n, n));
  const double sd1 = std::sqrt(v(0, 0));
  std::vector<double> e(static_cast<size_t>(n));
  e[0] = GEN_TRUNC_NORMAL((lower - mean[0]) / sd1, (upper - mean[0]) / sd1);
  for (int64_t j = 1; j < n; ++j) e[static_cast<size_t>(j)] = static_cast<double>(random_std_normal());
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  for (int64_t d = 0; d < n; ++d)
    for (int64_t i = 0; i < n; ++i) y[static_cast<size_t>(i)] += e[static_cast<size_t>(d)] * l(i, d);
  for (int64_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = y[static_cast<size_t>(i)] + mean[i];
  return x;
}

}  // namespace orvex::stats
