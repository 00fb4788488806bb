// Symbolic factorization of the supernodal solver on model matrices ordered
// by approximate minimum degree (method 1, post-ordered), against CHOLMOD's
// analysis given the same permutation: nnz(L), time (best of the repeats),
// the factor storage beside CHOLMOD's supernodal size, the peak memory of
// each side (resident-set growth of a child process) and the compressed
// against the full row structure (the step's own report lines).
// CHOLMOD is used only when present. Arguments: the 3-D grid side (default
// 50), the 2-D grid side (default 1000), the repeats (default 3).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

#ifdef ORVEX_HAVE_CHOLMOD
#include <cholmod.h>
#endif

namespace {

using orvex::runtime::write_list;
using namespace orvex::supernodal;

struct Upper {
  int32_t n = 0;
  std::vector<int32_t> ia, ja;
};

// Upper triangle of the 7-point (3-D) or 5-point (2-D) Laplacian pattern.
Upper laplacian(int32_t nx, int32_t ny, int32_t nz) {
  Upper m;
  m.n = nx * ny * nz;
  m.ia.push_back(1);
  for (int32_t z = 0; z < nz; ++z)
    for (int32_t y = 0; y < ny; ++y)
      for (int32_t x = 0; x < nx; ++x) {
        const int32_t v = (z * ny + y) * nx + x + 1;
        m.ja.push_back(v);
        if (x + 1 < nx) m.ja.push_back(v + 1);
        if (y + 1 < ny) m.ja.push_back(v + nx);
        if (z + 1 < nz) m.ja.push_back(v + nx * ny);
        m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
      }
  return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Back to the ordered state without the symbolic arrays.
void back_to_ordered() {
  vurl_module_state_t& s = vurl_module_state();
  s.snode = {};
  s.snode_etree = {};
  s.EXTLNZ = {};
  s.XBSUB = {};
  s.BSUB = {};
  s.sol2snode = {};
  s.EXIDIAG = {};
  s.iszero = {};
  s.ELNZ = {};
  s.IPARM(1) = STAT_ORD;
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
  const auto nnz = static_cast<size_t>(m.ia[m.n] - 1);
  // The upper triangle by rows is the lower triangle by columns.
  cholmod_sparse* A = cholmod_allocate_sparse(m.n, m.n, nnz, 0, 1, -1, CHOLMOD_PATTERN, &c);
  auto* p = static_cast<int*>(A->p);
  auto* i = static_cast<int*>(A->i);
  for (int32_t k = 0; k <= m.n; ++k) p[k] = m.ia[k] - 1;
  for (size_t k = 0; k < nnz; ++k) i[k] = m.ja[k] - 1;
  std::vector<int> p0(perm.size());
  for (size_t k = 0; k < perm.size(); ++k) p0[k] = perm[k] - 1;
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  c.postorder = 0;
  c.supernodal = CHOLMOD_SUPERNODAL;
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

// Resident kilobytes now.
long resident_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak resident growth (KB) of `work` run in a child process.
template <class F>
long peak_growth_kb(F work) {
  orvex::runtime::flush_unit(6);
  const long base = resident_kb();
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int wstatus = 0;
  struct rusage ru {};
  if (wait4(pid, &wstatus, 0, &ru) != pid) return -1;
  return ru.ru_maxrss - base;
}

void run(const std::string& name, const Upper& m, int repeats) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  int32_t status = -1;
  vurl_order(m.n, m.ia.data(), m.ja.data(), 1, status);
  const std::vector<int32_t> perm = vurl_module_state().perm;
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) best = std::min(best, our_symbolic(m));
  const vurl_module_state_t& s = vurl_module_state();
  write_list(6, name + ": n=", m.n, " nnz(A)=", m.ia[m.n] - 1, " status", status);
  write_list(6, "  vurl_symbolic s=", best, " IPARM(54) nnz(L)=", s.IPARM(54), " IPARM(44) values=", s.IPARM(44),
             " IPARM(43) ns=", s.IPARM(43));
  const long ours_kb = peak_growth_kb([&] { our_symbolic(m); });
  write_list(6, "  peak memory growth KB=", ours_kb);
#ifdef ORVEX_HAVE_CHOLMOD
  CholmodResult ref;
  ref.seconds = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const CholmodResult x = cholmod_symbolic(m, perm);
    const double t = std::min(ref.seconds, x.seconds);
    ref = x;
    ref.seconds = t;
  }
  const long ref_kb = peak_growth_kb([&] { cholmod_symbolic(m, perm); });
  write_list(6, "  cholmod_analyze_p s=", ref.seconds, " lnz=", ref.lnz, " supernodal xsize=", ref.xsize,
             " nsuper=", ref.nsuper, " peak memory growth KB=", ref_kb);
  write_list(6, "  nnz(L) equal (goal)=", static_cast<double>(s.IPARM(54)) == ref.lnz ? 1 : 0,
             " time ratio=", best / std::max(ref.seconds, 1e-9), " (goal <= 1.0) memory ratio=",
             static_cast<double>(ours_kb) / static_cast<double>(std::max(ref_kb, 1L)));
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

int main(int argc, char** argv) {
  const int32_t side3 = argc > 1 ? std::atoi(argv[1]) : 50;
  const int32_t side2 = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  run("3-D 7-point Laplacian " + std::to_string(side3) + "^3", laplacian(side3, side3, side3), repeats);
  run("2-D grid " + std::to_string(side2) + "^2", laplacian(side2, side2, 1), repeats);
  return 0;
}
