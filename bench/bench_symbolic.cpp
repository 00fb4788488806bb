// Symbolic factorization of the supernodal solver on model matrices ordered
// by approximate minimum degree (method 1, post-ordered), against CHOLMOD's
// analysis given the same permutation: nnz(L), time (best of the repeats),
// the factor storage beside CHOLMOD's supernodal size, the peak memory of
// each side (heap bytes counted through operator new and SuiteSparse's
// allocation functions) and the compressed
// against the full row structure (the step's own report lines).
// CHOLMOD is used only when present. Arguments: the 3-D grid side (default
// 50), the 2-D grid side (default 1000), the repeats (default 3).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "model_patterns.h"
#include "runtime/big_alloc.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

#ifdef ORVEX_HAVE_CHOLMOD
#include "bench_cholmod.h"
#endif

namespace {

using orvex::runtime::write_list;
using namespace orvex::supernodal;

using Upper = orvex::bench::UpperPattern;
using orvex::bench::laplacian;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Back to the ordered state without the symbolic arrays.
void back_to_ordered() {
  VurlModuleState& s = vurl_module_state();
  const auto drop = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
  drop(s.snode);
  drop(s.snode_etree);
  drop(s.EXTLNZ);
  drop(s.XBSUB);
  drop(s.BSUB);
  drop(s.sol2snode);
  drop(s.EXIDIAG);
  drop(s.iszero);
  drop(s.ELNZ);
  s.IPARM.status() = STAT_ORD;
}

double our_symbolic(const Upper& m, int32_t verbosity = 0) {
  back_to_ordered();
  int32_t status = -1;
  const auto t0 = std::chrono::steady_clock::now();
  vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status, &verbosity);
  const double t = seconds_since(t0);
  if (status != 0) write_list(6, "  vurl_symbolic status", status);
  return t;
}

#ifdef ORVEX_HAVE_CHOLMOD
struct CholmodResult {
  double seconds = 0, lnz = 0, xsize = 0, nsuper = 0;
};
CholmodResult cholmod_symbolic(const Upper& m, const std::vector<int32_t>& perm) {
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_pattern_from_upper_rows(m.n, m.ia.data(), m.ja.data(), &c);
  std::vector<int> p0 = orvex::bench::cholmod_given_order(perm, CHOLMOD_SUPERNODAL, &c);
  const auto t0 = std::chrono::steady_clock::now();
  cholmod_factor* L = cholmod_analyze_p(A, p0.data(), nullptr, 0, &c);
  CholmodResult r;
  r.seconds = seconds_since(t0);
  r.lnz = c.lnz;
  r.xsize = static_cast<double>(L->xsize);
  r.nsuper = static_cast<double>(L->nsuper);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}
#endif

// Heap bytes in use and their peak: every operator new of the program and
// every allocation of SuiteSparse pass through the counting functions below.
struct HeapCount {
  int64_t current = 0;
  int64_t peak = 0;
};
HeapCount g_heap;

