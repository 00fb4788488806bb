// Timed driver: the eigenvalue, singular-value and principal-component
// reports of G and Z next to the LAPACK calls they are made of, in one run on
// the same data, alternating:
//   eigen_ztz (Z animals x markers) against DSYRK + DSYEV (values only),
//   svd_z in the memory mode against DGESVD (values only) on a copy of Z,
//   pca_g of order np against DSYEV with vectors on a copy of G
// (time ratios: 1 is the bare calls), and beside them the drivers a user
// could switch to: DSYEVD and DGESDD for the values, DSYEVD with all vectors
// and DSYEVR with the six leading vectors for the components.
// Usage: bench_grm_diagnostics [markers animals np threads]
//   (default 20000 20000 10000 8; Z'Z alone takes 8 markers^2 bytes).
// Each size is run on 1 thread, timed by its processor seconds, and on
// `threads`, timed by the wall clock.
// Name the BLAS core for both sides on the command line (OPENBLAS_CORETYPE=Haswell).
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/grm_eigenvalues.h"
#include "genomic/grm_plots.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

extern "C" {
char* openblas_get_corename();
void dsyevd_(const char* jobz, const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, double* w,
             double* work, const BlasInt* lwork, BlasInt* iwork, const BlasInt* liwork, BlasInt* info,
             FortranStrlen, FortranStrlen);
void dsyevr_(const char* jobz, const char* range, const char* uplo, const BlasInt* n, double* a, const BlasInt* lda,
             const double* vl, const double* vu, const BlasInt* il, const BlasInt* iu, const double* abstol,
             BlasInt* m, double* w, double* z, const BlasInt* ldz, BlasInt* isuppz, double* work,
             const BlasInt* lwork, BlasInt* iwork, const BlasInt* liwork, BlasInt* info, FortranStrlen,
             FortranStrlen, FortranStrlen);
void dgesdd_(const char* jobz, const BlasInt* m, const BlasInt* n, double* a, const BlasInt* lda, double* s,
             double* u, const BlasInt* ldu, double* vt, const BlasInt* ldvt, double* work, const BlasInt* lwork,
             BlasInt* iwork, BlasInt* info, FortranStrlen);
}

