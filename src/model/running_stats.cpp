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
  for (int64_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double di = xi - s.mean[i];
    const double dn = di / big_n;
    s.mean[i] += dn;
    const double ei = xi - s.mean[i];
    if (n0 > 0) s.variance[i] += (ei * di - s.variance[i]) / big_n0;
    if (xi < s.minimum[i]) s.minimum[i] = xi;
    if (xi > s.maximum[i]) s.maximum[i] = xi;
    const double t = di * big_n0 * dn;
    const double q = dn * dn;
    const double m2 = s.m2[i];
    const double m3 = s.m3[i];
    s.m4[i] += t * q * (big_n * big_n - 3.0 * big_n + 3.0) + 6.0 * q * m2 - 4.0 * dn * m3;
    s.m3[i] += (t * (big_n - 2.0) - 3.0 * m2) * dn;
    s.m2[i] = m2 + t;
    s.skewness[i] = root_n * s.m3[i] / std::sqrt(s.m2[i] * s.m2[i] * s.m2[i]);
    s.kurtosis[i] = big_n * s.m4[i] / (s.m2[i] * s.m2[i]) - 3.0;
  }
}

void running_stats_free(running_stats& s) { s = running_stats{}; }

}  // namespace orvex::model