void* counted_malloc(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p != nullptr) {
    g_heap.current += static_cast<int64_t>(malloc_usable_size(p));
    g_heap.peak = std::max(g_heap.peak, g_heap.current);
  }
  return p;
}
void counted_free(void* p) {
  if (p != nullptr) g_heap.current -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
void* counted_calloc(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (p != nullptr) {
    g_heap.current += static_cast<int64_t>(malloc_usable_size(p));
    g_heap.peak = std::max(g_heap.peak, g_heap.current);
  }
  return p;
}
void* counted_realloc(void* old, size_t bytes) {
  const int64_t before = old != nullptr ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = std::realloc(old, bytes);
  if (p != nullptr) {
    g_heap.current += static_cast<int64_t>(malloc_usable_size(p)) - before;
    g_heap.peak = std::max(g_heap.peak, g_heap.current);
  }
  return p;
}

// Peak heap growth (KB) while `work` runs.
template <class F>
int64_t peak_growth_kb(F work) {
  const int64_t base = g_heap.current;
  g_heap.peak = base;
  work();
  return (g_heap.peak - base) / 1024;
}

void run(const std::string& name, const Upper& m, int repeats) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  int32_t status = -1;
  vurl_order(m.n, m.ia.data(), m.ja.data(), 1, status);
  const std::vector<int32_t> perm = vurl_module_state().perm;
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) best = std::min(best, our_symbolic(m));
  const VurlModuleState& s = vurl_module_state();
  write_list(6, name + ": n=", m.n, " nnz(A)=", m.ia[m.n] - 1, " status", status);
  write_list(6, "  vurl_symbolic s=", best, " effective_entries nnz(L)=", s.IPARM.effective_entries(),
             " factor_entries values=", s.IPARM.factor_entries(), " supernodes ns=", s.IPARM.supernodes());
  back_to_ordered();
  // The factor values come as untouched zero pages (calloc, not counted
  // here): the count is the step's own arrays, and the time of obtaining
  // the values alone shows what they still cost.
  const int64_t ours_kb = peak_growth_kb([&] { our_symbolic(m); });
  double elnz_s = 1e30;
  for (int r = 0; r < repeats; ++r) {
    back_to_ordered();
    const auto t0 = std::chrono::steady_clock::now();
    orvex::runtime::ZeroedVector<double> values;
    values.resize(static_cast<size_t>(s.IPARM.factor_entries()));
    elnz_s = std::min(elnz_s, seconds_since(t0));
  }
  write_list(6, "  peak memory growth KB (ELNZ apart, untouched)=", ours_kb,
             " ELNZ KB=", s.IPARM.factor_entries() * 8 / 1024, " of the time, obtaining ELNZ alone s=", elnz_s);
#ifdef ORVEX_HAVE_CHOLMOD
  CholmodResult ref;
  ref.seconds = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const CholmodResult x = cholmod_symbolic(m, perm);
    const double t = std::min(ref.seconds, x.seconds);
    ref = x;
    ref.seconds = t;
  }
  const int64_t ref_kb = peak_growth_kb([&] { cholmod_symbolic(m, perm); });
  write_list(6, "  cholmod_analyze_p s=", ref.seconds, " lnz=", ref.lnz, " supernodal xsize=", ref.xsize,
             " nsuper=", ref.nsuper, " peak memory growth KB=", ref_kb);
  write_list(6, "  nnz(L) equal (goal)=", static_cast<double>(s.IPARM.effective_entries()) == ref.lnz ? 1 : 0,
             " time ratio=", best / std::max(ref.seconds, 1e-9), " (goal <= 1.0) memory ratio (ELNZ apart)=",
             static_cast<double>(ours_kb) / static_cast<double>(std::max<int64_t>(ref_kb, 1)));
#else
  (void)perm;
  write_list(6, "  CHOLMOD not available: reference skipped");
#endif
  // The step's report: compressed and full row-structure totals among its lines.
  write_list(6, "  report at verbosity 3:");
  our_symbolic(m, 3);
  reset_vurl_module_state();
  orvex::runtime::flush_unit(6);
}

}  // namespace

void* operator new(size_t bytes) {
  void* p = counted_malloc(bytes > 0 ? bytes : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

int main(int argc, char** argv) {
#ifdef ORVEX_HAVE_CHOLMOD
  SuiteSparse_config.malloc_func = counted_malloc;
  SuiteSparse_config.calloc_func = counted_calloc;
  SuiteSparse_config.realloc_func = counted_realloc;
  SuiteSparse_config.free_func = counted_free;
#endif
  const int32_t side3 = argc > 1 ? std::atoi(argv[1]) : 50;
  const int32_t side2 = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  run("3-D 7-point Laplacian " + std::to_string(side3) + "^3", laplacian(side3, side3, side3), repeats);
  run("2-D grid " + std::to_string(side2) + "^2", laplacian(side2, side2, 1), repeats);
  return 0;
}
