// Timed driver: the product of the APY block matrix with a block of columns,
// in genotype order (rows gathered and scattered) and in core-first order, on
// 1, 2 and 8 threads, next to its DSYMM and two DGEMM calls alone on the same
// storage and to a plain parallel sum over Gpy in the same run: with a few
// columns the product is memory-bound, so each DGEMM's pass over Gpy is
// reported as a read rate against the plain sum's. Then, for the record, a
// dense DSYMM of order nCore2 + nYoung2 against the APY product of that split.
// Run with the BLAS core named on the command line for every side, e.g.
//   OPENBLAS_CORETYPE=Haswell bench_apy_products 10000 50000 16 5000 15000
// Usage: bench_apy_products [nCore] [nYoung] [columns] [nCore2] [nYoung2]
//        (default 10000 50000 16 5000 15000: Gpy 4 GB, the dense matrix 3.2 GB).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/apy_products.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

// Uniform in [-1, 1) from the generator.
double uniform(bench::SplitMix& r) { return static_cast<double>(r.next() >> 11) * 0x1.0p-52 - 1.0; }

// Every third animal core while core animals remain, so that the genotype
// order interleaves the groups; blocks filled column by column in parallel.
genomic::apy_structure make_record(int32_t n_core, int32_t n_young) {
  genomic::apy_structure apy;
  apy.nCore = n_core;
  apy.nYoung = n_young;
  apy.nGen = n_core + n_young;
  const auto n = static_cast<size_t>(apy.nGen);
  apy.is_proven = std::vector<uint8_t>(n, 0);
  apy.perm = std::vector<int32_t>(n);
  apy.iperm = std::vector<int32_t>(n);
  int32_t c = 0, y = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool core = c < n_core && (i % 3 == 0 || y == n_young);
    (*apy.is_proven)[i] = core;
    const int32_t k = core ? ++c : n_core + ++y;
    (*apy.perm)[i] = k;
    (*apy.iperm)[static_cast<size_t>(k - 1)] = static_cast<int32_t>(i + 1);
  }
  apy.Gpp.emplace(n_core, n_core);
  apy.Gpy.allocate(n_core, n_young);
  apy.Gyy = std::vector<double>(static_cast<size_t>(n_young));
  runtime::MatrixRef<double> gpp = apy.Gpp->ref(), gpy = apy.Gpy.ref();
#pragma omp parallel for schedule(static)
  for (int32_t j = 0; j < n_young; ++j) {
    bench::SplitMix r{static_cast<uint64_t>(j) * 7919 + 1};
    for (int32_t i = 0; i < n_core; ++i) gpy(i, j) = uniform(r);
  }
#pragma omp parallel for schedule(static)
  for (int32_t j = 0; j < n_core; ++j) {
    bench::SplitMix r{static_cast<uint64_t>(j) * 104729 + 3};
    for (int32_t i = j; i < n_core; ++i) gpp(i, j) = uniform(r);
    gpp(j, j) += n_core;
  }
  bench::SplitMix r{5};
  for (double& v : *apy.Gyy) v = 1.0 + uniform(r) * 0.5;
  return apy;
}

std::vector<double> random_columns(int64_t rows, int32_t cols, uint64_t seed) {
  std::vector<double> x(static_cast<size_t>(rows) * cols);
  bench::SplitMix r{seed};
  for (double& v : x) v = uniform(r);
  return x;
}

struct Timing {
  double product = 1e30, core_first = 1e30, blas = 1e30, dsymm = 1e30, dgemm_n = 1e30, dgemm_t = 1e30, plain = 1e30;
};

