// A reproducible well-conditioned covariance matrix for the sampler benchmarks:
// M M' / n + I with M uniform on (-0.5, 0.5).
#pragma once

#include <cstdint>

#include "bench_util.h"
#include "dense/matrix_ref.h"

namespace orvex::bench {

inline dense::Matrix<double> random_covariance(int64_t n, uint64_t seed) {
  SplitMix sm{seed};
  dense::Matrix<double> m(n, n), v(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) m(i, j) = static_cast<double>(sm.next() >> 11) / 9007199254740992.0 - 0.5;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t k = 0; k < n; ++k) {
      const double mjk = m(j, k);
      for (int64_t i = 0; i < n; ++i) v(i, j) += m(i, k) * mjk / static_cast<double>(n);
    }
  for (int64_t i = 0; i < n; ++i) v(i, i) += 1.0;
  return v;
}

}  // namespace orvex::bench
