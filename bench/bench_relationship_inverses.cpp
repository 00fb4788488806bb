// Timed driver: the inverses of a relationship matrix by the method of its
// record, and the T factor of single-step GTBLUP, each next to the LAPACK
// calls it is made of, in one run on the same data, alternating:
//   create_inverse methods 9 and 6 (order ni) against DPOTRF + DPOTRI,
//   method 7 against DGETRF + DGETRI, method 1 against DPOTRF + DPOTRI;
//   methods 3, 4, 5 and 8 (order nr), for the record;
//   CREATET (markers x animals, the gamma and the beta blend) against its
//   DGEMM, DPOTRF and DTRTRI calls alone
// (time ratios: 1 is the bare calls). Every size is run on 1, 2 and `threads`;
// one thread is timed by its processor seconds, larger teams by the wall clock.
// Usage: bench_relationship_inverses [ni nr markers animals threads [rounds [small]]]
//   (default 20000 5000 20000 20000 8 2 1; a matrix of order ni takes 8 ni^2
//   bytes, and the program holds three of them; nr 0 or markers 0 leaves that
//   part out; small 0 leaves out the teams of 1 and 2 threads).
// Name the BLAS core for both sides on the command line (OPENBLAS_CORETYPE=Haswell).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/relationship_inverses.h"
#include "genomic/t_factor.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

extern "C" char* openblas_get_corename();

namespace {

using namespace orvex;
using runtime::Matrix;
using runtime::write_fmt;

void fill_uniform(double* p, int64_t len, uint64_t seed) {
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < len; ++k) {
    bench::SplitMix g{seed + static_cast<uint64_t>(k) * 0x632BE59BD9B4E019ull};
    p[k] = static_cast<double>(g.next() >> 11) * 0x1.0p-53 - 0.5;
  }
}

// A well conditioned SPD matrix: Z Z'/n + I for a random Z.
sparse::densem spd_record(int64_t n, uint64_t seed) {
  Matrix<double> z(n, n);
  fill_uniform(z.data(), n * n, seed);
  sparse::densem s;
  sparse::init_densem(s, static_cast<int32_t>(n));
  const BlasInt bn = static_cast<BlasInt>(n);
  const double scale = 1.0 / static_cast<double>(n), zero = 0.0;
  dsyrk_("L", "N", &bn, &bn, &scale, z.data(), &bn, &zero, s.a.data(), &bn, 1, 1);
  for (int64_t j = 0; j < n; ++j) {
    s.a(j, j) += 1.0;
    for (int64_t i = 0; i < j; ++i) s.a(i, j) = s.a(j, i);
  }
  return s;
}

void time_line(const std::string& what, double s, double ref) {
  write_fmt(6, "(A,T44,F9.3,' s   ratio to bare',F7.3)", what, s, s / ref);
}

double cholesky_inverse(int team, Matrix<double>& w) {
  const BlasInt bn = static_cast<BlasInt>(w.rows());
  BlasInt info = 0;
  return bench::seconds_on(team, [&] {
    dpotrf_("L", &bn, w.data(), &bn, &info, 1);
    dpotri_("L", &bn, w.data(), &bn, &info, 1);
  });
}

double lu_inverse(int team, Matrix<double>& w) {
  const BlasInt bn = static_cast<BlasInt>(w.rows());
  BlasInt info = 0, lwork = -1;
  std::vector<BlasInt> ipiv(static_cast<size_t>(bn));
  double query = 0;
  dgetri_(&bn, w.data(), &bn, ipiv.data(), &query, &lwork, &info);
  lwork = static_cast<BlasInt>(query);
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  return bench::seconds_on(team, [&] {
    dgetrf_(&bn, &bn, w.data(), &bn, ipiv.data(), &info);
    dgetri_(&bn, w.data(), &bn, ipiv.data(), work.data(), &lwork, &info);
  });
}

