// Timed driver: the two APY factorizations (of G and of its inverse) and the
// products and solves with their factors on `cols` columns, at 1, 2 and 8
// threads, each next to the BLAS and LAPACK calls it is made of, alone on
// the same blocks and sizes in the same run, alternating:
//   CHOLESKY_APYG              against DPOTRF + DTRSM,
//   cholesky_ApyGi             against DSYRK + DPOTRF,
//   apyg_factor_times_mat      against DGEMM + DTRMM (also t_times and the
//                              APY-order product through a copy),
//   apygi_t_solve / apygi_solve against DTRSM + DGEMM.
// The blocks are regenerated before each call (each column from its own
// seed), not copied. Run with the BLAS core named on the command line, e.g.
//   OPENBLAS_CORETYPE=Haswell bench_apy_factors 10000 100000 100
// Usage: bench_apy_factors [nCore] [nYoung] [cols] [rounds] [threads] [product rounds]
//        (default 10000 100000 100 1 "1 2 8" 1: Gpy 8 GB). The products and
//        solves, each a few seconds over the whole Gpy, are repeated
//        `product rounds` times within each round on the same factor, the
//        calls alone first in every second one.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/apy_structure.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/hmatrix_factors.h"
#include "singlestep/hmatrix_products.h"

namespace {

using namespace orvex;

double uniform(bench::SplitMix& r) { return static_cast<double>(r.next() >> 11) * 0x1.0p-52 - 1.0; }

// Gpp: off-diagonal elements in [-1, 1) and nCore + extra added to the
// diagonal; Gpy in [-1, 1); Gyy = 1.5 + U/4. With extra 0 every Mendelian
// term of G stays near 1; with extra nYoung/2 the core update of the inverse
// stays positive definite.
void fill_blocks(genomic::apy_structure& a, double extra) {
  const int32_t np = a.nCore, ny = a.nYoung;
  runtime::MatrixRef<double> gpp = a.Gpp->ref(), gpy = a.Gpy.ref();
  std::vector<double>& gyy = *a.Gyy;
#pragma omp parallel for schedule(static)
  for (int32_t j = 0; j < np; ++j) {
    bench::SplitMix r{static_cast<uint64_t>(j) * 104729 + 3};
    for (int32_t i = j; i < np; ++i) gpp(i, j) = uniform(r);
    gpp(j, j) += np + extra;
  }
#pragma omp parallel for schedule(static)
  for (int32_t j = 0; j < ny; ++j) {
    bench::SplitMix r{static_cast<uint64_t>(j) * 7919 + 1};
    for (int32_t i = 0; i < np; ++i) gpy(i, j) = uniform(r);
    gyy[static_cast<size_t>(j)] = 1.5 + 0.25 * uniform(r);
  }
}

void fill_x(runtime::Matrix<double>& x) {
#pragma omp parallel for schedule(static)
  for (int64_t j = 0; j < x.cols(); ++j) {
    bench::SplitMix r{static_cast<uint64_t>(j) * 31 + 7};
    for (int64_t i = 0; i < x.rows(); ++i) x(i, j) = uniform(r);
  }
}

struct Pair {
  const char* name;
  double ours = 1e30, alone = 1e30;
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t nc = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t ny = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int32_t cols = argc > 3 ? std::atoi(argv[3]) : 100;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  const std::vector<int> teams = bench::team_list(argc > 5 ? argv[5] : "1 2 8");
  const int product_rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
  const char* core_type = std::getenv("OPENBLAS_CORETYPE");
  const double gb = 1024.0 * 1024.0 * 1024.0;
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0,A,F0.2,A,A)", "core ", nc, "  non-core ", ny, "  columns ", cols,
                     "  Gpy GB ", 8.0 * nc * static_cast<double>(ny) / gb,
                     "  OPENBLAS_CORETYPE=", core_type ? core_type : "");
  genomic::apy_structure a;
  a.nCore = nc;
  a.nYoung = ny;
  a.nGen = nc + ny;
  a.Gpp.emplace(nc, nc);
  a.Gpy.allocate(nc, ny);
  a.Gyy.emplace(static_cast<size_t>(ny));
  runtime::Matrix<double> x(static_cast<int64_t>(nc) + ny, cols);
  double* gpp = a.Gpp->data();
  double* gpy = a.Gpy.ref().data;
  double* xd = x.data();
  const BlasInt ldx = nc + ny;
  const double one = 1.0, minus_one = -1.0;

  std::string report;
  for (const int threads : teams) {
    runtime::set_run_threads(threads);
    Pair apyg{"CHOLESKY_APYG  vs DPOTRF+DTRSM"}, apygi{"cholesky_ApyGi vs DSYRK+DPOTRF"},
        lx{"L X            vs DGEMM+DTRMM "}, ltx{"L' X           vs DTRMM+DGEMM "},
        lx_copy{"L X (APY order)vs DTRMM+DGEMM "}, rt_solve{"inv(R') X      vs DTRSM+DGEMM "},
        r_solve{"inv(R) X       vs DGEMM+DTRSM "};
    int32_t info = 0;
    BlasInt st = 0;
    const auto time_min = [](double& best, const std::function<void()>& f) {
      best = std::min(best, bench::seconds(f));
    };
    for (int r = 0; r < rounds; ++r) {
      fill_blocks(a, 0.0);
      time_min(apyg.ours, [&] { singlestep::CHOLESKY_APYG(a, info, threads); });
      fill_blocks(a, 0.0);
      time_min(apyg.alone, [&] {
        dpotrf_("L", &nc, gpp, &nc, &st, 1);
        dtrsm_("L", "L", "N", "N", &nc, &ny, &one, gpp, &nc, gpy, &nc, 1, 1, 1, 1);
      });

      // The factor of G (well enough conditioned) serves all products and solves.
      fill_blocks(a, 0.0);
      singlestep::CHOLESKY_APYG(a, info, threads);
      // Each on a fresh X; odd product rounds run the calls alone first.
      const auto in_turn = [&](Pair& pair, const std::function<void()>& ours, const std::function<void()>& alone,
                               bool alone_first) {
        fill_x(x);
        if (alone_first) {
          time_min(pair.alone, alone);
          fill_x(x);
          time_min(pair.ours, ours);
        } else {
          time_min(pair.ours, ours);
          fill_x(x);
          time_min(pair.alone, alone);
        }
      };
      for (int p = 0; p < product_rounds; ++p) {
        in_turn(
            lx, [&] { singlestep::apyg_factor_times_mat(a, x); },
            [&] {
              dgemm_("T", "N", &ny, &cols, &nc, &one, gpy, &nc, xd, &ldx, &one, xd + nc, &ldx, 1, 1);
              dtrmm_("L", "L", "N", "N", &nc, &cols, &one, gpp, &nc, xd, &ldx, 1, 1, 1, 1);
            },
            p % 2 == 1);
        in_turn(
            ltx, [&] { singlestep::apyg_factor_t_times_mat(a, x); },
            [&] {
              dtrmm_("L", "L", "T", "N", &nc, &cols, &one, gpp, &nc, xd, &ldx, 1, 1, 1, 1);
              dgemm_("N", "N", &nc, &cols, &ny, &one, gpy, &nc, xd + nc, &ldx, &one, xd, &ldx, 1, 1);
            },
            p % 2 == 1);
        in_turn(
            lx_copy, [&] { singlestep::apyg_times_mat_apy_order(a, x); },
            [&] {
              dtrmm_("L", "L", "N", "N", &nc, &cols, &one, gpp, &nc, xd, &ldx, 1, 1, 1, 1);
              dgemm_("T", "N", &ny, &cols, &nc, &one, gpy, &nc, xd, &ldx, &one, xd + nc, &ldx, 1, 1);
            },
            p % 2 == 1);
        in_turn(
            rt_solve, [&] { singlestep::apygi_t_solve_mat_young_first(a, x); },
            [&] {
              dtrsm_("L", "L", "T", "N", &nc, &cols, &one, gpp, &nc, xd + ny, &ldx, 1, 1, 1, 1);
              dgemm_("T", "N", &ny, &cols, &nc, &minus_one, gpy, &nc, xd + ny, &ldx, &one, xd, &ldx, 1, 1);
            },
            p % 2 == 1);
        in_turn(
            r_solve, [&] { singlestep::apygi_solve_mat_young_first(a, x); },
            [&] {
              dgemm_("N", "N", &nc, &cols, &ny, &minus_one, gpy, &nc, xd, &ldx, &one, xd + ny, &ldx, 1, 1);
              dtrsm_("L", "L", "N", "N", &nc, &cols, &one, gpp, &nc, xd + ny, &ldx, 1, 1, 1, 1);
            },
            p % 2 == 1);
      }

      fill_blocks(a, 0.5 * ny);
      time_min(apygi.ours, [&] { singlestep::cholesky_ApyGi(a, info); });
      fill_blocks(a, 0.5 * ny);
      time_min(apygi.alone, [&] {
        dsyrk_("L", "N", &nc, &ny, &minus_one, gpy, &nc, &one, gpp, &nc, 1, 1);
        dpotrf_("L", &nc, gpp, &nc, &st, 1);
      });
    }
    for (const Pair& p : {apyg, apygi, lx, ltx, lx_copy, rt_solve, r_solve})
      report += runtime::fmt("(A,I2,A,A,A,F9.3,A,F9.3,A,F6.3)", "threads ", threads, "  ", p.name, "  ours s ",
                             p.ours, "  alone s ", p.alone, "  ratio ", p.ours / p.alone) +
                "\n";
  }
  runtime::write_line(6, "---- summary");
  runtime::write_nonadvancing(6, report);
  runtime::flush_unit(6);
  return 0;
}
