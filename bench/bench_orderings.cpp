// Fill-reducing orderings of the supernodal solver on model matrices: time of
// approximate minimum degree (both widths) against SuiteSparse's amd_order,
// then of methods 0 to 5 through the ordering step (graph, method and check;
// no post-order), and nnz(L) of each order from CHOLMOD's analysis with the
// order given.
// Peers are used only when present. Arguments: the 3-D grid side (default 50)
// and the 2-D grid side (default 1000).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_patterns.h"
#include "runtime/units.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_graph.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_state.h"

#ifdef ORVEX_HAVE_AMD
#include <amd.h>
#endif
#ifdef ORVEX_HAVE_CHOLMOD
#include "bench_cholmod.h"
#endif

namespace {

using orvex::runtime::write_list;

using Upper = orvex::bench::UpperPattern;
using orvex::bench::laplacian;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// nnz(L) with the diagonal for the order perm (1-based), or -1 without CHOLMOD.
double factor_nonzeros(const Upper& m, const std::vector<int32_t>& perm) {
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_pattern_from_upper_rows(m.n, m.ia.data(), m.ja.data(), &c);
  std::vector<int> p0 = orvex::bench::cholmod_given_order(perm, CHOLMOD_SIMPLICIAL, &c);
  cholmod_factor* L = cholmod_analyze_p(A, p0.data(), nullptr, 0, &c);
  const double lnz = c.lnz;
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return lnz;
#else
  (void)m;
  (void)perm;
  return -1.0;
#endif
}

void run(const std::string& name, const Upper& m) {
  using namespace orvex::supernodal;
  const int64_t glen = get_size_for_graph_robust(m.n, m.ia.data(), m.ja.data());
  std::vector<int32_t> xadj(static_cast<size_t>(m.n) + 1), adj(static_cast<size_t>(glen));
  build_graph_p4(m.n, m.ia.data(), m.ja.data(), xadj.data(), adj.data(), glen);
  std::vector<int32_t> perm(m.n), iperm(m.n);
  std::vector<int32_t> x4 = xadj;
  auto t0 = std::chrono::steady_clock::now();
  order_amd4(m.n, x4.data(), adj.data(), perm.data(), iperm.data());
  const double t_amd4 = seconds_since(t0);
  std::vector<int64_t> x8(xadj.begin(), xadj.end());
  std::vector<int32_t> perm8(m.n), iperm8(m.n);
  t0 = std::chrono::steady_clock::now();
  order_amd8(m.n, x8.data(), adj.data(), perm8.data(), iperm8.data());
  const double t_amd8 = seconds_since(t0);
  const double lnz = factor_nonzeros(m, perm);
  write_list(6, name + ": n=", m.n, " method 1 s=", t_amd4, " 8-byte s=", t_amd8, " nnz(L)=", lnz,
             " same order in both widths=", perm == perm8 ? 1 : 0);
#ifdef ORVEX_HAVE_AMD
  std::vector<int32_t> ap(static_cast<size_t>(m.n) + 1), ai(static_cast<size_t>(glen));
  for (int32_t i = 0; i <= m.n; ++i) ap[i] = xadj[i] - 1;
  for (int64_t k = 0; k < glen; ++k) ai[k] = adj[k] - 1;
  for (int32_t i = 0; i < m.n; ++i) std::sort(ai.begin() + ap[i], ai.begin() + ap[i + 1]);
  std::vector<int32_t> p(m.n);
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  t0 = std::chrono::steady_clock::now();
  amd_order(m.n, ap.data(), ai.data(), p.data(), control, info);
  const double t_ref = seconds_since(t0);
  for (auto& v : p) ++v;
  const double lnz_ref = factor_nonzeros(m, p);
  write_list(6, "  amd_order s=", t_ref, " nnz(L)=", lnz_ref, " time ratio=", t_amd4 / std::max(t_ref, 1e-9),
             " (goal <= 1.5) fill ratio=", lnz / std::max(lnz_ref, 1.0), " (goal <= 1.05)");
#else
  write_list(6, "  amd_order not available: reference skipped");
#endif
  for (int32_t method = 0; method <= 5; ++method) {
    reset_vurl_module_state();
    vurl_first_call_reset();
    vurl_module_state().IPARM(23) = 0;
    int32_t status = -1;
    std::vector<int32_t> p(m.n);
    t0 = std::chrono::steady_clock::now();
    vurl_order(m.n, m.ia.data(), m.ja.data(), method, status, p.data());
    const double tm = seconds_since(t0);
    write_list(6, "  method", method, " status", status, " s=", tm, " nnz(L)=", factor_nonzeros(m, p));
    orvex::runtime::flush_unit(6);
  }
  reset_vurl_module_state();
  orvex::runtime::flush_unit(6);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t side3 = argc > 1 ? std::atoi(argv[1]) : 50;
  const int32_t side2 = argc > 2 ? std::atoi(argv[2]) : 1000;
  run("3-D 7-point Laplacian " + std::to_string(side3) + "^3", laplacian(side3, side3, side3));
  run("2-D grid " + std::to_string(side2) + "^2", laplacian(side2, side2, 1));
  return 0;
}