// Best of `reps` rounds, the variants alternating within each round.
Timing time_products(const genomic::apy_structure& apy, int32_t cols, int reps) {
  const int64_t r = apy.nGen;
  const int32_t np = apy.nCore, ny = apy.nYoung, ld = apy.nGen;
  const std::vector<double> x = random_columns(r, cols, 17);
  std::vector<double> y(static_cast<size_t>(r) * cols);
  const runtime::MatrixRef<const double> xv(x.data(), r, cols);
  const runtime::MatrixRef<double> yv(y.data(), r, cols);
  const double* gpp = apy.Gpp->data();
  const double* gpy = apy.Gpy.ref().data;
  Timing t;
  double sink = 0.0;
  for (int rep = 0; rep < reps; ++rep) {
    t.product = std::min(t.product, bench::seconds([&] { genomic::apy_g_times_matrix(1.0, apy, xv, 0.0, yv); }));
    t.core_first =
        std::min(t.core_first, bench::seconds([&] { genomic::apy_g_times_matrix(1.0, apy, xv, 0.0, yv, false); }));
    double ts = 0, tn = 0, tt = 0;
    ts = bench::seconds(
        [&] { dense::INTERFACE_BLAS_DSYMM('L', 'L', np, cols, 1.0, gpp, np, x.data(), ld, 0.0, y.data(), ld); });
    tn = bench::seconds([&] {
      dense::INTERFACE_BLAS_DGEMM('N', 'N', np, cols, ny, 1.0, gpy, np, x.data() + np, ld, 1.0, y.data(), ld);
    });
    tt = bench::seconds([&] {
      dense::INTERFACE_BLAS_DGEMM('T', 'N', ny, cols, np, 1.0, gpy, np, x.data(), ld, 0.0, y.data() + np, ld);
    });
    t.dsymm = std::min(t.dsymm, ts);
    t.dgemm_n = std::min(t.dgemm_n, tn);
    t.dgemm_t = std::min(t.dgemm_t, tt);
    t.blas = std::min(t.blas, ts + tn + tt);
    t.plain = std::min(t.plain, bench::seconds([&] { sink += bench::plain_read_sum(gpy, int64_t{np} * ny); }));
  }
  if (sink == 12345.678) runtime::write_list(6, sink);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n_core = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t n_young = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int32_t cols = argc > 3 ? std::atoi(argv[3]) : 16;
  const int32_t n_core2 = argc > 4 ? std::atoi(argv[4]) : 5000;
  const int32_t n_young2 = argc > 5 ? std::atoi(argv[5]) : 15000;
  const char* core_type = std::getenv("OPENBLAS_CORETYPE");
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0,A,F0.2,A,A)", "core ", n_core, "  non-core ", n_young, "  columns ", cols,
                     "  Gpy GB ", 8.0 * n_core * n_young / 1e9, "  OPENBLAS_CORETYPE=", core_type ? core_type : "");
  const int reps = 3;
  {
    const genomic::apy_structure apy = make_record(n_core, n_young);
    const double gpy_gb = 8.0 * n_core * n_young / 1e9;
    for (int threads : {1, 2, 8}) {
      runtime::set_run_threads(threads);
      const Timing t = time_products(apy, cols, reps);
      runtime::write_fmt(6, "(A,I2,A,F8.3,A,F8.3,A,F8.3,A,F6.3,A,F6.3)", "threads ", threads, "  product s ",
                         t.product, "  core-first s ", t.core_first, "  BLAS alone s ", t.blas, "  product/BLAS ",
                         t.product / t.blas, "  core-first/BLAS ", t.core_first / t.blas);
      runtime::write_fmt(6, "(A,F8.3,A,F8.3,A,F8.3,A,F7.2,A,F7.2,A,F7.2,A,F6.2,A,F6.2)", "   DSYMM s ", t.dsymm,
                         "  DGEMM N s ", t.dgemm_n, "  DGEMM T s ", t.dgemm_t, "  read GB/s: plain ",
                         gpy_gb / t.plain, "  DGEMM N ", gpy_gb / t.dgemm_n, "  DGEMM T ", gpy_gb / t.dgemm_t,
                         "  N/plain ", t.plain / t.dgemm_n, "  T/plain ", t.plain / t.dgemm_t);
    }
  }
  // For the record: the dense symmetric product of the same order.
  {
    const int32_t n = n_core2 + n_young2;
    const genomic::apy_structure apy = make_record(n_core2, n_young2);
    std::vector<double> dense(static_cast<size_t>(n) * n);
    {
      bench::SplitMix r{23};
      for (double& v : dense) v = uniform(r);
    }
    const std::vector<double> x = random_columns(n, cols, 29);
    std::vector<double> y(static_cast<size_t>(n) * cols);
    for (int threads : {1, 8}) {
      runtime::set_run_threads(threads);
      double td = 1e30, ta = 1e30;
      for (int rep = 0; rep < reps; ++rep) {
        td = std::min(td, bench::seconds([&] {
                        dense::INTERFACE_BLAS_DSYMM('L', 'L', n, cols, 1.0, dense.data(), n, x.data(), n, 0.0,
                                                    y.data(), n);
                      }));
        ta = std::min(ta, bench::seconds([&] {
                        genomic::apy_g_times_matrix(1.0, apy, runtime::MatrixRef<const double>(x.data(), n, cols),
                                                    0.0, runtime::MatrixRef<double>(y.data(), n, cols));
                      }));
      }
      runtime::write_fmt(6, "(A,I0,A,I0,A,I0,A,I2,A,F8.3,A,F8.3,A,F6.2)", "order ", n, " (core ", n_core2,
                         ", non-core ", n_young2, ")  threads ", threads, "  dense DSYMM s ", td,
                         "  APY product s ", ta, "  dense/APY ", td / ta);
    }
  }
  return 0;
}