namespace {

using namespace orvex;
using runtime::Matrix;
using runtime::write_fmt;

// Centred genotype-like values: 0, 1 or 2 less a per-marker mean of about 1.
void fill_genotypes(Matrix<double>& z, uint64_t seed) {
  const int64_t rows = z.rows(), cols = z.cols();
#pragma omp parallel for schedule(static)
  for (int64_t j = 0; j < cols; ++j) {
    bench::SplitMix g{seed + static_cast<uint64_t>(j) * 0x632BE59BD9B4E019ull};
    const double p = 0.1 + 0.8 * static_cast<double>(g.next() >> 11) * 0x1.0p-53;
    for (int64_t i = 0; i < rows; ++i) {
      const double u1 = static_cast<double>(g.next() >> 11) * 0x1.0p-53;
      const double u2 = static_cast<double>(g.next() >> 11) * 0x1.0p-53;
      z(i, j) = (u1 < p ? 1.0 : 0.0) + (u2 < p ? 1.0 : 0.0) - 2.0 * p;
    }
  }
}

void time_line(const std::string& what, double s, double ref) {
  write_fmt(6, "(A,T46,F9.3,' s   ratio to bare',F7.3)", what, s, s / ref);
}

// Eigenvalues (and with jobz 'V' vectors) of the lower triangle of a; the
// workspace query is part of the call, as in the library's wrapper.
void dsyev_call(char jobz, char uplo, Matrix<double>& a, std::vector<double>& w) {
  const BlasInt n = static_cast<BlasInt>(a.rows()), lda = std::max<BlasInt>(n, 1);
  BlasInt info = 0, lwork = -1;
  double query = 0;
  dsyev_(&jobz, &uplo, &n, a.data(), &lda, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<BlasInt>(query);
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  dsyev_(&jobz, &uplo, &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
}

void dsyevd_call(char jobz, char uplo, Matrix<double>& a, std::vector<double>& w) {
  const BlasInt n = static_cast<BlasInt>(a.rows()), lda = std::max<BlasInt>(n, 1);
  BlasInt info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0;
  dsyevd_(&jobz, &uplo, &n, a.data(), &lda, w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  lwork = static_cast<BlasInt>(query);
  liwork = iquery;
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  std::vector<BlasInt> iwork(static_cast<size_t>(std::max<BlasInt>(liwork, 1)));
  dsyevd_(&jobz, &uplo, &n, a.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
}

// The `count` largest eigenvalues with their vectors.
void dsyevr_leading(Matrix<double>& a, int count, std::vector<double>& w, Matrix<double>& v) {
  const BlasInt n = static_cast<BlasInt>(a.rows()), lda = std::max<BlasInt>(n, 1);
  const BlasInt il = std::max<BlasInt>(1, n - count + 1), iu = n;
  const double none = 0, abstol = 0;
  BlasInt found = 0, info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0;
  std::vector<BlasInt> isuppz(2 * static_cast<size_t>(std::max(count, 1)));
  dsyevr_("V", "I", "U", &n, a.data(), &lda, &none, &none, &il, &iu, &abstol, &found, w.data(), v.data(), &lda,
          isuppz.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1, 1);
  lwork = static_cast<BlasInt>(query);
  liwork = iquery;
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  std::vector<BlasInt> iwork(static_cast<size_t>(std::max<BlasInt>(liwork, 1)));
  dsyevr_("V", "I", "U", &n, a.data(), &lda, &none, &none, &il, &iu, &abstol, &found, w.data(), v.data(), &lda,
          isuppz.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1, 1);
}

void dgesvd_values(Matrix<double>& a, std::vector<double>& s) {
  const BlasInt m = static_cast<BlasInt>(a.rows()), n = static_cast<BlasInt>(a.cols());
  const BlasInt lda = std::max<BlasInt>(m, 1), one = 1;
  BlasInt info = 0, lwork = -1;
  double query = 0, none = 0;
  dgesvd_("N", "N", &m, &n, a.data(), &lda, s.data(), &none, &one, &none, &one, &query, &lwork, &info, 1, 1);
  lwork = static_cast<BlasInt>(query);
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  dgesvd_("N", "N", &m, &n, a.data(), &lda, s.data(), &none, &one, &none, &one, work.data(), &lwork, &info, 1, 1);
}

void dgesdd_values(Matrix<double>& a, std::vector<double>& s) {
  const BlasInt m = static_cast<BlasInt>(a.rows()), n = static_cast<BlasInt>(a.cols());
  const BlasInt lda = std::max<BlasInt>(m, 1), one = 1;
  BlasInt info = 0, lwork = -1;
  double query = 0, none = 0;
  std::vector<BlasInt> iwork(8 * static_cast<size_t>(std::min(m, n)));
  dgesdd_("N", &m, &n, a.data(), &lda, s.data(), &none, &one, &none, &one, &query, &lwork, iwork.data(), &info, 1);
  lwork = static_cast<BlasInt>(query);
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  dgesdd_("N", &m, &n, a.data(), &lda, s.data(), &none, &one, &none, &one, work.data(), &lwork, iwork.data(), &info,
          1);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t markers = argc > 1 ? std::atoll(argv[1]) : 20000;
  const int64_t animals = argc > 2 ? std::atoll(argv[2]) : 20000;
  const int64_t np = argc > 3 ? std::atoll(argv[3]) : 10000;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  // The reports write "snp_eigen", "snp_svd", "pc1vspc2" and "f2": a scratch folder keeps them.
  char folder[] = "/tmp/bench_grm_diagnostics.XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) return 1;
  write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,2A)", "markers ", markers, "  animals ", animals, "  PCA order ", np,
            "  threads 1 and ", threads, "  BLAS core ", openblas_get_corename());
  genomic::genomic_options_state().snp_svd_mode = 1;
  Matrix<double> z(animals, markers);
  fill_genotypes(z, 11);
  double check = 0;
  for (const int t : {1, threads}) {
    runtime::set_run_threads(t);
    write_fmt(6, "(A,I0)", "threads ", t);
    std::vector<double> w(static_cast<size_t>(markers));
    const BlasInt bm = static_cast<BlasInt>(markers), ba = static_cast<BlasInt>(animals);
    const double one = 1.0, zero = 0.0;
    for (int round = 0; round < 2; ++round) {
      Matrix<double> ztz(markers, markers);
      const double bare = bench::seconds_on(t, [&] {
        dsyrk_("L", "T", &bm, &ba, &one, z.data(), &ba, &zero, ztz.data(), &bm, 1, 1);
        dsyev_call('N', 'L', ztz, w);
      });
      check += w.back();
      ztz = Matrix<double>();
      time_line("DSYRK+DSYEV values (bare)", bare, bare);
      time_line("eigen_ztz", bench::quietly_on(t, [&] { genomic::eigen_ztz(z.ref()); }), bare);
      ztz = Matrix<double>(markers, markers);
      const double evd = bench::seconds_on(t, [&] {
        dsyrk_("L", "T", &bm, &ba, &one, z.data(), &ba, &zero, ztz.data(), &bm, 1, 1);
        dsyevd_call('N', 'L', ztz, w);
      });
      check += w.back();
      time_line("DSYRK+DSYEVD values (peer driver)", evd, bare);
    }
    std::vector<double> s(static_cast<size_t>(std::max(markers, animals)));
    for (int round = 0; round < 2; ++round) {
      Matrix<double> work = z;
      const double bare = bench::seconds_on(t, [&] { dgesvd_values(work, s); });
      check += s.front();
      time_line("DGESVD values (bare)", bare, bare);
      time_line("svd_z, Z kept in memory", bench::quietly_on(t, [&] { genomic::svd_z(z.ref()); }), bare);
      work = z;
      const double sdd = bench::seconds_on(t, [&] { dgesdd_values(work, s); });
      check += s.front();
      time_line("DGESDD values (peer driver)", sdd, bare);
    }
    // G = Z Z' / markers of the first np animals, plus a small ridge.
    sparse::densem g;
    sparse::init_densem(g, static_cast<int32_t>(np));
    {
      const BlasInt bn = static_cast<BlasInt>(np);
      const double scale = 1.0 / static_cast<double>(markers);
      dsyrk_("U", "N", &bn, &bm, &scale, z.data(), &ba, &zero, g.a.data(), &bn, 1, 1);
      for (int64_t j = 0; j < np; ++j) {
        g.a(j, j) += 0.01;
        for (int64_t i = j + 1; i < np; ++i) g.a(i, j) = g.a(j, i);
      }
    }
    std::vector<double> e(static_cast<size_t>(np));
    for (int round = 0; round < 2; ++round) {
      Matrix<double> a = g.a;
      const double bare = bench::seconds_on(t, [&] { dsyev_call('V', 'U', a, e); });
      check += e.back();
      time_line("DSYEV values and vectors (bare)", bare, bare);
      time_line("pca_g", bench::quietly_on(t, [&] { genomic::pca_g(g, false); }), bare);
      a = g.a;
      time_line("DSYEVD values and vectors (peer)", bench::seconds_on(t, [&] { dsyevd_call('V', 'U', a, e); }),
                bare);
      check += e.back();
      a = g.a;
      Matrix<double> v(np, 6);
      time_line("DSYEVR six leading vectors (peer)", bench::seconds_on(t, [&] { dsyevr_leading(a, 6, e, v); }),
                bare);
      check += e.front();
    }
  }
  write_fmt(6, "(A,G14.6)", "checksum ", check);
  for (const char* name : {"snp_eigen", "snp_svd", "pc1vspc2", "f2"}) unlink(name);
  if (chdir("/") == 0) rmdir(folder);
  return 0;
}
