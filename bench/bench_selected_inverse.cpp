// Timed driver: the selected inversion (the inverse on the matrix's own
// pattern) after our ordering (method 1), symbolic and numeric steps, against
// MUMPS computing the same entries (ICNTL(30) = 1, JOB = 3) after its own
// analysis and factorization, on the same OpenBLAS. One solver per process so
// that the peak memory belongs to one of them; "check" runs both and compares
// the values.
//
// Usage: bench_selected_inverse SOLVER MATRIX [THREADS]
//   SOLVER  orvex | mumps | check
//   MATRIX  lap3d:M | grid2d:M | ped:N (random pedigree A-inverse) | mme:N:K |
//           pedfile:FILE (renumbered "animal sire dam" lines)
// Run both side by side: e.g.
//   for t in 1 2 8; do for s in orvex mumps; do bench_selected_inverse $s lap3d:30 $t; done; done
// Goals: inversion <= 3x our factorization; our inversion faster than
// MUMPS's JOB 3; our chain (ordering to inverse) faster than its chain.
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_matrices.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/selected_inverse.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

#ifdef ORVEX_HAVE_MUMPS
#include "bench_mumps.h"
#endif

namespace {

using orvex::bench::ija;
using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_list;
namespace sn = orvex::supernodal;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::vector<double> run_orvex(const std::string& name, const ija& m, int threads) {
  sn::reset_vurl_module_state();
  sn::vurl_first_call_reset();
  int32_t status = -1, rank = 0;
  auto t0 = std::chrono::steady_clock::now();
  sn::vurl_order(m.n, m.ia.data(), m.ja.data(), 1, status);
  sn::vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status);
  const double ta = orvex::bench::seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  sn::vurl_numeric(m.n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
  const double tf = orvex::bench::seconds_since(t0);
  std::vector<double> inv(m.a.begin(), m.a.begin() + m.nel);
  t0 = std::chrono::steady_clock::now();
  sn::vurl_spinv(m.n, m.ia.data(), m.ja.data(), inv.data(), status);
  const double ti = orvex::bench::seconds_since(t0);
  const auto& s = sn::vurl_module_state();
  write_list(kStdoutUnit, "orvex " + name + ": threads", threads, " n=", m.n,
             " nnz(L)=", s.IPARM.effective_entries(), " order+symbolic s=", ta, " numeric s=", tf, " spinv s=", ti,
             " spinv/numeric", ti / tf, " chain s=", ta + tf + ti, " maxTMP", s.IPARM.inversion_work(), " status",
             status, " peak MB", peak_mb());
  return inv;
}

#ifdef ORVEX_HAVE_MUMPS
std::vector<double> run_mumps(const std::string& name, const ija& m, int threads) {
  orvex::bench::MumpsRun run(m);
  DMUMPS_STRUC_C& id = run.id;
  // Entries wanted: column i holds the rows ja of our row i.
  std::vector<MUMPS_INT> ptr(static_cast<size_t>(m.n) + 1), rows(static_cast<size_t>(m.nel));
  for (int32_t i = 0; i <= m.n; ++i) ptr[static_cast<size_t>(i)] = m.ia[i];
  for (int32_t k = 0; k < m.nel; ++k) rows[static_cast<size_t>(k)] = m.ja[k];
  std::vector<double> inv(static_cast<size_t>(m.nel), 0.0);
  id.icntl[29] = 1;  // entries of the inverse
  id.nz_rhs = m.nel;
  id.nrhs = m.n;
  id.lrhs = m.n;
  id.irhs_ptr = ptr.data();
  id.irhs_sparse = rows.data();
  id.rhs_sparse = inv.data();
  const auto t0 = std::chrono::steady_clock::now();
  id.job = 3;
  dmumps_c(&id);
  const double ti = orvex::bench::seconds_since(t0);
  const double ta = run.analysis_s, tf = run.factor_s;
  write_list(kStdoutUnit, "mumps " + name + ": threads", threads, " n=", m.n, " nnz(L)=", run.factor_entries(),
             " analysis s=", ta, " factorize s=", tf, " inverse s=", ti, " chain s=", ta + tf + ti, " info",
             id.infog[0], " peak MB", peak_mb());
  return inv;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  orvex::bench::restart_with_passive_waits(argc, argv);
  if (argc < 3) {
    write_list(kStdoutUnit, "usage: bench_selected_inverse orvex|mumps|check MATRIX [THREADS]");
    return 1;
  }
  const std::string solver = argv[1], spec = argv[2];
  const int threads = argc > 3 ? std::stoi(argv[3]) : 1;
  orvex::bench::set_all_threads(threads);
  const ija m = orvex::bench::matrix_by_name(spec);
  write_list(kStdoutUnit, "OpenBLAS core: " + std::string(openblas_get_corename()), " matrix " + spec, " stored",
             m.nel);
  write_list(kStdoutUnit, "classic package invert (wave 1): 25 s CPU on its 1M A-inverse, 633 s on 50^3");
  if (solver == "orvex") {
    run_orvex(spec, m, threads);
#ifdef ORVEX_HAVE_MUMPS
  } else if (solver == "mumps") {
    run_mumps(spec, m, threads);
  } else if (solver == "check") {
    const std::vector<double> ours = run_orvex(spec, m, threads);
    const std::vector<double> peer = run_mumps(spec, m, threads);
    double big = 0.0, err = 0.0;
    for (size_t k = 0; k < ours.size(); ++k) {
      big = std::max(big, std::fabs(peer[k]));
      err = std::max(err, std::fabs(ours[k] - peer[k]));
    }
    write_list(kStdoutUnit, "largest difference relative to the largest entry", big > 0.0 ? err / big : err);
#endif
  } else {
    write_list(kStdoutUnit, "solver " + solver + " not available");
  }
  orvex::runtime::flush_unit(6);
  return 0;
}
