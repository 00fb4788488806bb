// The gene-content test on a simulated livestock case: a pedigree of
// overlapping generations, the youngest animals genotyped, random genotypes
// in the pack32 store. Times one pass (sub-pedigree, inbreeding, assembly,
// factorization, then the per-marker solves) at each thread count, side by
// side: the classic package's exported factor with the sweeps taking the
// whole block of 16 lanes and 8, 4 and 2, the supernodal solver's exported
// factor (the step's way) and its block solves. Prints each one's solve time
// as a ratio to the first's, the largest relative difference of the markers'
// log-likelihoods to the first's, and the solves' flop rate (a multiply and a
// subtraction per factor entry and marker in each sweep: the exported
// factor's forward sweep alone, the block solves' two) beside DGEMM's on the
// shape of a slice of the block solves (32 right-hand sides, each thread its
// own product).
// Usage: bench_qc_h2gc [pedigree animals (50000)] [genotyped (10000)]
//                      [markers (50000)] [thread counts... (1 4)]
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "genotypes/packed_code.h"
#include "qc/qc_h2gc.h"
#include "qc/qc_h2gc_ainverse.h"
#include "qc/qc_h2gc_kernels.h"
#include "runtime/blas_lapack.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

namespace rt = orvex::runtime;

std::vector<int32_t> simulate_pedigree(int32_t n, int32_t generations, std::mt19937_64& rng) {
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  const int32_t per_gen = std::max(1, n / generations);
  for (int32_t i = per_gen + 1; i <= n; ++i) {
    const int32_t gen = (i - 1) / per_gen;
    const int32_t lo = std::max(1, (gen - 2) * per_gen + 1);
    const int32_t span = gen * per_gen - lo + 1;
    const int32_t sires = std::max(1, span / 100);
    if (rng() % 20 != 0)
      ped[2 * static_cast<size_t>(i - 1)] = lo + static_cast<int32_t>(rng() % sires) * 100 % span;
    if (rng() % 10 != 0) ped[2 * static_cast<size_t>(i - 1) + 1] = lo + static_cast<int32_t>(rng() % span);
  }
  return ped;
}

