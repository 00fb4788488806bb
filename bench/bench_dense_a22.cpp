// Timed driver: dense A22 of genotyped animals in a large pedigree, both forms, on
// 1, 2 and 8 threads; the metafounder form next to the blocked Colleau product on
// the same unit vectors (in slices of 512 vectors, whose X fits in memory); and
// the dense Q2 of every animal next to the forward pass of Q.
// Usage: bench_dense_a22 [animals] [genotyped] [groups] (default 200000 20000 10).
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_util.h"
#include "genomic/dense_a22_q2.h"
#include "pedigree/colleau_products.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

// Overlapping generations: parents drawn from the previous tenth of the codes;
// the first animals descend from the groups (metafounders with mf).
std::vector<int32_t> make_pedigree(int32_t n, int32_t g, bool mf, uint64_t seed) {
  bench::SplitMix rng{seed};
  std::vector<int32_t> ped(2 * static_cast<size_t>(n));
  const int32_t founders = std::max(1, n / 50);
  for (int32_t i = 1; i <= n; ++i) {
    for (int c = 0; c < 2; ++c) {
      int32_t p;
      if (i <= founders || rng.next() % 20 == 0) {
        p = mf || rng.next() % 2 ? n + 1 + static_cast<int32_t>(rng.next() % g) : 0;
      } else {
        const int32_t lo = std::max(1, i - n / 10);
        p = lo + static_cast<int32_t>(rng.next() % static_cast<uint64_t>(i - lo));
      }
      ped[2 * static_cast<size_t>(i - 1) + c] = p;
    }
  }
  return ped;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int32_t n22 = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int32_t g = argc > 3 ? std::atoi(argv[3]) : 10;
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0)", "animals ", n, "  genotyped ", n22, "  groups ", g);
  std::vector<int32_t> list(n22);
  for (int32_t k = 0; k < n22; ++k) list[k] = n - n22 + 1 + k;  // the youngest animals
  dense::Matrix<double> A22(n22, n22);
  for (bool mf : {false, true}) {
    const std::vector<int32_t> ped = make_pedigree(n, g, mf, mf ? 11 : 12);
    // Inbreeding is not needed for timing: zeros keep every variance positive.
    std::vector<double> F(static_cast<size_t>(n) + g + 1, 0.0), gamma(static_cast<size_t>(g) * g, 0.0);
    for (int32_t i = 0; i < g; ++i) gamma[i + i * g] = 0.5;
    double t1 = 0.0;
    for (int threads : {1, 2, 8}) {
      const double t0 = bench::now();
      if (mf)
        genomic::COMPUTE_DENSE_A22_MF(n22, list, ped, F, dense::MatrixRef<const double>(gamma.data(), g, g),
                                      dense::MatrixRef<double>(A22.data(), n22, n22), threads);
      else
        genomic::COMPUTE_DENSE_A22_STANDARD(n22, list, ped, F, dense::MatrixRef<double>(A22.data(), n22, n22),
                                            threads);
      const double t = bench::now() - t0;
      if (threads == 1) t1 = t;
      runtime::write_fmt(6, "(A,A,I2,A,F9.2,A,F6.2)", mf ? "A22 metafounders" : "A22 standard    ", "  threads ",
                         threads, "  seconds ", t, "  speed-up ", t1 / t);
      if (mf && threads == 8) {
        // The blocked product on the same unit vectors, 512 at a time.
        const int64_t N = static_cast<int64_t>(n) + g;
        const int32_t slice = 512;
        std::vector<double> D(n), X(static_cast<size_t>(N) * slice), Y(static_cast<size_t>(N) * slice);
        pedigree::colleau_mendelian_variances(n, ped, F, D, true);
        double tp = 0.0;
        for (int32_t first = 0; first < n22; first += slice) {
          const int32_t nc = std::min(slice, n22 - first);
          std::fill(X.begin(), X.end(), 0.0);
          for (int32_t c = 0; c < nc; ++c) X[static_cast<size_t>(list[first + c] - 1) * nc + c] = 1.0;
          const double s0 = bench::now();
          pedigree::colleau_a_times_matrix_mf_parallel(n, ped, D, nc, Y, X, gamma, g, threads);
          tp += bench::now() - s0;
        }
        runtime::write_fmt(6, "(A,F9.2,A,F6.2,A)", "colleau_a_times_matrix_mf_parallel, 8 threads ", tp, "  ratio ",
                           t / tp, " (goal <= 1.2)");
      }
    }
  }
  // Q of every animal: path rows against the forward pass.
  const std::vector<int32_t> ped = make_pedigree(n, g, false, 13);
  std::vector<int32_t> all(n);
  for (int32_t k = 0; k < n; ++k) all[k] = k + 1;
  dense::Matrix<double> Q(n, g), Q2(n, g);
  double t0 = bench::now();
  genomic::compute_dense_q_all(ped, dense::MatrixRef<double>(Q.data(), n, g));
  const double tq = bench::now() - t0;
  t0 = bench::now();
  genomic::COMPUTE_DENSE_Q2_FULL(ped, all, dense::MatrixRef<double>(Q2.data(), n, g), 8);
  const double tq2 = bench::now() - t0;
  runtime::write_fmt(6, "(A,F9.3,A,F9.3)", "compute_dense_q_all ", tq, "  COMPUTE_DENSE_Q2_FULL (8 threads) ", tq2);
  return 0;
}
