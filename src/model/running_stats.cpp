// The running accumulator: updates of the moments in the order that keeps
// each right-hand side on the values from before the observation.
#include "model/running_stats.h"

#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// What one observation changes for every variable, from the values before it:
// d = x - mean, dn = d / N, the new mean and e = x - new mean.
struct Deviations {
  struct Views {
    double* d;
    double* dn;
    double* mean;
    double* e;
  };
  std::vector<double> d, dn, mean, e;
  Views views(size_t n) {
    if (d.size() < n) {
      d.resize(n);
      dn.resize(n);
      mean.resize(n);
      e.resize(n);
    }
    return {d.data(), dn.data(), mean.data(), e.data()};
  }
};

// The moments and extremes of variable i once its deviations are known (the
// variables the paired loop below leaves).
inline void moments_one(size_t i, double xi, const Deviations::Views& w, running_stats& s, bool second,
                        double big_n, double big_n0, double root_n, double n_term) {
  const double di = w.d[i];
  const double dn = w.dn[i];
  s.mean[i] = w.mean[i];
  const double ei = w.e[i];
  if (second) s.variance[i] += (ei * di - s.variance[i]) / big_n0;
  if (xi < s.minimum[i]) s.minimum[i] = xi;
  if (xi > s.maximum[i]) s.maximum[i] = xi;
  const double t = di * big_n0 * dn;
  const double q = dn * dn;
  const double m2 = s.m2[i];
  const double m3 = s.m3[i];
  const double m4 = s.m4[i] + (t * q * n_term + 6.0 * q * m2 - 4.0 * dn * m3);
  const double m3n = m3 + (t * (big_n - 2.0) - 3.0 * m2) * dn;
  const double m2n = m2 + t;
  s.m4[i] = m4;
  s.m3[i] = m3n;
  s.m2[i] = m2n;
  s.skewness[i] = root_n * m3n / std::sqrt(m2n * m2n * m2n);
  s.kurtosis[i] = big_n * m4 / (m2n * m2n) - 3.0;
}

}  // namespace

void running_stats_add(dense::VectorRef<const double> x, running_stats& s) {
  if (s.n < 1) return;
  if (x.size != s.n) {
    runtime::write_list(runtime::kStdoutUnit, kRunningStatsMsgLength, static_cast<long long>(x.size),
                        static_cast<long long>(s.n));
    return;
  }
  const int64_t n = s.n;
  const size_t un = static_cast<size_t>(n);
  const int64_t n0 = s.count;
  s.count = n0 + 1;
  const double big_n = static_cast<double>(s.count);
  const double big_n0 = static_cast<double>(n0);
  const bool second = n0 > 0;
  // The deviations first (each variable on its own), so that the covariance
  // and the moments below read them instead of forming them again: the same
  // operations on the same values as forming them in place.
  // Small records keep them on the stack.
  constexpr size_t kLocal = 16;
  double local[4 * kLocal];
  thread_local Deviations large;
  Deviations::Views w{local, local + kLocal, local + 2 * kLocal, local + 3 * kLocal};
  if (un > kLocal) w = large.views(un);
  {
    const double* xp = x.data;
    const int64_t stride = x.stride;
    const double* mean = s.mean.data();
    double* d = w.d;
    double* dnv = w.dn;
    double* nm = w.mean;
    double* e = w.e;
#pragma omp simd
    for (int64_t i = 0; i < n; ++i) {
      const double xi = xp[i * stride];
      const double di = xi - mean[i];
      const double dn = di / big_n;
      const double m = mean[i] + dn;
      d[i] = di;
      dnv[i] = dn;
      nm[i] = m;
      e[i] = xi - m;
    }
  }
  // The covariance, from the old means (d) and the new ones (e).
  if (second) {
    const double* d = w.d;
    for (int64_t j = 0; j < n; ++j) {
      const double ej = w.e[j];
      double* c = s.covariance.data() + j * n;
#pragma omp simd
      for (int64_t i = 0; i < n; ++i) c[i] += (d[i] * ej - c[i]) / big_n0;
    }
  }
  const double root_n = std::sqrt(big_n);
  const double n_term = big_n * big_n - 3.0 * big_n + 3.0;
  size_t i = 0;
#if defined(__SSE2__)
  // Two variables at a time; every operation is the scalar one, lane by lane
  // (min and max keep the held value unless x is below or above it).
  {
    const __m128d N = _mm_set1_pd(big_n), N0 = _mm_set1_pd(big_n0), R = _mm_set1_pd(root_n);
    const __m128d T = _mm_set1_pd(n_term), six = _mm_set1_pd(6.0), four = _mm_set1_pd(4.0);
    const __m128d three = _mm_set1_pd(3.0), two = _mm_set1_pd(2.0);
    const double* xp = x.data;
    const int64_t stride = x.stride;
    for (; i + 2 <= un; i += 2) {
      const __m128d xi = _mm_set_pd(xp[static_cast<int64_t>(i + 1) * stride], xp[static_cast<int64_t>(i) * stride]);
      const __m128d di = _mm_loadu_pd(&w.d[i]);
      const __m128d dn = _mm_loadu_pd(&w.dn[i]);
      _mm_storeu_pd(&s.mean[i], _mm_loadu_pd(&w.mean[i]));
      const __m128d ei = _mm_loadu_pd(&w.e[i]);
      if (second) {
        const __m128d v = _mm_loadu_pd(&s.variance[i]);
        _mm_storeu_pd(&s.variance[i], _mm_add_pd(v, _mm_div_pd(_mm_sub_pd(_mm_mul_pd(ei, di), v), N0)));
      }
      _mm_storeu_pd(&s.minimum[i], _mm_min_pd(xi, _mm_loadu_pd(&s.minimum[i])));
      _mm_storeu_pd(&s.maximum[i], _mm_max_pd(xi, _mm_loadu_pd(&s.maximum[i])));
      const __m128d t = _mm_mul_pd(_mm_mul_pd(di, N0), dn);
      const __m128d q = _mm_mul_pd(dn, dn);
      const __m128d m2 = _mm_loadu_pd(&s.m2[i]);
      const __m128d m3 = _mm_loadu_pd(&s.m3[i]);
      const __m128d inc4 =
          _mm_sub_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(t, q), T), _mm_mul_pd(_mm_mul_pd(six, q), m2)),
                     _mm_mul_pd(_mm_mul_pd(four, dn), m3));
      const __m128d m4 = _mm_add_pd(_mm_loadu_pd(&s.m4[i]), inc4);
      const __m128d m3n =
          _mm_add_pd(m3, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(t, _mm_sub_pd(N, two)), _mm_mul_pd(three, m2)), dn));
      const __m128d m2n = _mm_add_pd(m2, t);
      _mm_storeu_pd(&s.m4[i], m4);
      _mm_storeu_pd(&s.m3[i], m3n);
      _mm_storeu_pd(&s.m2[i], m2n);
      _mm_storeu_pd(&s.skewness[i],
                    _mm_div_pd(_mm_mul_pd(R, m3n), _mm_sqrt_pd(_mm_mul_pd(_mm_mul_pd(m2n, m2n), m2n))));
      _mm_storeu_pd(&s.kurtosis[i], _mm_sub_pd(_mm_div_pd(_mm_mul_pd(N, m4), _mm_mul_pd(m2n, m2n)), three));
    }
  }
#endif
  for (; i < un; ++i)
    moments_one(i, x.data[static_cast<int64_t>(i) * x.stride], w, s, second, big_n, big_n0, root_n, n_term);
}

void running_stats_free(running_stats& s) { s = running_stats{}; }

}  // namespace orvex::model
