// Timed driver: the dense wrappers next to the bare BLAS/LAPACK calls they stand
// for, in one run on the same data.
//   MMP and MMP_MP on Z (n x m) against DSYRK of the same Z (mirror included in
//   the wrappers), on each team size given;
//   GETINVERSE (order ni) against DPOTRF + DPOTRI;
//   MYMULT and MYMULTSYMM (order nv) against a plain read of the same matrix.
// Usage: bench_dense_wrappers [n m ni nv threads...]
//   (default 10000 50000 10000 20000 1 2 8). Prints seconds and ratios.
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "dense/dense_inverses.h"
#include "dense/matvec.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"

// Exported by OpenBLAS itself, so linking needs that library and not just any BLAS. The printed
// name tells which kernels the timings belong to.
extern "C" char* openblas_get_corename();

namespace {

using orvex::bench::seconds;
using orvex::dense::Matrix;
using orvex::runtime::write_fmt;

Matrix<double> random_matrix(int64_t r, int64_t c, uint64_t seed) {
  Matrix<double> a(r, c);
  double* p = a.data();
  const int64_t len = r * c;
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < len; ++k) {
    // Each element seeds its own generator from seed and k, so the matrix does not depend on the
    // number of threads or on how the loop is divided.
    orvex::bench::SplitMix g{seed + static_cast<uint64_t>(k) * 0x632BE59BD9B4E019ull};
    // The shift keeps the top 53 bits, as many as a double holds exactly; scaling by 2^-53 gives
    // [0, 1) and the subtraction [-0.5, 0.5). A draw of 2^63 becomes 2^52, then 0.5, then 0.
    p[k] = static_cast<double>(g.next() >> 11) * 0x1.0p-53 - 0.5;
  }
  return a;
}

// Run before each timed product, so that both sides start from a result matrix whose memory has
// already been written.
void zero(Matrix<double>& c) {
  double* p = c.data();
  const int64_t len = c.rows() * c.cols();
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < len; ++k) p[k] = 0.0;
}

