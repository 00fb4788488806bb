// Timed driver: the forwarded-update factorizations (variants 1 and 2) and the
// switch-message entry against the default Kachman factorization, side by
// side in one process on one structure (ordering method 1, post-ordered),
// with each one's work storage; CHOLMOD's cholmod_factorize on the same
// permutation printed beside when present.
//
// Usage: bench_solver_variants MATRIX [THREADS] [REPEATS]
//   MATRIX  lap3d:M | grid2d:M | ped:N (random pedigree A-inverse) | mme:N:K
// e.g. for t in 1 2 8; do bench_solver_variants ped:200000 $t 3; done
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_cholmod.h"
#include "bench_matrices.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/snll_factor.h"
#include "supernodal/snll_variants.h"
#include "supernodal/sx2_access.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace {

using orvex::bench::ija;
using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_list;
namespace sn = orvex::supernodal;

}  // namespace

// Builds the structure and loaded values once, sizes the work storage from them, then times the
// four entries by turns on fresh copies of those values.
int main(int argc, char** argv) {
  orvex::bench::restart_with_passive_waits(argc, argv);
  if (argc < 2) {
    write_list(kStdoutUnit, "usage: bench_solver_variants MATRIX [THREADS] [REPEATS]");
    return 1;
  }
  const std::string spec = argv[1];
  const int threads = argc > 2 ? std::stoi(argv[2]) : 1;
  const int repeats = argc > 3 ? std::stoi(argv[3]) : 1;
  orvex::bench::set_all_threads(threads);
  const ija m = orvex::bench::matrix_by_name(spec);
  // The calls below share the solver's module state and depend on their order: the ordering leaves
  // perm, the symbolic step follows it, and the load then supplies the ELNZ values copied below.
  sn::reset_vurl_module_state();
  sn::vurl_first_call_reset();
  int32_t status = -1;
  sn::vurl_order(m.n, m.ia.data(), m.ja.data(), 1, status);
  sn::vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status);
  sn::load_matrix_to_sx2(m.n, m.ia.data(), m.ja.data(), m.a.data(), status);
  const sn::VurlModuleState& st = sn::vurl_module_state();
  // Kept as a pristine copy, because each factorization is handed a writable ELNZ and every run
  // must start from the same numbers.
  const std::vector<double> loaded(st.ELNZ.begin(), st.ELNZ.end());
  const std::vector<int32_t> perm = st.perm;
  const sn::Sx2Factor s = sn::state_factor(sn::vurl_module_state());
  const double abs_tol = st.RPARM.kachman_absolute_tolerance(), rel_tol = st.RPARM.kachman_relative_tolerance();
  // Capacities are computed once, before any timing, and reused by every repeat. Variant 1 is
  // sized with a threshold of 0, variant 2 with tau, the same value later passed to its
  // factorization. A nonzero return ends the program before anything is timed.
  sn::VariantCapacities cap1, cap2;
  const int32_t tau = static_cast<int32_t>(s.b);
  if (sn::variant_capacities_needed(s, st.snode_etree, 0, false, cap1) != 0 ||
      sn::variant_capacities_needed(s, st.snode_etree, tau, true, cap2) != 0) {
    write_list(kStdoutUnit, "structure not post-ordered");
    return 1;
  }
  // Counts storage in words of one value each, with two index entries to a word. With work 100,
  // value_store 50, widest 10, index_store 20, ridx_length 5 and stack_depth 3, the result is 100
  // + 50 + 10 + 15 + 20 = 195, or 295 when the work area is counted twice.
  auto words = [](const sn::VariantCapacities& c, bool two_halves) {
    return (two_halves ? 2 : 1) * c.work + c.value_store + c.widest + (c.index_store + 2 * c.ridx_length) / 2 +
           5 * (c.stack_depth + 1);
  };
  const sn::SnllMemory mem = sn::simulate_snll_memory(s);
  write_list(kStdoutUnit, "matrix " + spec, " n=", m.n, " ns=", s.ns, " nnz(L)=", st.IPARM.effective_entries(),
             " threads", threads, " OpenBLAS " + std::string(openblas_get_corename()));
  write_list(kStdoutUnit, "work words: default maxMEM", mem.maxMEM, " variant 1", words(cap1, true), " variant 2",
             words(cap2, false));
  const char* names[] = {"default ", "variant1", "variant2", "switch  "};
  // The huge start value makes the first run of each entry replace it.
  std::vector<double> best(4, 1e300);
  std::vector<double> ELNZ;
  std::vector<int32_t> iszero;
  // Repeats are the outer loop, so the four entries alternate and a slow drift of the machine's
  // speed falls on all of them.
  for (int r = 0; r < repeats; ++r) {
    for (int e = 0; e < 4; ++e) {
      // Restoring the values and clearing the flags happens before the clock starts, so neither is
      // part of the time.
      ELNZ = loaded;
      iszero.assign(static_cast<size_t>(m.n), 0);
      sn::SnllOptions opt;
      opt.threads = threads;
      // vs stays 0 for the default and switch entries, which do not take it; for them only the
      // rank test below can trigger the message.
      int32_t rank = 0, vs = 0;
      const auto t0 = std::chrono::steady_clock::now();
      if (e == 0) sn::snll_factor_kachman(s, ELNZ.data(), iszero.data(), opt, abs_tol, rel_tol, 64, rank);
      if (e == 1)
        sn::snll_factor_variant1(s, st.snode_etree, ELNZ.data(), iszero.data(), true, abs_tol, rel_tol, 64, cap1,
                                 rank, vs);
      if (e == 2)
        sn::snll_factor_variant2(s, st.snode_etree, ELNZ.data(), iszero.data(), true, abs_tol, rel_tol, 64, tau,
                                 cap2, rank, vs);
      if (e == 3) sn::snll_ldl_convert(s, ELNZ.data(), iszero.data(), opt, abs_tol, rel_tol, 64, rank);
      best[e] = std::min(best[e], orvex::bench::seconds_since(t0));
      if (vs != 0 || rank != m.n) write_list(kStdoutUnit, names[e], " status", vs, " rank", rank);
    }
  }
  // A ratio below 1 is faster than the default: 1.5 s against 2.0 s prints 0.75.
  for (int e = 0; e < 4; ++e)
    write_list(kStdoutUnit, std::string(names[e]) + " s=", best[e], " ratio to default", best[e] / best[0]);
#ifdef ORVEX_HAVE_CHOLMOD
  // The common object must be started before any other CHOLMOD call and finished after the factor
  // and matrix are freed.
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  std::vector<int> p = orvex::bench::cholmod_given_order(perm, CHOLMOD_AUTO, &c);
  cholmod_factor* L = cholmod_analyze_p(A, p.data(), nullptr, 0, &c);
  // The analysis is already done here, so the clock covers the numeric factorization, a single
  // call rather than a best of repeats.
  const auto t0 = std::chrono::steady_clock::now();
  cholmod_factorize(A, L, &c);
  write_list(kStdoutUnit, "cholmod  s=", orvex::bench::seconds_since(t0), " ratio to default",
             orvex::bench::seconds_since(t0) / best[0]);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
#endif
  orvex::runtime::flush_unit(6);
  return 0;
}
