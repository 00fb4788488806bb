// Timed driver: the supernodal numeric factorization (ordering method 1,
// the symbolic step, then the numeric step timed) against CHOLMOD's
// cholmod_factorize on the same permutation and the same OpenBLAS, one
// solver per process so that the peak memory belongs to one of them.
//
// Usage: bench_supernodal_numeric SOLVER MATRIX [THREADS [ftz]]
//   SOLVER  orvex | cholmod | fill (nnz(L) of our methods 1 and 0 and of
//           CHOLMOD under its own AMD and its default choice) | top (the
//           shape of the factor's top and of its updates from below)
//   MATRIX  lap3d:M | grid2d:M | ped:N (random pedigree A-inverse) |
//           pedfile:FILE (renumbered "animal sire dam" lines, as
//           tools/orvex_simulate writes pedigree_renum.txt) |
//           mme:N:K or mmefile:FILE:K (that A-inverse plus a dense SPD block
//           over its last K animals)
//   ftz     the whole run (both solvers) with flush-to-zero and
//           denormals-are-zero on from the start, as the program runs; without
//           it only our factorization computes in those modes (it always does),
//           CHOLMOD as a caller of it runs by default
// BENCH_ORDER_CACHE=DIR keeps each matrix's method-1 permutation in DIR (one
// file per matrix name, checked against the order n and a checksum of the
// matrix) and runs the caller's-order method with it on later runs, so that
// repeated comparisons skip the ordering; both solvers use it.
// BENCH_DENSE_TOP=off runs our load and factorization kernel with the dense
// top of the tree off (every supernode on its own), for smaller stand-ins of
// factors whose top is too wide for the dense block.
// Run both solvers side by side: e.g.
//   for t in 1 2 8; do for s in orvex cholmod; do bench_supernodal_numeric $s ped:1000000 $t; done; done
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_cholmod.h"
#include "bench_matrices.h"
#include "bench_order_cache.h"
#include "runtime/blas_lapack.h"
#include "runtime/fpmode.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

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

