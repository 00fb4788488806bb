// Timed driver: the G-inverse phase of a set-up run on the dense road (G of
// order n inverted by method 9, scaled by tau 2, reported) and the GimA22i
// phase after it, next to DPOTRF + DPOTRI alone on the same matrix, in one
// run, alternating (time ratios: 1 is the bare calls). Every size is run on 1
// and `threads` threads; one thread is timed by its processor seconds, a
// larger team by the wall clock.
// Usage: bench_setup_inverses [n threads [rounds [one]]]   (default 15000 8 2 1;
//   one 0 leaves out the one-thread team; the program holds five matrices of
//   order n, 40 n^2 bytes).
// Name the BLAS core for both sides on the command line (OPENBLAS_CORETYPE=Haswell).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic/relationship_inverses.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

extern "C" char* openblas_get_corename();

namespace {

using namespace orvex;
using runtime::Matrix;
using runtime::write_fmt;

// A well conditioned SPD matrix: Z Z'/n + I for a random Z.
Matrix<double> spd_matrix(int64_t n, uint64_t seed) {
  Matrix<double> z(n, n);
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < n * n; ++k) {
    bench::SplitMix g{seed + static_cast<uint64_t>(k) * 0x632BE59BD9B4E019ull};
    z.data()[k] = static_cast<double>(g.next() >> 11) * 0x1.0p-53 - 0.5;
  }
  Matrix<double> s(n, n);
  const BlasInt bn = static_cast<BlasInt>(n);
  const double scale = 1.0 / static_cast<double>(n), zero = 0.0;
  dsyrk_("L", "N", &bn, &bn, &scale, z.data(), &bn, &zero, s.data(), &bn, 1, 1);
  for (int64_t j = 0; j < n; ++j) {
    s(j, j) += 1.0;
    for (int64_t i = 0; i < j; ++i) s(i, j) = s(j, i);
  }
  return s;
}

void ratio_line(const std::string& what, double s, double ref) {
  write_fmt(6, "(A,T44,F9.3,' s   ratio to bare',F7.3)", what, s, s / ref);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 15000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const bool one_thread = argc > 4 ? std::atoi(argv[4]) != 0 : true;
  write_fmt(6, "(A,I0,A,I0,2A)", "order ", n, "  threads 1 and ", threads, "  BLAS core ", openblas_get_corename());
  std::vector<int> teams = {1, threads};
  if (!one_thread) teams = {threads};
  teams.erase(std::unique(teams.begin(), teams.end()), teams.end());
  const Matrix<double> g = spd_matrix(n, 5);
  const Matrix<double> a22i = spd_matrix(n, 7);
  double check = 0;
  for (const int t : teams) {
    runtime::set_run_threads(t);
    write_fmt(6, "(A,I0)", "threads ", t);
    for (int round = 0; round < rounds; ++round) {
      Matrix<double> w = g;
      const BlasInt bn = static_cast<BlasInt>(n);
      BlasInt info = 0;
      const double bare = bench::seconds_on(t, [&] {
        dpotrf_("L", &bn, w.data(), &bn, &info, 1);
        dpotri_("L", &bn, w.data(), &bn, &info, 1);
      });
      check += w(0, 0);
      ratio_line("DPOTRF+DPOTRI (bare)", bare, bare);

      {
        sparse::densem x, xi;
        x.n = static_cast<int32_t>(n);
        x.a = g;
        const double alone = bench::quietly_on(t, [&] { genomic::create_inverse(xi, x, 9); });
        check += xi.a(0, 0);
        ratio_line("create_inverse method 9 alone", alone, bare);
      }
      genomic::reset_genomic_states();
      genomic::GenotypeStore& s = genomic::genomic_genotype_store();
      s.n_genotyped = static_cast<int32_t>(n);
      s.GenId.resize(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) s.GenId[static_cast<size_t>(i)] = static_cast<int32_t>(i + 1);
      s.GenFlag.assign(static_cast<size_t>(n), 0);
      genomic::genomic_options_state().tau = 2.0;
      genomic::GenomicMatrices& m = genomic::genomic_matrices_state();
      m.Gi.make = true;
      m.Gi.which = 9;
      m.GimA22i.make = true;
      genomic::dense_a22i_state().dense_A22i = a22i;
      genomic::SetupRun run;
      run.team = t;
      run.found_team = t;
      run.G.n = static_cast<int32_t>(n);
      run.G.a = g;
      const double phase = bench::quietly_on(t, [&] { genomic::setup_g_inverse(run); });
      check += genomic::genomic_entry_state().dense_Gi.a(0, 0);
      ratio_line("G-inverse phase (method 9, tau 2)", phase, bare);
      const double gima22i = bench::quietly_on(t, [&] { genomic::setup_gima22i(run); });
      check += genomic::genomic_entry_state().dense_GimA22i.a(0, 0);
      ratio_line("GimA22i phase", gima22i, bare);
    }
  }
  write_fmt(6, "(A,ES12.4)", "check ", check);
  return 0;
}
