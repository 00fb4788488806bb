// Running statistics against a plain rank-1 update of a covariance matrix of
// the same order, and the median against std::nth_element on the same copy.
// Usage: bench_statistics [vectors of 5] [vectors of 50] [median values]
//        (defaults 10000000, 1000000, 10000000)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_util.h"
#include "model/running_stats.h"
#include "model/stats_vectors.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

void report(const char* what, long long count, double secs, double peer_secs, double goal) {
  runtime::write_line(6, runtime::fmt("(A,I10,F9.3,' s   peer',F9.3,' s   ratio',F6.2,'  (goal <=',F4.1,')')", what,
                                      count, secs, peer_secs, secs / peer_secs, goal));
}

// Observations: a pool of random vectors used in turn.
void running(int32_t n, int64_t count) {
  bench::SplitMix rng{static_cast<uint64_t>(n)};
  const int64_t pool = 1024;
  std::vector<double> obs(static_cast<size_t>(pool * n));
  for (double& v : obs) v = static_cast<double>(rng.next() >> 11) * 0x1p-53;
  model::running_stats s;
  model::running_stats_init(s, n);
  double t0 = bench::now();
  for (int64_t k = 0; k < count; ++k)
    model::running_stats_add(dense::VectorRef<const double>(obs.data() + (k % pool) * n, n), s);
  const double t = bench::now() - t0;
  // The peer: d = x - mean and C += w * d * d' over the whole matrix.
  std::vector<double> c(static_cast<size_t>(n) * n, 0.0), mean(static_cast<size_t>(n), 0.5),
      d(static_cast<size_t>(n));
  t0 = bench::now();
  for (int64_t k = 0; k < count; ++k) {
    const double* x = obs.data() + (k % pool) * n;
    const double w = 1.0 / static_cast<double>(k + 1);
    for (int32_t i = 0; i < n; ++i) d[i] = x[i] - mean[i];
    for (int32_t j = 0; j < n; ++j) {
      const double dj = w * d[j];
      double* col = c.data() + static_cast<size_t>(j) * n;
      for (int32_t i = 0; i < n; ++i) col[i] += d[i] * dj;
    }
  }
  const double t_peer = bench::now() - t0;
  report(n == 5 ? "running_stats_add, 5 variables " : "running_stats_add, 50 variables", count, t, t_peer, 1.5);
  runtime::write_line(6, runtime::fmt("(A,2ES14.6)", "  checks ", s.covariance[1], c[1]));
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n5 = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
  const int64_t n50 = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  const int64_t nm = argc > 3 ? std::atoll(argv[3]) : 10'000'000;
  running(5, n5);
  running(50, n50);

  bench::SplitMix rng{99};
  std::vector<double> v(static_cast<size_t>(nm));
  for (double& x : v) x = static_cast<double>(rng.next() >> 11) * 0x1p-53;
  double t0 = bench::now();
  const double m = model::median(v);
  const double t = bench::now() - t0;
  std::vector<double> copy = v;
  t0 = bench::now();
  std::nth_element(copy.begin(), copy.begin() + static_cast<long>(copy.size() / 2), copy.end());
  const double t_peer = bench::now() - t0;
  report("median                          ", static_cast<long long>(nm), t, t_peer, 1.5);
  // The same peer when it makes its copy as well (the median must copy).
  t0 = bench::now();
  std::vector<double> fresh = v;
  std::nth_element(fresh.begin(), fresh.begin() + static_cast<long>(fresh.size() / 2), fresh.end());
  const double t_peer_copy = bench::now() - t0;
  report("median, peer with its copy      ", static_cast<long long>(nm), t, t_peer_copy, 1.5);
  runtime::write_line(6, runtime::fmt("(A,2ES14.6)", "  checks ", m, copy[copy.size() / 2]));
  runtime::flush_unit(6);
  return 0;
}