// The ratio is time over reference time, so above 1 means slower than the bare call: 2.4 s against
// 2.0 s prints 1.200. A bare line passes its own time as ref and prints 1.000. Flushing shows each
// result as soon as it is known.
void line(const std::string& what, int threads, double s, double ref) {
  write_fmt(6, "(A,T34,' threads=',I3,F10.3,' s   ratio to bare',F7.3)", what, threads, s, s / ref);
  orvex::runtime::flush_unit(6);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 10000;
  const int64_t m = argc > 2 ? std::atoll(argv[2]) : 50000;
  const int64_t ni = argc > 3 ? std::atoll(argv[3]) : 10000;
  const int64_t nv = argc > 4 ? std::atoll(argv[4]) : 20000;
  std::vector<int> teams;
  for (int k = 5; k < argc; ++k) teams.push_back(std::atoi(argv[k]));
  if (teams.empty()) teams = {1, 2, 8};
  write_fmt(6, "(A,A)", "OpenBLAS core: ", std::string(openblas_get_corename()));
  write_fmt(6, "(A,I7,A,I7,A,I7,A,I7)", "n=", static_cast<int>(n), " m=", static_cast<int>(m),
            " inverse order=", static_cast<int>(ni), " matvec order=", static_cast<int>(nv));
  // DSYRK computes one triangle, about n^2/2 entries with m multiply-add pairs each, hence n^2 m;
  // the defaults give 5e12.
  const double flops = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(m);  // n^2 m for DSYRK

  {
    const Matrix<double> z = random_matrix(n, m, 1);   // 'N' storage
    const Matrix<double> zt = random_matrix(m, n, 2);  // 'T' storage
    Matrix<double> c(n, n);
    const BlasInt bn = static_cast<BlasInt>(n), bm = static_cast<BlasInt>(m);
    const double one = 1.0, beta0 = 0.0;
    for (int t : teams) {
      omp_set_num_threads(t);
      zero(c);
      const double bare_n =
          seconds([&] { dsyrk_("L", "N", &bn, &bm, &one, z.data(), &bn, &beta0, c.data(), &bn, 1, 1); });
      zero(c);
      const double mmp = seconds([&] { orvex::dense::MMP(c, z); });
      line("DSYRK 'N' (bare)", t, bare_n, bare_n);
      write_fmt(6, "(A,F8.1,A)", "   DSYRK rate ", flops / bare_n * 1e-9, " GFLOP/s");
      line("MMP", t, mmp, bare_n);
      zero(c);
      // Forms Z'Z, so the inner dimension and the leading dimension of zt are both m, while the
      // result still has order n.
      const double bare_t =
          seconds([&] { dsyrk_("L", "T", &bn, &bm, &one, zt.data(), &bm, &beta0, c.data(), &bn, 1, 1); });
      zero(c);
      const double mmp_mp = seconds([&] { orvex::dense::MMP_MP(c, zt); });
      line("DSYRK 'T' (bare)", t, bare_t, bare_t);
      line("MMP_MP", t, mmp_mp, bare_t);
    }
  }
  // The inverse part runs once, on the last team listed, which need not be the largest: arguments
  // ending in 8 2 use 2 threads.
  omp_set_num_threads(teams.back());
  {
    Matrix<double> a = random_matrix(ni, ni, 3);
    const BlasInt bn = static_cast<BlasInt>(ni);
    const double scale = 1.0 / static_cast<double>(ni), beta0 = 0.0;
    Matrix<double> spd(ni, ni);
    dsyrk_("L", "N", &bn, &bn, &scale, a.data(), &bn, &beta0, spd.data(), &bn, 1, 1);
    for (int64_t j = 0; j < ni; ++j) {
      // Lifts the eigenvalues to 1 or above, so that DPOTRF meets no failing pivot.
      spd(j, j) += 1.0;
      for (int64_t i = 0; i < j; ++i) spd(i, j) = spd(j, i);
    }
    Matrix<double> w = spd;
    BlasInt info = 0;
    const double bare = seconds([&] {
      dpotrf_("L", &bn, w.data(), &bn, &info, 1);
      dpotri_("L", &bn, w.data(), &bn, &info, 1);
    });
    // The bare calls overwrote w with their result, so the input is restored before the wrapper is
    // timed.
    w = spd;
    int32_t rank = 0;
    double logdet = 0;
    const double wrapped = seconds([&] { orvex::dense::GETINVERSE(w, 0.0, rank, &logdet); });
    line("DPOTRF+DPOTRI (bare)", teams.back(), bare, bare);
    line("GETINVERSE", teams.back(), wrapped, bare);
    // Runs the mirror once more by itself on the finished result; the time is an estimate of its
    // share, not a measurement taken inside GETINVERSE.
    const double mirror = seconds([&] { orvex::dense::mirror_lower_to_upper(w); });
    line("   of which the mirror", teams.back(), mirror, bare);
  }
  {
    const Matrix<double> a = random_matrix(nv, nv, 4);
    std::vector<double> x(static_cast<size_t>(nv), 1.0), y(x.size());
    // One pass over the full matrix of 8-byte values; order 20000 gives 3.2e9 bytes, so 0.1 s
    // would be 32 GB/s.
    const double bytes = 8.0 * static_cast<double>(nv) * static_cast<double>(nv);
    for (int t : teams) {
      omp_set_num_threads(t);
      const double* p = a.data();
      const int64_t len = nv * nv;
      double sum = 0;
      // The sum is printed below, which keeps the compiler from dropping the read.
      const double read = seconds([&] { sum = orvex::bench::plain_read_sum(p, len); });
      orvex::dense::reset_dense_wrapper_state();
      const double mv = seconds([&] { orvex::dense::MYMULT(a, x, y, 0); });
      const double mvs = seconds([&] { orvex::dense::MYMULTSYMM(a, x, y, 0); });
      write_fmt(6, "(A,T34,' threads=',I3,F10.3,' s',F8.1,' GB/s',A,G12.4)", "plain read (bare)", t, read,
                bytes / read * 1e-9, "  sum ", sum);
      // This ratio compares rates, not times, so it runs opposite to the one in line(): a read of
      // 0.10 s and a product of 0.125 s print 0.800, and higher is better.
      write_fmt(6, "(A,T34,' threads=',I3,F10.3,' s',F8.1,' GB/s   rate ratio',F7.3)", "MYMULT", t, mv,
                bytes / mv * 1e-9, read / mv);
      // Counts the bytes of the full matrix here too, so the rate can be compared directly with
      // the two lines above.
      write_fmt(6, "(A,T34,' threads=',I3,F10.3,' s',F8.1,' GB/s   rate ratio',F7.3)", "MYMULTSYMM", t, mvs,
                bytes / mvs * 1e-9, read / mvs);
    }
  }
  orvex::runtime::flush_unit(6);
  return 0;
}
