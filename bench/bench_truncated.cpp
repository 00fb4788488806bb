// Cost of truncated normal variates on [-0.5, 2] next to standard normal
// variates in the same run, and of the three conditional truncated multivariate
// normal samplers (n^4 work) at two orders, for the record.
// Usage: bench_truncated [variates, default 10000000] [orders, default 100 200]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "dense/matrix_ref.h"
#include "random_covariance.h"
#include "runtime/units.h"
#include "stats/random_variates.h"
#include "stats/truncated_normal.h"

namespace rt = orvex::runtime;
namespace st = orvex::stats;
using orvex::dense::Matrix;

int main(int argc, char** argv) {
  const int64_t nv = argc > 1 ? std::atoll(argv[1]) : 10000000;
  std::vector<int64_t> orders;
  for (int k = 2; k < argc; ++k) orders.push_back(std::atoll(argv[k]));
  if (orders.empty()) orders = {100, 200};
  double sink = 0;

  // Blocks of the two kinds alternate, so that the load of a shared machine
  // weighs on both sides alike; processor time of this thread, which leaves
  // out the waits for a core.
  constexpr int64_t kBlock = 100000;
  double trunc = 0, normal = 0;
  for (int64_t done = 0; done < nv; done += kBlock) {
    const int64_t m = std::min(kBlock, nv - done);
    double c0 = orvex::bench::thread_seconds();
    for (int64_t i = 0; i < m; ++i) sink += st::GEN_TRUNC_NORMAL(-0.5, 2.0);
    trunc += orvex::bench::thread_seconds() - c0;
    c0 = orvex::bench::thread_seconds();
    for (int64_t i = 0; i < m; ++i) sink += st::random_std_normal();
    normal += orvex::bench::thread_seconds() - c0;
  }
  std::chrono::steady_clock::time_point t0;
  rt::write_fmt(6, "(A,I10,A,F8.2,A,F8.2,A,F6.2,A)", "truncated normal on [-0.5, 2],", static_cast<int32_t>(nv),
                " draws:", trunc / static_cast<double>(nv) * 1e9,
                " ns   standard normal:", normal / static_cast<double>(nv) * 1e9, " ns   ratio", trunc / normal,
                "   goal <= 3");

  for (int64_t n : orders) {
    const Matrix<double> v = orvex::bench::random_covariance(n, 55);
    std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n)), mean(static_cast<size_t>(n), 0.0);
    for (int64_t i = 0; i < n; ++i) {
      // Every third component free, the others confined to [-1, 2].
      a[static_cast<size_t>(i)] = i % 3 == 0 ? 0.0 : -1.0;
      b[static_cast<size_t>(i)] = i % 3 == 0 ? 0.0 : 2.0;
    }
    const char* names[3] = {"sequential", "blocked", "reordered"};
    for (int s = 0; s < 3; ++s) {
      t0 = std::chrono::steady_clock::now();
      const auto x = s == 0   ? st::sample_truncated_mvn_sequential(a, b, mean, v)
                     : s == 1 ? st::sample_truncated_mvn_blocked(a, b, mean, v)
                              : st::sample_truncated_mvn_reordered(a, b, mean, v);
      sink += x[0];
      rt::write_fmt(6, "(A,I5,A,A,T40,F10.3,A)", "order", static_cast<int32_t>(n), "  ", names[s],
                    orvex::bench::seconds_since(t0) * 1e3, " ms per vector");
    }
  }
  rt::write_fmt(6, "(A,ES14.6)", "checksum", sink);
  return 0;
}
