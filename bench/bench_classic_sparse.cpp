// Timed driver: factorization and selected inverse of the classic sparse
// package on the A-inverse of a large random pedigree and on a 3-D Laplacian,
// with the fill of the factor; CHOLMOD's factorization of the same matrices
// as the reference when the library is present. With --order it times the
// multiple minimum degree ordering alone against AMD's amd_order (when
// present) on the same graphs, one thread, and prints a checksum of the
// order beside the one the routine gave before its rework.
// Usage: bench_classic_sparse [animals (1000000)] [side (50)] [--order]
//        [--pedigree=FILE ...]   (renumbered "animal sire dam" lines, as
//        tools/orvex_simulate writes pedigree_renum.txt)
//        [--h2gc=DIR ...]   (the gene-content test's equations from an
//        orvex_simulate folder, as bench/end_to_end.sh makes it: the
//        sub-pedigree of the genotyped animals, a mean and their records)
//        With --order an animal count or side of 0 leaves that matrix out.
//        For "orvex_simulate --animals 200000 --markers 10 --seed 1 --faults"
//        the gene-content equations (246,284) order with checksum
//        7fa527d442869a76 before the rework. The checksum before
//        the rework for the pedigree of "orvex_simulate --animals 200000
//        --markers 10 --seed 1 --faults" (299,000 animals) is e58fe8235d460d58;
//        with --animals 1000000 (1,495,000 animals) the order, first recorded
//        after the rework (the routine before it did not finish), is
//        8f3559500006d6a4.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench_cholmod.h"
#include "bench_matrices.h"
#include "bench_util.h"
#include "gene_content.h"
#include "runtime/units.h"
#include "sparse/classic_driver.h"
#include "sparse/classic_ordering.h"
#include "sparse/sparse_interface.h"
#ifdef ORVEX_HAVE_AMD
#include <amd.h>
#endif

namespace {

// Order checksums (perm and subscript count) of the routine before its rework.
constexpr const char* kRecordedPedigree = "a1d67e6ef9bbdedb";
constexpr const char* kRecordedLaplacian = "a32ee6ee79d428bf";

using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_list;
using orvex::sparse::ija;
using namespace orvex::bench;

double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// FNV-1a over the order and the subscript count.
uint64_t order_checksum(const std::vector<int32_t>& perm, int32_t nofsub) {
  const uint64_t h = fnv1a(kFnvStart, perm.data(), perm.size() * sizeof(int32_t));
  return fnv1a(h, &nofsub, sizeof nofsub);
}

// The ordering alone: multiple minimum degree as the classic driver runs it,
// then AMD on the same graph.
void run_ordering(const std::string& name, const ija& m, const std::string& recorded) {
  using namespace orvex::sparse;
  const int32_t n = m.n;
  std::vector<int32_t> xadj(static_cast<size_t>(n) + 1), adjncy(2 * static_cast<size_t>(m.nel) + 1),
      work(static_cast<size_t>(n));
  qorda_adjacency(n, m.ia.data(), m.ja.data(), xadj.data(), adjncy.data(), work.data());
  const std::vector<int32_t> graph(adjncy);
  std::vector<int32_t> perm(static_cast<size_t>(n)), invp(perm), dhead(perm), qsize(perm), llist(perm),
      marker(perm);
  int32_t nofsub = 0;
  const double c0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  genmmd_order(n, xadj.data(), adjncy.data(), invp.data(), perm.data(), 0, dhead.data(), qsize.data(), llist.data(),
               marker.data(), kQordaMaxint, nofsub);
  const double mmd_cpu = cpu_now() - c0;
  const double mmd_wall = seconds_since(t0);
  char sum[32];
  std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(order_checksum(perm, nofsub)));
  write_list(6, "order " + name + ": n=", n, " edges=", xadj[static_cast<size_t>(n)] - 1, " mmd cpu s=", mmd_cpu,
             " wall s=", mmd_wall, " subscripts=", nofsub,
             " checksum=" + std::string(sum) + " recorded before the rework=" + recorded);
#ifdef ORVEX_HAVE_AMD
  // The same graph, 0-based, both triangles.
  std::vector<int32_t> ap(static_cast<size_t>(n) + 1), ai;
  ai.reserve(graph.size());
  for (int32_t i = 0; i < n; ++i) {
    ap[static_cast<size_t>(i)] = static_cast<int32_t>(ai.size());
    std::vector<int32_t> row(graph.begin() + xadj[static_cast<size_t>(i)] - 1,
                             graph.begin() + xadj[static_cast<size_t>(i) + 1] - 1);
    std::sort(row.begin(), row.end());
    for (int32_t j : row) ai.push_back(j - 1);
  }
  ap[static_cast<size_t>(n)] = static_cast<int32_t>(ai.size());
  std::vector<int32_t> p(static_cast<size_t>(n));
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  const double a0 = cpu_now();
  const int st = amd_order(n, ap.data(), ai.data(), p.data(), control, info);
  const double amd_cpu = cpu_now() - a0;
  write_list(6, "  amd_order status", st, " cpu s=", amd_cpu, " factor off-diagonal=", info[AMD_LNZ],
             " mmd/amd time ratio=", mmd_cpu / std::max(amd_cpu, 1e-9));
#else
  write_list(6, "  AMD not available: reference skipped");
#endif
  orvex::runtime::flush_unit(6);
}

