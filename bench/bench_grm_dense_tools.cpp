// Timed driver: the relationship-matrix tools next to what bounds them, in one
// run on the same data.
//   create_gma22_densem (order ns) against a plain parallel read of X and Y,
//   matrix_statistics against a plain read of the matrix (rate ratios: 1 is
//   the read's pace);
//   create_inverse_direct methods 6 and 9 (order ni) against DPOTRF + DPOTRI,
//   method 7 against DGETRF + DGETRI (time ratios: 1 is the bare calls);
//   methods 3, 4 and 5 (order nr), for the record.
// Usage: bench_grm_dense_tools [ns ni nr threads] (default 20000 10000 3000 8).
// Name the BLAS core for both sides on the command line (OPENBLAS_CORETYPE=Haswell).
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/difference_matrices.h"
#include "genomic/direct_inverse.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"

extern "C" char* openblas_get_corename();

namespace {

using namespace orvex;
using bench::seconds;
using runtime::Matrix;
using runtime::write_fmt;

void fill_random(double* p, int64_t len, uint64_t seed) {
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < len; ++k) {
    bench::SplitMix g{seed + static_cast<uint64_t>(k) * 0x632BE59BD9B4E019ull};
    p[k] = static_cast<double>(g.next() >> 11) * 0x1.0p-53 - 0.5;
  }
}

// A well conditioned SPD matrix: Z Z'/n + I for a random Z.
Matrix<double> spd_matrix(int64_t n, uint64_t seed) {
  Matrix<double> z(n, n), s(n, n);
  fill_random(z.data(), n * n, seed);
  const BlasInt bn = static_cast<BlasInt>(n);
  const double scale = 1.0 / static_cast<double>(n), zero = 0.0;
  dsyrk_("L", "N", &bn, &bn, &scale, z.data(), &bn, &zero, s.data(), &bn, 1, 1);
  for (int64_t j = 0; j < n; ++j) {
    s(j, j) += 1.0;
    for (int64_t i = 0; i < j; ++i) s(i, j) = s(j, i);
  }
  return s;
}

void rate_line(const std::string& what, double s, double bytes, double read) {
  write_fmt(6, "(A,T40,F9.3,' s',F8.1,' GB/s   rate ratio',F7.3)", what, s, bytes / s * 1e-9, read / s);
}

void time_line(const std::string& what, double s, double ref) {
  write_fmt(6, "(A,T40,F9.3,' s   ratio to bare',F7.3)", what, s, s / ref);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t ns = argc > 1 ? std::atoll(argv[1]) : 20000;
  const int64_t ni = argc > 2 ? std::atoll(argv[2]) : 10000;
  const int64_t nr = argc > 3 ? std::atoll(argv[3]) : 3000;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  runtime::set_run_threads(threads);
  write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,2A)", "orders ", ns, " / ", ni, " / ", nr, "  threads ", threads,
            "  BLAS core ", openblas_get_corename());
  {
    sparse::densem X, Y, R;
    sparse::init_densem(X, static_cast<int32_t>(ns));
    sparse::init_densem(Y, static_cast<int32_t>(ns));
    fill_random(X.a.data(), ns * ns, 1);
    fill_random(Y.a.data(), ns * ns, 2);
    const double bytes = 8.0 * static_cast<double>(ns) * static_cast<double>(ns);
    double sum = 0;
    genomic::create_gma22_densem(X, Y, R);  // allocates R; the runs below refill it
    genomic::matrix_info info;
    info.title = "bench";
    for (int round = 0; round < 3; ++round) {
      const double read2 = seconds([&] {
        sum += bench::plain_read_sum(X.a.data(), ns * ns);
        sum += bench::plain_read_sum(Y.a.data(), ns * ns);
      });
      const double diff = seconds([&] { genomic::create_gma22_densem(X, Y, R); });
      const double read1 = seconds([&] { sum += bench::plain_read_sum(X.a.data(), ns * ns); });
      const double stat = seconds([&] { genomic::matrix_statistics(X, info); });
      rate_line("plain read of X and Y (bare)", read2, 2 * bytes, read2);
      rate_line("create_gma22_densem", diff, 2 * bytes, read2);
      rate_line("plain read of X (bare)", read1, bytes, read1);
      rate_line("matrix_statistics", stat, bytes, read1);
    }
    write_fmt(6, "(A,G14.6)", "checksum ", sum + R.at(1, 1));
  }
  genomic::genomic_genotype_store().n_genotyped = static_cast<int32_t>(ni);
  {
    const Matrix<double> s = spd_matrix(ni, 3);
    const BlasInt bn = static_cast<BlasInt>(ni);
    BlasInt info = 0;
    for (int round = 0; round < 2; ++round) {
      Matrix<double> w = s;
      const double chol = seconds([&] {
        dpotrf_("L", &bn, w.data(), &bn, &info, 1);
        dpotri_("L", &bn, w.data(), &bn, &info, 1);
      });
      time_line("DPOTRF+DPOTRI (bare)", chol, chol);
      for (const int method : {6, 9}) {
        w = s;
        const double t = seconds([&] { genomic::create_inverse_direct(w.ref(), method); });
        time_line("create_inverse_direct method " + std::to_string(method), t, chol);
      }
      w = s;
      std::vector<BlasInt> ipiv(static_cast<size_t>(ni));
      BlasInt lwork = -1;
      double query = 0;
      dgetri_(&bn, w.data(), &bn, ipiv.data(), &query, &lwork, &info);
      lwork = static_cast<BlasInt>(query);
      std::vector<double> work(static_cast<size_t>(lwork));
      const double lu = seconds([&] {
        dgetrf_(&bn, &bn, w.data(), &bn, ipiv.data(), &info);
        dgetri_(&bn, w.data(), &bn, ipiv.data(), work.data(), &lwork, &info);
      });
      time_line("DGETRF+DGETRI (bare)", lu, lu);
      w = s;
      const double t7 = seconds([&] { genomic::create_inverse_direct(w.ref(), 7); });
      time_line("create_inverse_direct method 7", t7, lu);
    }
  }
  genomic::genomic_genotype_store().n_genotyped = static_cast<int32_t>(nr);
  {
    const Matrix<double> s = spd_matrix(nr, 4);
    const double bytes = 8.0 * static_cast<double>(nr) * static_cast<double>(nr);
    for (const int method : {3, 4, 5}) {
      Matrix<double> w = s;
      const double t = seconds([&] { genomic::create_inverse_direct(w.ref(), method); });
      // Swept bytes: every pivot step reads and writes the n x n matrix once.
      write_fmt(6, "(A,I0,T40,F9.3,' s',F8.1,' GB/s swept')", "create_inverse_direct method ", method, t,
                2.0 * bytes * static_cast<double>(nr) / t * 1e-9);
    }
  }
  return 0;
}
