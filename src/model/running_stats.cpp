// The running accumulator: updates of the moments in the order that keeps
// each right-hand side on the values from before the observation.
#include "model/running_stats.h"

#include <cmath>
#include <limits>

#include "runtime/units.h"

namespace orvex::model {

void running_stats_init(running_stats& s, int32_t n) {
  if (n < 1) return;
  const size_t k = static_cast<size_t>(n);
  const double huge = std::numeric_limits<double>::max();
  s.count = 0;
  s.n = n;
  s.mean.assign(k, 0.0);
  s.variance.assign(k, 0.0);
  s.skewness.assign(k, 0.0);
  s.kurtosis.assign(k, 0.0);
  s.minimum.assign(k, huge);
  s.maximum.assign(k, -huge);
  s.m2.assign(k, 0.0);
  s.m3.assign(k, 0.0);
  s.m4.assign(k, 0.0);
  s.covariance.assign(k * k, 0.0);
}

void running_stats_add(dense::VectorRef<const double> x, running_stats& s) {
  if (s.n < 1) return;
  if (x.size != s.n) {
    runtime::write_list(6, kRunningStatsMsgLength, static_cast<long long>(x.size), static_cast<long long>(s.n));
    return;
  }
  const int64_t n = s.n;
  const int64_t n0 = s.count;
  s.count = n0 + 1;
  const double big_n = static_cast<double>(s.count);
  const double big_n0 = static_cast<double>(n0);
  // The covariance first, while the means are the old ones: d_i = x_i - mean_i
  // and e_j = x_j - (mean_j + d_j / N), the same values the loop below forms.
  if (n0 > 0) {
    for (int64_t j = 0; j < n; ++j) {
      const double dj = x[j] - s.mean[j];
      const double ej = x[j] - (s.mean[j] + dj / big_n);
      double* c = s.covariance.data() + j * n;
      const double* mean = s.mean.data();
      if (x.stride == 1) {
        const double* xv = x.data;
#pragma omp simd
        for (int64_t i = 0; i < n; ++i) c[i] += ((xv[i] - mean[i]) * ej - c[i]) / big_n0;
      } else {
        for (int64_t i = 0; i < n; ++i) c[i] += ((x[i] - mean[i]) * ej - c[i]) / big_n0;
      }
    }
  }
  const double root_n = std::sqrt(big_n);
  const double n_term = big_n * big_n - 3.0 * big_n + 3.0;
  const bool second = n0 > 0;
  const double* xp = x.data;
  const int64_t stride = x.stride;
  double* mean = s.mean.data();
  double* variance = s.variance.data();
  double* minimum = s.minimum.data();
  double* maximum = s.maximum.data();
  double* m2v = s.m2.data();
  double* m3v = s.m3.data();
  double* m4v = s.m4.data();
  double* skewness = s.skewness.data();
  double* kurtosis = s.kurtosis.data();
  // Every variable on its own: the lanes of the loop are independent.
#pragma omp simd
  for (int64_t i = 0; i < n; ++i) {
    const double xi = xp[i * stride];
    const double di = xi - mean[i];
    const double dn = di / big_n;
    const double new_mean = mean[i] + dn;
    mean[i] = new_mean;
    const double ei = xi - new_mean;
    if (second) variance[i] += (ei * di - variance[i]) / big_n0;
    if (xi < minimum[i]) minimum[i] = xi;
    if (xi > maximum[i]) maximum[i] = xi;
    const double t = di * big_n0 * dn;
    const double q = dn * dn;
    const double m2 = m2v[i];
    const double m3 = m3v[i];
    const double m4 = m4v[i] + (t * q * n_term + 6.0 * q * m2 - 4.0 * dn * m3);
    const double m3n = m3 + (t * (big_n - 2.0) - 3.0 * m2) * dn;
    const double m2n = m2 + t;
    m4v[i] = m4;
    m3v[i] = m3n;
    m2v[i] = m2n;
    skewness[i] = root_n * m3n / std::sqrt(m2n * m2n * m2n);
    kurtosis[i] = big_n * m4 / (m2n * m2n) - 3.0;
  }
}

void running_stats_free(running_stats& s) { s = running_stats{}; }

}  // namespace orvex::model
