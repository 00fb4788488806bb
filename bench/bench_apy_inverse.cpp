// Timed driver: the blocked APY inverse kernel on nCore core and nYoung
// non-core animals at 1, 2, 4 and 8 threads, next to its BLAS and LAPACK
// calls alone on the same blocks in the same run (DPOTRF and DPOTRI of Gpp,
// DSYMM block by block into one work block, one DSYRK over all non-core
// columns) and to a DGEMM of order nCore, whose rate the kernel's is set
// against (the kernel does nCore^3 + 3 nCore^2 nYoung flops). Then the plain
// kernel, which holds P whole, on the same blocks for time and memory. The
// blocks are regenerated before each call (each column from its own seed),
// not copied, so that only the kernel's own storage adds to Gpy.
// Run with the BLAS core named on the command line for every side, e.g.
//   OPENBLAS_CORETYPE=Haswell bench_apy_inverse 10000 90000 4096
// Usage: bench_apy_inverse [nCore] [nYoung] [block size] [rounds] [threads]
//                          [plain threads]
//        (default 10000 90000 4096 1 "1 2 4 8" "1 8": Gpy 7.2 GB, the work
//        block 0.33 GB; an empty plain list skips the plain kernel).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "apy_bare_calls.h"
#include "bench_util.h"
#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/apy_inverse_kernels.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

// Gpp: off-diagonal elements in [-1, 1), nCore added to the diagonal (well
// conditioned, lower triangle only); Gpy in [-1, 1); Gyy = 1.5 + U/4, which
// keeps every Mendelian term near 1.
struct Blocks {
  int32_t np, ny;
  std::vector<double> gpp, gpy, gyy;
  Blocks(int32_t n_core, int32_t n_young)
      : np(n_core),
        ny(n_young),
        gpp(static_cast<size_t>(n_core) * n_core),
        gpy(static_cast<size_t>(n_core) * n_young),
        gyy(static_cast<size_t>(n_young)) {}
  void fill() {
    const int64_t m = np;
#pragma omp parallel for schedule(static)
    for (int32_t j = 0; j < np; ++j) {
      bench::SplitMix r{static_cast<uint64_t>(j) * 104729 + 3};
      for (int32_t i = j; i < np; ++i) gpp[static_cast<size_t>(i + j * m)] = bench::uniform_pm1(r);
      gpp[static_cast<size_t>(j + j * m)] += np;
    }
#pragma omp parallel for schedule(static)
    for (int32_t j = 0; j < ny; ++j) {
      bench::SplitMix r{static_cast<uint64_t>(j) * 7919 + 1};
      for (int32_t i = 0; i < np; ++i) gpy[static_cast<size_t>(i + j * m)] = bench::uniform_pm1(r);
      gyy[static_cast<size_t>(j)] = 1.5 + 0.25 * bench::uniform_pm1(r);
    }
  }
  runtime::MatrixRef<double> Gpp() { return runtime::MatrixRef<double>(gpp.data(), np, np); }
  runtime::MatrixRef<double> Gpy() { return runtime::MatrixRef<double>(gpy.data(), np, ny); }
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t n_core = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t n_young = argc > 2 ? std::atoi(argv[2]) : 90000;
  const int32_t block = argc > 3 ? std::atoi(argv[3]) : 4096;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  const std::vector<int> teams = bench::team_list(argc > 5 ? argv[5] : "1 2 4 8");
  const std::vector<int> plain_teams = bench::team_list(argc > 6 ? argv[6] : "1 8");
  const char* core_type = std::getenv("OPENBLAS_CORETYPE");
  const double np = n_core, ny = n_young;
  const double flops = np * np * np + 3.0 * np * np * ny;
  const double gb = 1024.0 * 1024.0 * 1024.0;
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0,A,F0.2,A,F0.2,A,ES10.3,A,A)", "core ", n_core, "  non-core ", n_young,
                     "  block ", block, "  Gpy GB ", 8.0 * np * ny / gb, "  work block GB ",
                     8.0 * np * std::min(block, n_young) / gb, "  flops ", flops,
                     "  OPENBLAS_CORETYPE=", core_type ? core_type : "");
  Blocks b(n_core, n_young);
  std::string report;
  for (const int threads : teams) {
    runtime::set_run_threads(threads);
    double kernel = 1e30, dgemm = 1e30;
    bench::ApyInverseCalls alone{1e30, 1e30, 1e30, 1e30};
    // Each round: the kernel, its calls alone, the DGEMM, one after the other.
    for (int r = 0; r < rounds; ++r) {
      b.fill();
      kernel = std::min(kernel, bench::seconds([&] {
                          genomic::apy_inverse_kernel_v1(n_core, n_young, b.Gpp(), b.Gpy(), b.gyy, block);
                        }));
      b.fill();
      const bench::ApyInverseCalls a =
          bench::apy_inverse_calls_alone(b.np, b.ny, block, b.gpp.data(), b.gpy.data());
      if (a.sum() < alone.sum()) alone = a;
      dgemm = std::min(dgemm, bench::dgemm_order_seconds(n_core));
    }
    const double dgemm_rate = 2.0 * np * np * np / dgemm / 1e9, kernel_rate = flops / kernel / 1e9;
    report +=
        runtime::fmt("(A,I2,A,F9.2,A,F9.2,A,F6.3,A,F8.2,A,F8.2,A,F6.3)", "threads ", threads, "  kernel s ", kernel,
                     "  calls alone s ", alone.sum(), "  kernel/alone ", kernel / alone.sum(), "  kernel GFLOP/s ",
                     kernel_rate, "  DGEMM GFLOP/s ", dgemm_rate, "  kernel/DGEMM ", kernel_rate / dgemm_rate) +
        "\n" +
        runtime::fmt("(A,F8.2,A,F8.2,A,F8.2,A,F8.2)", "   DPOTRF s ", alone.potrf, "  DPOTRI s ", alone.potri,
                     "  DSYMM s ", alone.dsymm, "  DSYRK s ", alone.dsyrk) +
        "\n";
  }
  // The plain kernel on the same blocks: P whole beside Gpy.
  for (const int threads : plain_teams) {
    runtime::set_run_threads(threads);
    b.fill();
    const double plain =
        bench::seconds([&] { genomic::apy_inverse_kernel(n_core, n_young, b.Gpp(), b.Gpy(), b.gyy); });
    b.fill();
    const double blocked =
        bench::seconds([&] { genomic::apy_inverse_kernel_v1(n_core, n_young, b.Gpp(), b.Gpy(), b.gyy, block); });
    report +=
        runtime::fmt("(A,I2,A,F9.2,A,F9.2,A,F6.3,A,F0.3,A,F0.3)", "threads ", threads, "  plain kernel s ", plain,
                     "  blocked s ", blocked, "  plain/blocked ", plain / blocked, "  extra GB: plain ",
                     8.0 * np * ny / gb, "  blocked ", 8.0 * np * std::min(block, n_young) / gb) +
        "\n";
  }
  runtime::write_line(6, "---- summary");
  runtime::write_nonadvancing(6, report);
  runtime::flush_unit(6);
  return 0;
}