// GFLOP/s of `threads` concurrent products C(32 x n) -= A(32 x k) B(k x n),
// one per thread, n = k = 2048: the shape of a slice of 32 markers.
double dgemm_rate(int threads) {
  constexpr int kLanes = 32, kDim = 2048, kReps = 10;
  double seconds = 0.0;
#pragma omp parallel num_threads(threads)
  {
    std::vector<double> a(static_cast<size_t>(kLanes) * kDim, 0.5), b(static_cast<size_t>(kDim) * kDim, 0.25),
        c(static_cast<size_t>(kLanes) * kDim, 0.0);
    const BlasInt m = kLanes, n = kDim, k = kDim;
    const double alpha = -1.0, beta = 1.0;
#pragma omp barrier
    const double start = rt::wall_time();
    for (int r = 0; r < kReps; ++r)
      ::dgemm_("N", "N", &m, &n, &k, &alpha, a.data(), &m, b.data(), &k, &beta, c.data(), &m, 1, 1);
#pragma omp barrier
#pragma omp master
    seconds = rt::wall_time() - start;
  }
  return 2.0 * kLanes * kDim * kDim * kReps * threads / seconds / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t nped = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int32_t ngen = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int32_t nmark = argc > 3 ? std::atoi(argv[3]) : 50000;
  std::vector<int> threads;
  for (int k = 4; k < argc; ++k) threads.push_back(std::atoi(argv[k]));
  if (threads.empty()) threads = {1, 4};
  if (nped < 1 || ngen < 1 || ngen > nped || nmark < 1) {
    rt::write_line(rt::kStdoutUnit, "bench_qc_h2gc: need 1 <= genotyped <= pedigree animals and markers >= 1");
    return 1;
  }

  std::mt19937_64 rng(20261214);
  const std::vector<int32_t> ped = simulate_pedigree(nped, 10, rng);
  std::vector<int32_t> codes(static_cast<size_t>(ngen));
  for (int32_t i = 0; i < ngen; ++i) codes[static_cast<size_t>(i)] = nped - ngen + 1 + i;
  const int64_t words = orvex::genotypes::n_words_packed(nmark, 4);
  orvex::genotypes::PackedMatrix32 store(words, ngen);
  std::vector<int8_t> row(static_cast<size_t>(nmark));
  for (int32_t a = 0; a < ngen; ++a) {
    for (auto& g : row) g = static_cast<int8_t>(rng() % 3);
    orvex::genotypes::pack_genotypes32(nmark, row, words, store.col(a));
  }
  const std::vector<int32_t> marker_removed(static_cast<size_t>(nmark), 0);
  const std::vector<int32_t> animal_removed(static_cast<size_t>(ngen), 0);
  orvex::qc::H2gcStore s;
  s.pack32 = store.view();
  s.layout = 'T';

  rt::write_line(rt::kStdoutUnit,
                 rt::fmt("(A,I0,A,I0,A,I0)", "pedigree animals ", nped, ", genotyped ", ngen, ", markers ", nmark));
  const double lambda = (1.0 - 0.98) / 0.98;
  // The classic package with the sweeps' lanes as the kernel takes them (16)
  // and fixed at 8, 4 and 2; then the supernodal solver's exported factor and
  // its block solves.
  struct Variant {
    const char* name;
    int lanes;
    orvex::qc::H2gcSolver solver;
  };
  using orvex::qc::H2gcSolver;
  const Variant variants[] = {{"classic, lanes 16", 0, H2gcSolver::classic_export},
                              {"classic, lanes 8 ", 8, H2gcSolver::classic_export},
                              {"classic, lanes 4 ", 4, H2gcSolver::classic_export},
                              {"classic, lanes 2 ", 2, H2gcSolver::classic_export},
                              {"supernodal export", 0, H2gcSolver::supernodal_export},
                              {"supernodal blocks", 0, H2gcSolver::supernodal_blocks}};
  for (const int t : threads) {
    std::vector<double> first;
    double first_solves = 0.0;
    for (const Variant& v : variants) {
      orvex::qc::qc_h2gc_set_sweep_lanes(v.lanes);
      std::vector<double> mu(static_cast<size_t>(nmark)), ve(mu.size()), va(mu.size());
      const double start = rt::wall_time();
      const orvex::qc::H2gcPass pass = orvex::qc::qc_h2gc_factor_ainverse(
          ped, marker_removed, animal_removed, codes, lambda, mu, ve, va, s, t, false, v.solver);
      const double total = rt::wall_time() - start;
      std::vector<double> logl;
      for (int32_t j = 0; j < nmark; ++j)
        logl.push_back(orvex::qc::qc_h2gc_log_likelihood(pass.records, pass.q, pass.logdet,
                                                         ve[static_cast<size_t>(j)], va[static_cast<size_t>(j)]));
      if (first.empty()) {
        first = logl;
        first_solves = pass.kernel_seconds;
      }
      double worst = 0.0;
      for (int32_t j = 0; j < nmark; ++j) {
        const double a = first[static_cast<size_t>(j)], b = logl[static_cast<size_t>(j)];
        if (a != b) worst = std::max(worst, std::abs(a - b) / std::max(std::abs(a), std::abs(b)));
      }
      const double sweeps = v.solver == H2gcSolver::supernodal_blocks ? 2.0 : 1.0;
      const double flops = 2.0 * sweeps * static_cast<double>(pass.factor_entries) * nmark;
      rt::write_line(rt::kStdoutUnit,
                     rt::fmt("(A,A,I2,A,I0,A,I0,A,F7.3,A,F8.3,A,F6.2,A,F7.2,A,ES9.2)", v.name, " threads ", t,
                             " q ", pass.q, " status ", pass.status, " prep s ", total - pass.kernel_seconds,
                             " solves s ", pass.kernel_seconds, " ratio to the first ",
                             first_solves > 0 ? pass.kernel_seconds / first_solves : 0.0, " GFLOP/s ",
                             pass.kernel_seconds > 0 ? flops / pass.kernel_seconds / 1e9 : 0.0,
                             " largest relative logL difference to the first ", worst));
    }
    orvex::qc::qc_h2gc_set_sweep_lanes(0);
    rt::write_line(rt::kStdoutUnit, rt::fmt("(A,F8.2)", "   DGEMM(32 x 2048 x 2048) GFLOP/s ", dgemm_rate(t)));
  }
  return 0;
}
