// Timed driver: the supernodal numeric factorization (ordering method 1 or
// BENCH_METHOD, the symbolic step, then the numeric step timed) against CHOLMOD's
// cholmod_factorize on the same permutation and the same OpenBLAS, one
// solver per process so that the peak memory belongs to one of them.
//
// Usage: bench_supernodal_numeric SOLVER MATRIX [THREADS [ftz]]
//   SOLVER  orvex | cholmod | mumps (its analysis under its own default
//           ordering, then its factorization timed) | mumps-given (the same
//           under our order) | fill (nnz(L) of our
//           methods 1 and 0 and of CHOLMOD under its own AMD and its default
//           choice) | top (the shape of the factor's top and of its updates
//           from below) | dense (MATRIX is an order N: a dense root of N
//           columns, alone and under one narrow supernode so that it runs as
//           the dense top, against DPOTRF of the same matrix, in GFLOP/s)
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
// BENCH_METHOD=M compares the solvers on our ordering method M instead of 1
// (0: the graph partition, the nested dissection that suits meshes); the
// order cache keeps method 1 only. BENCH_MUMPS_ORDER=C gives MUMPS's own
// analysis its ordering code C (ICNTL(7); a code its build lacks falls back
// to its default choice, which the output names).
// BENCH_HASH=on prints a checksum of our factor's values after the run, so
// that two builds can be compared bit for bit.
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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_cholmod.h"
#ifdef ORVEX_HAVE_MUMPS
#include "bench_mumps.h"
#endif
#include "bench_matrices.h"
#include "bench_order_cache.h"
#include "bench_util.h"
#include "runtime/blas_lapack.h"
#include "runtime/fpmode.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/snll_factor.h"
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

// The ordering method the solvers are compared on: 1 (minimum degree, the
// solver's default) unless BENCH_METHOD names another (0: graph partition).
int32_t compared_method() {
  const char* s = std::getenv("BENCH_METHOD");
  return s != nullptr && *s != '\0' ? static_cast<int32_t>(std::atoi(s)) : 1;
}

// Ordering (method) and symbolic step on the state; returns the order.
std::vector<int32_t> analyse(const ija& m, int32_t method) {
  orvex::bench::order_with_cache(g_spec, m, method);
  orvex::bench::symbolic_or_stop(m);
  return sn::vurl_module_state().perm;
}

void run_orvex(const std::string& name, const ija& m, int threads) {
  auto t0 = std::chrono::steady_clock::now();
  analyse(m, compared_method());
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
  const char* hash = std::getenv("BENCH_HASH");
  if (hash != nullptr && std::string(hash) == "on") {
    // FNV-1a over the bytes of the factor's values: two builds give the same
    // bits exactly when they print the same word.
    const uint64_t h = orvex::bench::fnv1a(orvex::bench::kFnvStart, s.ELNZ.data(), s.ELNZ.size() * sizeof(double));
    write_list(kStdoutUnit, "  factor checksum", std::to_string(h));
  }
  write_list(kStdoutUnit, "orvex   " + name + ": threads", threads, " n=", m.n,
             " nnz(L)=", s.IPARM.effective_entries(), " order+symbolic s=", ta, " numeric s=", tf, " cpu s=", cf,
             " status", status, " rank", rank, " peak MB", peak_mb(), " page faults", faults);
}