// Minor page faults of the process so far (first touches of fresh memory).
double page_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt);
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The matrix name (the order cache's key).
std::string g_spec;

// Ordering (method) and symbolic step on the state; returns the order.
std::vector<int32_t> analyse(const ija& m, int32_t method) {
  orvex::bench::order_with_cache(g_spec, m, method);
  orvex::bench::symbolic_or_stop(m);
  return sn::vurl_module_state().perm;
}

void run_orvex(const std::string& name, const ija& m, int threads) {
  auto t0 = std::chrono::steady_clock::now();
  analyse(m, 1);
  const double ta = orvex::bench::seconds_since(t0);
  int32_t rank = 0, status = -1;
  t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds(), f0 = page_faults();
  const char* top = std::getenv("BENCH_DENSE_TOP");
  if (top != nullptr && std::string(top) == "off") {
    // The load and the kernel the step runs, with the dense top off.
    auto& st = sn::vurl_module_state();
    status = sn::vurl_load_values(m.n, m.ia.data(), m.ja.data(), m.a.data(), int64_t{1} << 22, threads);
    sn::SnllOptions opt;
    opt.ldl = st.IPARM.factor_type() == sn::type_LDL;
    opt.threads = threads;
    opt.dense_top = false;
    if (status == 0 && st.IPARM.use_kachman() > 0)
      sn::snll_factor_kachman(sn::state_factor(sn::vurl_module_state()), st.ELNZ.data(), st.iszero.data(), opt,
                              st.RPARM.kachman_absolute_tolerance(), st.RPARM.kachman_relative_tolerance(),
                              static_cast<int32_t>(st.IPARM.numeric_block_size()), rank);
    else if (status == 0)
      sn::snll_factor(sn::state_factor(sn::vurl_module_state()), st.ELNZ.data(), opt, rank, status);
  } else {
    sn::vurl_numeric(m.n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
  }
  const double tf = orvex::bench::seconds_since(t0), cf = cpu_seconds() - c0, faults = page_faults() - f0;
  const auto& s = sn::vurl_module_state();
  write_list(kStdoutUnit, "orvex   " + name + ": threads", threads, " n=", m.n,
             " nnz(L)=", s.IPARM.effective_entries(), " order+symbolic s=", ta, " numeric s=", tf, " cpu s=", cf,
             " status", status, " rank", rank, " peak MB", peak_mb(), " page faults", faults);
}

// The shape of the top of the factor: the widest supernodes at the end, the
// dense top's choice, and the updates the last supernode takes from below
// (count, multiplications by size class) against the whole factorization's.
void run_top(const std::string& name, const ija& m) {
  analyse(m, 1);
  const auto& st = sn::vurl_module_state();
  const sn::Sx2Factor l = sn::state_factor(st);
  const auto* SN = l.snode;
  const auto* XB = l.XBSUB;
  const auto* BS = l.BSUB;
  const int32_t ns = l.ns;
  double whole = 0.0;
  for (int32_t t = 1; t <= ns; ++t) {
    const double w = SN[t] - SN[t - 1], r = static_cast<double>(XB[t] - XB[t - 1]);
    whole += w * w * w / 3.0 + w * r * (w + r);
  }
  write_list(kStdoutUnit, "top " + name + ": n=", m.n, " ns=", ns, " panel", l.b,
             " nnz(L)=", st.IPARM.effective_entries(), " multiplications", whole, " dense top from",
             sn::dense_top_first(l));
  for (int32_t t = std::max(1, ns - 5); t <= ns; ++t)
    write_list(kStdoutUnit, "  supernode", t, " columns", SN[t - 1], " width", SN[t] - SN[t - 1], " rows below",
               static_cast<double>(XB[t] - XB[t - 1]));
  const int32_t f = SN[ns - 1];
  double count[4] = {0, 0, 0, 0}, work[4] = {0, 0, 0, 0}, rows_sum = 0.0, width_sum = 0.0;
  for (int32_t X = 1; X < ns; ++X) {
    const int32_t* r0 = BS + (XB[X - 1] - 1);
    const int32_t* r1 = BS + (XB[X] - 1);
    const double nx = static_cast<double>(r1 - std::lower_bound(r0, r1, f)), wx = SN[X] - SN[X - 1];
    if (nx == 0) continue;
    const double mult = nx * nx * wx / 2.0;
    const int k = mult <= 512 ? 0 : mult <= 4096 ? 1 : mult <= 1e6 ? 2 : 3;
    count[k] += 1;
    work[k] += mult;
    rows_sum += nx;
    width_sum += wx;
  }
  // Supernodes below the last one with many rows: how many, their columns,
  // and the multiplications of the updates they take (rows of the update
  // times its rows in the target times its width).
  {
    const auto* s2s = l.sol2snode;
    std::vector<double> into(static_cast<size_t>(ns) + 1, 0.0), nupd(static_cast<size_t>(ns) + 1, 0.0);
    for (int32_t X = 1; X < ns; ++X) {
      const int64_t p0 = XB[X - 1] - 1, p1 = XB[X] - 1;
      const double wx = SN[X] - SN[X - 1];
      for (int64_t j = p0; j < p1;) {
        const int32_t t = s2s[static_cast<size_t>(BS[j] - 1)];
        int64_t e = j + 1;
        while (e < p1 && s2s[static_cast<size_t>(BS[e] - 1)] == t) ++e;
        into[t] += static_cast<double>(p1 - j) * static_cast<double>(e - j) * wx;
        nupd[t] += 1;
        j = e;
      }
    }
    for (int64_t least : {1000, 5000}) {
      double cnt = 0, cols = 0, work = 0, ups = 0;
      int32_t first = 0;
      for (int32_t t = 1; t < ns; ++t)
        if (XB[t] - XB[t - 1] >= least) {
          if (first == 0) first = t;
          cnt += 1;
          cols += SN[t] - SN[t - 1];
          work += into[t];
          ups += nupd[t];
        }
      write_list(kStdoutUnit, "  supernodes with at least", least, " rows below:", cnt, " columns", cols, " first",
                 first, " updates into them", ups, " multiplications", work);
    }
  }
  const double all = count[0] + count[1] + count[2] + count[3];
  write_list(kStdoutUnit, "  updates into the last supernode", all, " mean rows", all > 0 ? rows_sum / all : 0.0,
             " mean width", all > 0 ? width_sum / all : 0.0);
  write_list(kStdoutUnit, "  by multiplications <=512, <=4096, <=1e6, more: count", count[0], count[1], count[2],
             count[3], " multiplications", work[0], work[1], work[2], work[3]);
}

#ifdef ORVEX_HAVE_CHOLMOD
void run_cholmod(const std::string& name, const ija& m, int threads) {
  const std::vector<int32_t> perm = analyse(m, 1);
  sn::reset_vurl_module_state();
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  std::vector<int> p = orvex::bench::cholmod_given_order(perm, CHOLMOD_AUTO, &c);
  cholmod_factor* L = cholmod_analyze_p(A, p.data(), nullptr, 0, &c);
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds(), f0 = page_faults();
  cholmod_factorize(A, L, &c);
  const double tf = orvex::bench::seconds_since(t0), cf = cpu_seconds() - c0, faults = page_faults() - f0;
  write_list(kStdoutUnit, "cholmod " + name + ": threads", threads, " n=", m.n, " lnz=", static_cast<double>(c.lnz),
             " factorize s=", tf, " cpu s=", cf, " status", c.status, " supernodal", L->is_super, " peak MB",
             peak_mb(), " page faults", faults);
  if (L->is_super) {
    const auto* super = static_cast<const int*>(L->super);
    int widest = 0;
    for (size_t k = 0; k < L->nsuper; ++k) widest = std::max(widest, super[k + 1] - super[k]);
    write_list(kStdoutUnit, "  supernodes", static_cast<double>(L->nsuper), " widest", widest, " xsize",
               static_cast<double>(L->xsize));
  }
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
}

double cholmod_fill(const ija& m, bool own_amd, int* chosen) {
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  if (own_amd) {
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_AMD;
  }
  cholmod_factor* L = cholmod_analyze(A, &c);
  const double lnz = c.lnz;
  *chosen = L->ordering;
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return lnz;
}
#endif

void run_fill(const std::string& name, const ija& m) {
  analyse(m, 1);
  const int64_t ours1 = sn::vurl_module_state().IPARM.effective_entries();
  analyse(m, 0);
  const int64_t ours0 = sn::vurl_module_state().IPARM.effective_entries();
  write_list(kStdoutUnit, "fill " + name + ": nnz(L) method 1", ours1, " method 0", ours0);
#ifdef ORVEX_HAVE_CHOLMOD
  int chosen = -1;
  const double amd = cholmod_fill(m, true, &chosen);
  const double dflt = cholmod_fill(m, false, &chosen);
  write_list(kStdoutUnit, "  cholmod lnz AMD", amd, " default", dflt, " (ordering code", chosen,
             ") method 1 / cholmod AMD", static_cast<double>(ours1) / amd);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  orvex::bench::restart_with_passive_waits(argc, argv);
  // THREADS a whole number of at least 1, ftz the only fourth word
  char* end = nullptr;
  const long threads_arg = argc > 3 ? std::strtol(argv[3], &end, 10) : 1;
  if (argc < 3 || argc > 5 ||
      (argc > 3 && (end == argv[3] || *end != '\0' || threads_arg < 1 || threads_arg > 4096)) ||
      (argc > 4 && std::string(argv[4]) != "ftz")) {
    write_list(kStdoutUnit, "usage: bench_supernodal_numeric orvex|cholmod|fill|top MATRIX [THREADS [ftz]]");
    return 1;
  }
  if (argc > 4) orvex::runtime::set_ftz_daz();
  const std::string solver = argv[1], spec = argv[2];
  g_spec = spec;
  const int threads = static_cast<int>(threads_arg);
  orvex::bench::set_all_threads(threads);
  const ija m = orvex::bench::matrix_by_name(spec);
  write_list(kStdoutUnit, "OpenBLAS core: " + std::string(openblas_get_corename()),
             orvex::runtime::ftz_daz_enabled() ? " ftz/daz from the start" : " default modes", " matrix " + spec,
             " stored", m.nel);
  if (solver == "orvex") {
    run_orvex(spec, m, threads);
  } else if (solver == "top") {
    run_top(spec, m);
  } else if (solver == "fill") {
    run_fill(spec, m);
#ifdef ORVEX_HAVE_CHOLMOD
  } else if (solver == "cholmod") {
    run_cholmod(spec, m, threads);
#endif
  } else {
    write_list(kStdoutUnit, "solver " + solver + " not available");
  }
  orvex::runtime::flush_unit(6);
  return 0;
}
