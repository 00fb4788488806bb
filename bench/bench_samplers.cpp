// Cost of a multivariate normal draw of order 500 (one factorization per call)
// next to a bare LAPACK DPOTRF of the same matrix in the same run, and of one
// draw of the covariance sampler with 30 + 30 variables (a normal draw of order
// 900), for the record.
// Usage: bench_samplers [order, default 500] [calls, default 1000] [covariance draws, default 5]
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "dense/matrix_ref.h"
#include "random_covariance.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"
#include "stats/multivariate_normal.h"
#include "stats/random_generator.h"
#include "stats/wishart.h"

namespace rt = orvex::runtime;
namespace st = orvex::stats;
using orvex::dense::Matrix;

namespace {

using orvex::bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 500;
  const int64_t calls = argc > 2 ? std::atoll(argv[2]) : 1000;
  const int64_t cov_draws = argc > 3 ? std::atoll(argv[3]) : 5;
  const Matrix<double> v = orvex::bench::random_covariance(n, 2026);
  const std::vector<double> mean(static_cast<size_t>(n), 0.5);
  double sink = 0;

  auto t0 = std::chrono::steady_clock::now();
  for (int64_t c = 0; c < calls; ++c) sink += st::sample_multivariate_normal(mean, v)[0];
  const double ours = seconds_since(t0) / static_cast<double>(calls);

  Matrix<double> w(n, n);
  t0 = std::chrono::steady_clock::now();
  for (int64_t c = 0; c < calls; ++c) {
    w = v;
    BlasInt bn = static_cast<BlasInt>(n), info = 0;
    dpotrf_("L", &bn, w.data(), &bn, &info, 1);
    sink += w(n - 1, n - 1);
  }
  const double peer = seconds_since(t0) / static_cast<double>(calls);
  rt::write_fmt(6, "(A,I6,A,I6,A)", "multivariate normal, order", static_cast<int32_t>(n), ",",
                static_cast<int32_t>(calls), " calls");
  rt::write_fmt(6, "(A,F10.3,A,F10.3,A,F6.2,A)", "  per call:", ours * 1e3,
                " ms   DPOTRF (copy included):", peer * 1e3, " ms   ratio", ours / peer, "   goal <= 1.5");

  // Covariance sampler: 30 + 30 variables of a scale matrix of order 60.
  const Matrix<double> g = orvex::bench::random_covariance(60, 7);
  std::vector<int32_t> iset(30), jset(30);
  for (int32_t k = 0; k < 30; ++k)
    iset[static_cast<size_t>(k)] = 2 * k + 1, jset[static_cast<size_t>(k)] = 2 * k + 2;
  Matrix<double> out(60, 60);
  std::vector<double> sd(30);
  t0 = std::chrono::steady_clock::now();
  for (int64_t c = 0; c < cov_draws; ++c) {
    st::sample_covariance_with_correlation_block(iset, jset, g, 80, out.ref(), sd);
    sink += out(0, 0);
  }
  rt::write_fmt(6, "(A,F10.3,A)", "covariance sampler, nI = nJ = 30 (K of order 900): per draw",
                seconds_since(t0) / static_cast<double>(cov_draws) * 1e3, " ms");
  rt::write_fmt(6, "(A,ES14.6)", "checksum", sink);
  return 0;
}
