// Fill-reducing orderings of the supernodal solver on model matrices: time of
// approximate minimum degree (both widths) against SuiteSparse's amd_order,
// then of methods 0 to 5 through the ordering step (graph, method and check;
// no post-order), and nnz(L) of each order from CHOLMOD's analysis with the
// order given.
// Peers are used only when present.
// Usage: bench_orderings [3-D side (50)] [2-D side (1000)] [--pedigree=FILE]
//        [--dense=K (20000)] [--dense-only] [--methods=0,1,2,3,4,5] [--one-width]
// A side of 0 skips that grid. FILE holds renumbered "animal sire dam" lines
// (0 unknown), as tools/orvex_simulate writes pedigree_renum.txt: the
// benchmark orders the pattern of its A-inverse, then the same pattern with
// a dense block over its last K animals (the youngest, as genotyped ones).
// The multiple minimum degree (method 4) can take hours on the 1,000,000-
// animal pedigree: --methods=0,1,2,3,5 leaves it out. --one-width skips the
// second timing of method 1 with 8-byte integers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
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

// Pattern of the A-inverse of a renumbered pedigree file: each animal links
// itself, its sire and its dam.
Upper pedigree_pattern(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<int32_t>> rows;
  auto link = [&rows](int32_t i, int32_t j) {
    if (i > j) std::swap(i, j);
    if (static_cast<size_t>(i) > rows.size()) rows.resize(static_cast<size_t>(i));
    rows[static_cast<size_t>(i) - 1].push_back(j);
  };
  int32_t n = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int32_t a = 0, s = 0, d = 0;
    if (!(ls >> a >> s >> d) || a < 1 || s < 0 || d < 0) continue;
    if (d == s) d = 0;
    n = std::max({n, a, s, d});
    link(a, a);
    if (s > 0) link(a, s);
    if (d > 0) link(a, d);
    if (s > 0 && d > 0) link(s, d);
  }
  rows.resize(static_cast<size_t>(n));
  Upper m;
  m.n = n;
  m.ia.push_back(1);
  for (int32_t i = 1; i <= n; ++i) {
    auto& r = rows[static_cast<size_t>(i) - 1];
    r.push_back(i);
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    m.ja.insert(m.ja.end(), r.begin(), r.end());
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
    std::vector<int32_t>().swap(r);
  }
  return m;
}

// The same pattern with every pair of the last k vertices linked: a row of
// the block holds all columns from its own to n.
Upper with_dense_block(const Upper& a, int32_t k) {
  Upper m;
  m.n = a.n;
  const int32_t first = std::max(1, a.n - k + 1);
  m.ja.assign(a.ja.begin(), a.ja.begin() + (a.ia[first - 1] - 1));
  m.ia.assign(a.ia.begin(), a.ia.begin() + first);
  const int64_t block = int64_t{a.n - first + 1} * (a.n - first + 2) / 2;
  m.ja.reserve(m.ja.size() + static_cast<size_t>(block));
  for (int32_t i = first; i <= a.n; ++i) {
    for (int32_t j = i; j <= a.n; ++j) m.ja.push_back(j);
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

using orvex::bench::seconds_since;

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

bool g_one_width = false;

void run(const std::string& name, const Upper& m, const std::vector<int32_t>& methods) {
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
  double t_amd8 = -1.0;
  if (!g_one_width) {
    t0 = std::chrono::steady_clock::now();
    order_amd8(m.n, x8.data(), adj.data(), perm8.data(), iperm8.data());
    t_amd8 = seconds_since(t0);
  } else {
    perm8 = perm;
  }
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
  for (const int32_t method : methods) {
    reset_vurl_module_state();
    vurl_first_call_reset();
    vurl_module_state().IPARM.post_order() = 0;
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
  std::vector<int32_t> sides = {50, 1000};
  std::vector<int32_t> methods = {0, 1, 2, 3, 4, 5};
  std::string pedigree;
  int32_t dense = 20000;
  bool dense_only = false;
  size_t positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--pedigree=", 0) == 0) {
      pedigree = a.substr(11);
    } else if (a == "--dense-only") {
      dense_only = true;
    } else if (a == "--one-width") {
      g_one_width = true;
    } else if (a.rfind("--dense=", 0) == 0) {
      dense = std::atoi(a.c_str() + 8);
    } else if (a.rfind("--methods=", 0) == 0) {
      methods.clear();
      std::istringstream ls(a.substr(10));
      std::string item;
      while (std::getline(ls, item, ',')) methods.push_back(std::atoi(item.c_str()));
    } else if (positional < sides.size()) {
      sides[positional++] = std::atoi(a.c_str());
    }
  }
  if (sides[0] > 0) {
    run("3-D 7-point Laplacian " + std::to_string(sides[0]) + "^3", laplacian(sides[0], sides[0], sides[0]),
        methods);
  }
  if (sides[1] > 0) {
    run("2-D grid " + std::to_string(sides[1]) + "^2", laplacian(sides[1], sides[1], 1), methods);
  }
  if (!pedigree.empty()) {
    const Upper a = pedigree_pattern(pedigree);
    if (!dense_only) run("A-inverse of " + pedigree, a, methods);
    if (dense > 0) {
      run("A-inverse with a dense block over its last " + std::to_string(dense) + " animals",
          with_dense_block(a, dense), methods);
    }
  }
  return 0;
}