void run_classic(const std::string& name, ija m) {
  using namespace orvex::sparse;
  reset_qordane_state();
  auto t0 = std::chrono::steady_clock::now();
  QORDANER4("factorization", m);
  const double tf = seconds_since(t0);
  const int64_t fill = qorda_state().maxlnz();
  double ldet = 0.0;
  QordaneArgs a;
  a.det = &ldet;
  QORDANER4("ldet", m, a);
  t0 = std::chrono::steady_clock::now();
  QORDANER4("invert", m);
  const double ti = seconds_since(t0);
  write_list(kStdoutUnit, "classic " + name + ": n=", m.n, " stored=", m.nel, " factor off-diagonal=", fill,
             " factorize s=", tf, " selected inverse s=", ti, " logdet=", ldet);
  write_list(kStdoutUnit, "  cpu seconds: ordering", qorda_state().cpu_ordering(), " symbolic",
             qorda_state().cpu_symbolic(), " numeric", qorda_state().cpu_numeric(), " inverse",
             qorda_state().cpu_inverse());
  QORDANER4("reset", m);
  reset_qorda_state();
  orvex::runtime::flush_unit(6);
}

#ifdef ORVEX_HAVE_CHOLMOD
void run_cholmod(const std::string& name, const ija& m) {
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  auto t0 = std::chrono::steady_clock::now();
  cholmod_factor* L = cholmod_analyze(A, &c);
  cholmod_factorize(A, L, &c);
  const double tf = seconds_since(t0);
  write_list(kStdoutUnit, "cholmod " + name + ": n=", m.n,
             " factor nonzeros (with diagonal)=", static_cast<double>(c.lnz), " analyze+factorize s=", tf);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  orvex::runtime::flush_unit(6);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional, pedigrees, h2gc;
  bool order_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--order") {
      order_only = true;
    } else if (a.rfind("--pedigree=", 0) == 0) {
      pedigrees.push_back(a.substr(11));
    } else if (a.rfind("--h2gc=", 0) == 0) {
      h2gc.push_back(a.substr(7));

    } else {
      positional.push_back(a);
    }
  }
  const int32_t animals = positional.size() > 0 ? std::stoi(positional[0]) : 1000000;
  const int32_t side = positional.size() > 1 ? std::stoi(positional[1]) : 50;
  if (order_only) {
    // Checksums of the order before the rework, at the default sizes.
    if (animals > 0) {
      run_ordering("pedigree A-inverse", pedigree_ainverse(animals, 7),
                   animals == 1000000 ? kRecordedPedigree : "not recorded at this size");
    }
    for (const std::string& f : pedigrees)
      run_ordering("pedigree file " + f, pedigree_file_ainverse(f), "see notes");
    for (const std::string& d : h2gc) {
      ija m;
      if (!gene_content_equations(d, m)) {
        write_list(kStdoutUnit, "no gene-content equations from " + d);
        return 1;
      }
      run_ordering("gene-content equations " + d, m, "see notes");
    }
    if (side > 0) {
      run_ordering("laplacian 3-D", laplacian3d(side),
                   side == 50 ? kRecordedLaplacian : "not recorded at this size");
    }
    return 0;
  }
  const ija ped = pedigree_ainverse(animals, 7);
  const ija lap = laplacian3d(side);
  run_classic("pedigree A-inverse", ped);
#ifdef ORVEX_HAVE_CHOLMOD
  run_cholmod("pedigree A-inverse", ped);
#endif
  run_classic("laplacian 3-D", lap);
#ifdef ORVEX_HAVE_CHOLMOD
  run_cholmod("laplacian 3-D", lap);
#else
  write_list(kStdoutUnit, "CHOLMOD not available: reference skipped");
#endif
  orvex::runtime::flush_unit(6);
  return 0;
}