// The calls of the T factor alone: C = I + f Z B' (B = Z for the gamma blend,
// B = (A22-inverse Z')' for the beta blend), L L' = C, L^-1 with its upper
// triangle cleared, T = g L^-1 B.
double t_factor_calls(int team, const double* z, int32_t m, int32_t n, const Matrix<double>* a22i, double f,
                      double g, Matrix<double>& t) {
  const BlasInt bm = m, bn = n;
  const double one = 1.0, zero = 0.0;
  BlasInt info = 0;
  return bench::seconds_on(team, [&] {
    Matrix<double> w;
    const double* b = z;
    BlasInt ldb = bm;
    const char* tb = "T";
    if (a22i != nullptr) {
      w = Matrix<double>(n, m);
      dgemm_("N", "T", &bn, &bm, &bn, &one, a22i->data(), &bn, z, &bm, &zero, w.data(), &bn, 1, 1);
      b = w.data();
      ldb = bn;
      tb = "N";
    }
    Matrix<double> c(m, m);
    for (int64_t i = 0; i < m; ++i) c(i, i) = 1.0;
    dgemm_("N", tb, &bm, &bm, &bn, &f, z, &bm, b, &ldb, &one, c.data(), &bm, 1, 1);
    dpotrf_("L", &bm, c.data(), &bm, &info, 1);
    dtrtri_("L", "N", &bm, c.data(), &bm, &info, 1, 1);
    // The factorization leaves C's upper triangle in place: cleared, column by column.
    for (int64_t j = 1; j < m; ++j) std::fill(c.data() + j * m, c.data() + j * m + j, 0.0);
    t = Matrix<double>(m, n);
    const char* ta = a22i != nullptr ? "T" : "N";
    dgemm_("N", ta, &bm, &bn, &bm, &g, c.data(), &bm, b, &ldb, &zero, t.data(), &bm, 1, 1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t ni = argc > 1 ? std::atoll(argv[1]) : 20000;
  const int64_t nr = argc > 2 ? std::atoll(argv[2]) : 5000;
  const int32_t markers = argc > 3 ? std::atoi(argv[3]) : 20000;
  const int32_t animals = argc > 4 ? std::atoi(argv[4]) : 20000;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
  const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 2;
  const bool small = argc > 7 ? std::atoi(argv[7]) != 0 : true;
  write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,A,I0,2A)", "orders ", ni, " / ", nr, "  T: markers ", markers, " animals ",
            animals, "  threads 1, 2 and ", threads, "  BLAS core ", openblas_get_corename());
  double check = 0;
  std::vector<int> teams = {1, 2, threads};
  if (!small) teams = {threads};
  teams.erase(std::unique(teams.begin(), teams.end()), teams.end());
  {
    const sparse::densem s = spd_record(ni, 3);
    for (const int t : teams) {
      runtime::set_run_threads(t);
      write_fmt(6, "(A,I0,A,I0)", "order ", ni, "  threads ", t);
      for (int round = 0; round < rounds; ++round) {
        Matrix<double> w = s.a;
        const double chol = cholesky_inverse(t, w);
        check += w(0, 0);
        time_line("DPOTRF+DPOTRI (bare)", chol, chol);
        for (const int method : {9, 6, 1}) {
          sparse::densem inv;
          const double m = bench::quietly_on(t, [&] { genomic::create_inverse(inv, s, method); });
          check += inv.a(0, 0);
          time_line("create_inverse method " + std::to_string(method), m, chol);
        }
        w = s.a;
        const double lu = lu_inverse(t, w);
        check += w(0, 0);
        time_line("DGETRF+DGETRI (bare)", lu, lu);
        sparse::densem inv;
        time_line("create_inverse method 7", bench::quietly_on(t, [&] { genomic::create_inverse(inv, s, 7); }), lu);
        check += inv.a(0, 0);
      }
    }
  }
  if (nr > 0) {
    const sparse::densem s = spd_record(nr, 4);
    for (const int t : teams) {
      runtime::set_run_threads(t);
      write_fmt(6, "(A,I0,A,I0)", "order ", nr, "  threads ", t);
      Matrix<double> w = s.a;
      const double chol = cholesky_inverse(t, w);
      time_line("DPOTRF+DPOTRI (bare)", chol, chol);
      for (const int method : {3, 4, 5, 8}) {
        sparse::densem inv;
        const double m = bench::quietly_on(t, [&] { genomic::create_inverse(inv, s, method); });
        check += inv.a(0, 0);
        time_line("create_inverse method " + std::to_string(method), m, chol);
      }
    }
  }
  if (markers > 0 && animals > 0) {
    genomic::GenotypeStore& store = genomic::genomic_genotype_store();
    store.n_snp = markers;
    store.n_genotyped = animals;
    store.genotypes_t.resize(static_cast<size_t>(markers) * static_cast<size_t>(animals));
    fill_uniform(store.genotypes_t.data(), static_cast<int64_t>(markers) * animals, 5);
    genomic::GenomicOptions& o = genomic::genomic_options_state();
    const double alpha = o.alpha;
    // The beta blend through a dense A22-inverse (any SPD matrix does for the timing).
    genomic::dense_a22i_state().dense_A22i = spd_record(animals, 6).a;
    for (const int t : teams) {
      runtime::set_run_threads(t);
      write_fmt(6, "(A,I0,A,I0,A,I0)", "markers ", markers, "  animals ", animals, "  threads ", t);
      for (int round = 0; round < rounds; ++round) {
        for (const bool gamma : {true, false}) {
          o.gamma = gamma ? 0.1 : 0.0;
          o.beta = gamma ? 0.0 : 0.05;
          const double blend = gamma ? o.gamma : o.beta;
          Matrix<double> t_bare, t_ours;
          const double bare = t_factor_calls(t, store.genotypes_t.data(), markers, animals,
                                             gamma ? nullptr : &genomic::dense_a22i_state().dense_A22i,
                                             alpha / blend, std::sqrt(alpha) / blend, t_bare);
          const std::string form = gamma ? "gamma" : "beta";
          time_line("DGEMM+DPOTRF+DTRTRI+DGEMM, " + form + " (bare)", bare, bare);
          time_line("CREATET, " + form + " blend", bench::quietly_on(t, [&] { genomic::CREATET(t_ours); }), bare);
          double diff = 0;
          for (int64_t j = 0; j < animals; ++j)
            for (int64_t i = 0; i < markers; ++i) diff = std::max(diff, std::abs(t_ours(i, j) - t_bare(i, j)));
          write_fmt(6, "(A,ES10.2)", "largest difference of T from the bare calls ", diff);
        }
      }
    }
  }
  write_fmt(6, "(A,G14.6)", "checksum ", check);
  return 0;
}
