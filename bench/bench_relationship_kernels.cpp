// Timed driver: the relationship kernels next to BLAS in the same run.
//   weighted_cross_product_n and _t (n x m) against DSYRK on the column-scaled Z,
//   as rates in n^2 m multiply-adds, on each team size given;
//   EDM (ne x me) against MMP on the same Z;
//   simple_dgemm (order ng) against DGEMM, for the record.
// Usage: bench_relationship_kernels [n m ne me ng threads...]
//   (default 2000 10000 10000 50000 2000 1 8).
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/cross_products.h"
#include "dense/distances.h"
#include "dense/simple_blas.h"
#include "dense/tiled_products.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"

// Fills random matrices and prints how long each kernel takes beside a BLAS call or bare product
// on the same data. main works in three separate blocks, so the large matrices of one are released
// before the next allocates its own. The first block repeats for every team size and prints
// through rate; the other two run once, on the last team size listed. Filling and scaling the
// inputs stays outside the timed lambdas.
extern "C" char* openblas_get_corename();

namespace {

using orvex::bench::seconds;
using orvex::dense::Matrix;
using orvex::runtime::write_fmt;

Matrix<double> random_matrix(int64_t r, int64_t c, uint64_t seed) {
  Matrix<double> a(r, c);
  orvex::bench::SplitMix g{seed};
  double* p = a.data();
  // The shift keeps the top 53 bits of a 64-bit draw, which a double holds exactly. Times 2^-53
  // that lies in [0, 1), and the last step maps it to [-1, 1): a shifted draw of 2^52 gives 0.5,
  // then 0.
  for (int64_t k = 0; k < r * c; ++k) p[k] = static_cast<double>(g.next() >> 11) * 0x1.0p-53 * 2.0 - 1.0;
  return a;
}

// Runs being compared share madds, so the ratio of their rates reduces to ref / s: ref 2 s and s 4
// s print 0.500.
void rate(const std::string& what, int threads, double s, double madds, double ref) {
  write_fmt(6, "(A,T32,' threads=',I3,F10.3,' s',F9.2,' G madd/s   rate ratio',F7.3)", what, threads, s,
            madds / s * 1e-9, ref / s);
  orvex::runtime::flush_unit(6);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 2000;
  const int64_t m = argc > 2 ? std::atoll(argv[2]) : 10000;
  const int64_t ne = argc > 3 ? std::atoll(argv[3]) : 10000;
  const int64_t me = argc > 4 ? std::atoll(argv[4]) : 50000;
  const int64_t ng = argc > 5 ? std::atoll(argv[5]) : 2000;
  std::vector<int> teams;
  // Team sizes start at the sixth argument, so all five sizes must come before them.
  for (int k = 6; k < argc; ++k) teams.push_back(std::atoi(argv[k]));
  if (teams.empty()) teams = {1, 8};
  write_fmt(6, "(A,A)", "OpenBLAS core: ", std::string(openblas_get_corename()));
  {
    const Matrix<double> z = random_matrix(n, m, 1);
    Matrix<double> zt(m, n), zs(n, m), c(n, n);
    std::vector<double> w(static_cast<size_t>(m));
    for (int64_t k = 0; k < m; ++k) w[static_cast<size_t>(k)] = 0.5 + static_cast<double>(k % 7) * 0.25;
    for (int64_t k = 0; k < m; ++k)
      for (int64_t i = 0; i < n; ++i) {
        zt(k, i) = z(i, k);
        // Both factors of zs zs' carry sqrt(w), so DSYRK yields Z diag(w) Z'. The weights cycle
        // from 0.5 to 2.0, so the root is real.
        zs(i, k) = z(i, k) * std::sqrt(w[static_cast<size_t>(k)]);
      }
    // Counts the full square although DSYRK writes only the lower triangle; the same count goes to
    // all three runs, so their ratios hold.
    const double madds = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(m);
    const BlasInt bn = static_cast<BlasInt>(n), bm = static_cast<BlasInt>(m);
    const double one = 1.0, zero = 0.0;
    for (int t : teams) {
      omp_set_num_threads(t);
      const double bare =
          seconds([&] { dsyrk_("L", "N", &bn, &bm, &one, zs.data(), &bn, &zero, c.data(), &bn, 1, 1); });
      rate("DSYRK on Z diag(sqrt w) (bare)", t, bare, madds, bare);
      rate("weighted_cross_product_n", t, seconds([&] { orvex::dense::weighted_cross_product_n(c, z, w); }), madds,
           bare);
      rate("weighted_cross_product_t", t, seconds([&] { orvex::dense::weighted_cross_product_t(c, zt, w); }), madds,
           bare);
    }
  }
  omp_set_num_threads(teams.back());
  {
    const Matrix<double> z = random_matrix(ne, me, 2);
    Matrix<double> d(ne, ne);
    const double mmp = seconds([&] { orvex::dense::MMP(d, z); });
    Matrix<double> e(ne, ne);
    const double edm = seconds([&] { orvex::dense::EDM(e, z, 1.333, 2); });
    write_fmt(6, "(A,T32,' threads=',I3,F10.3,' s')", "MMP (bare product)", teams.back(), mmp);
    // Time over time: larger means slower, the reverse of the ratio in rate.
    write_fmt(6, "(A,T32,' threads=',I3,F10.3,' s   ratio',F7.3)", "EDM", teams.back(), edm, edm / mmp);
  }
  {
    const Matrix<double> a = random_matrix(ng, ng, 3), b = random_matrix(ng, ng, 4);
    Matrix<double> c(ng, ng);
    const BlasInt bn = static_cast<BlasInt>(ng);
    const double one = 1.0, zero = 0.0;
    const double bare = seconds(
        [&] { dgemm_("N", "N", &bn, &bn, &bn, &one, a.data(), &bn, b.data(), &bn, &zero, c.data(), &bn, 1, 1); });
    const double simple = seconds([&] {
      orvex::dense::simple_dgemm('N', 'N', bn, bn, bn, 1.0, a.data(), bn, b.data(), bn, 0.0, c.data(), bn);
    });
    write_fmt(6, "(A,T32,' threads=',I3,F10.3,' s')", "DGEMM (bare)", teams.back(), bare);
    write_fmt(6, "(A,T32,' threads=',I3,F10.3,' s   ratio',F9.2)", "simple_dgemm", teams.back(), simple,
              simple / bare);
  }
  orvex::runtime::flush_unit(6);
  return 0;
}