// The shape of the top of the factor: the widest supernodes at the end, the
// dense top's choice, and the updates the last supernode takes from below
// (count, multiplications by size class) against the whole factorization's.
void run_top(const std::string& name, const ija& m) {
  analyse(m, compared_method());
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
  const std::vector<int32_t> perm = analyse(m, compared_method());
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

#ifdef ORVEX_HAVE_MUMPS
// With `given`, MUMPS takes our order (compared_method) instead of its own choice.
void run_mumps(const std::string& name, const ija& m, int threads, bool given) {
  std::vector<int32_t> order;
  if (given) {
    order = analyse(m, compared_method());
    sn::reset_vurl_module_state();
  }
  const double c0 = cpu_seconds();
  orvex::bench::MumpsRun run(m, given ? &order : nullptr);
  write_list(kStdoutUnit, "mumps   " + name + ": threads", threads, given ? " our order" : " its order (code",
             given ? compared_method() : run.id.infog[6], given ? "" : ")", " n=", m.n,
             " nnz(L)=", run.factor_entries(), " analysis s=", run.analysis_s, " factorize s=", run.factor_s,
             " cpu s (both)=", cpu_seconds() - c0, " flops", run.id.rinfog[2], " info", run.id.infog[0], " peak MB",
             peak_mb());
}
#endif

// A dense root of N columns: the Kachman kernel on the root alone (a
// panel-packed supernode) and on the root under one narrow supernode whose
// rows reach all of it (the dense top), against DPOTRF of the same matrix.
void run_dense(int64_t N, int threads) {
  const int64_t b = 256;
  std::vector<double> A(static_cast<size_t>(N * N));
  uint64_t x = 88172645463325252ULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) * 0x1.0p-53 * 2.0 - 1.0;
  };
  for (int64_t j = 0; j < N; ++j) {
    A[static_cast<size_t>(j * N + j)] = static_cast<double>(N);
    for (int64_t i = j + 1; i < N; ++i)
      A[static_cast<size_t>(j * N + i)] = A[static_cast<size_t>(i * N + j)] = next();
  }
  const double flops = static_cast<double>(N) * static_cast<double>(N) * static_cast<double>(N) / 3.0;
  std::vector<double> L(A);
  auto t0 = std::chrono::steady_clock::now();
  const BlasInt nn = static_cast<BlasInt>(N);
  BlasInt info = 0;
  dpotrf_("L", &nn, L.data(), &nn, &info, 1);
  const double tp = orvex::bench::seconds_since(t0);
  write_list(kStdoutUnit, "dense N=", static_cast<double>(N), " threads", threads, " DPOTRF s=", tp, " GFLOP/s",
             flops / tp * 1e-9, " info", info);
  // Each layout over the same values; the root's diagonal against DPOTRF's.
  for (int lead : {0, 1}) {
    const int32_t n = static_cast<int32_t>(N + lead), ns = 1 + lead;
    const int64_t K = (N + b - 1) / b;
    std::vector<int32_t> snode{1}, s2s(static_cast<size_t>(n)), bsub, iszero(static_cast<size_t>(n), 0);
    std::vector<int64_t> xbsub{1}, extlnz{1};
    if (lead == 1) {
      snode.push_back(2);
      for (int32_t r = 2; r <= n; ++r) bsub.push_back(r);
      xbsub.push_back(1 + N);
      extlnz.push_back(1 + 1 + N);
    }
    snode.push_back(n + 1);
    xbsub.push_back(xbsub.back());
    extlnz.push_back(extlnz.back() + b * b * K * (K + 1) / 2);
    for (int32_t c = 1; c <= n; ++c) s2s[static_cast<size_t>(c - 1)] = c <= lead ? 1 : ns;
    std::vector<double> E(static_cast<size_t>(extlnz.back() - 1), 0.0);
    double* root = E.data() + (extlnz[static_cast<size_t>(lead)] - 1);
    if (lead == 1) {
      E[0] = 1.0;  // the narrow supernode: 1 on its diagonal, 1e-3 below it
      for (int64_t i = 0; i < N; ++i) E[static_cast<size_t>(1 + i)] = 1e-3;
    }
    for (int64_t j = 0; j < N; ++j)
      for (int64_t i = j; i < N; ++i)
        root[sn::panel_offset(i, j, K, b)] = A[static_cast<size_t>(j * N + i)] + (lead == 1 ? 1e-6 : 0.0);
    sn::Sx2Factor f;
    f.n = n;
    f.ns = ns;
    f.b = b;
    f.EXTLNZ = extlnz.data();
    f.XBSUB = xbsub.data();
    f.BSUB = bsub.data();
    f.snode = snode.data();
    f.sol2snode = s2s.data();
    sn::SnllOptions opt;
    opt.ldl = false;
    opt.threads = threads;
    int32_t rank = 0;
    t0 = std::chrono::steady_clock::now();
    sn::snll_factor_kachman(f, E.data(), iszero.data(), opt, 1e-10, 1e-10, 256, rank);
    const double t = orvex::bench::seconds_since(t0);
    double diff = 0.0;
    for (int64_t j = 0; j < N; ++j)
      diff = std::max(diff, std::abs(root[sn::panel_offset(j, j, K, b)] / L[static_cast<size_t>(j * N + j)] - 1.0));
    write_list(kStdoutUnit, lead == 1 ? "  dense top s=" : "  root alone s=", t, " GFLOP/s", flops / t * 1e-9,
               " of DPOTRF's", tp / t, " rank", rank, " largest relative diagonal difference", diff);
  }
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
    write_list(
        kStdoutUnit,
        "usage: bench_supernodal_numeric orvex|cholmod|mumps|mumps-given|fill|top|dense MATRIX [THREADS [ftz]]");
    return 1;
  }
  if (argc > 4) orvex::runtime::set_ftz_daz();
  const std::string solver = argv[1], spec = argv[2];
  g_spec = spec;
  const int threads = static_cast<int>(threads_arg);
  orvex::bench::set_all_threads(threads);
  if (solver == "dense") {
    run_dense(std::stoll(spec), threads);
    orvex::runtime::flush_unit(6);
    return 0;
  }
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
#ifdef ORVEX_HAVE_MUMPS
  } else if (solver == "mumps" || solver == "mumps-given") {
    run_mumps(spec, m, threads, solver == "mumps-given");
#endif
  } else {
    write_list(kStdoutUnit, "solver " + solver + " not available");
  }
  orvex::runtime::flush_unit(6);
  return 0;
}
