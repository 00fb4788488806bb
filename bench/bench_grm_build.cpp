// G of the genotyped animals by methods 1 and 2 on 1, 2 and 8 threads, next
// to a plain DSYRK on the same Z in the same run (G's bar: 80 % of DSYRK's
// GFLOP/s, n(n+1)m flops) and plink1.9 --make-rel square bin on the same
// genotypes as .bed at 8 threads. Name the processor for both sides:
//   OPENBLAS_CORETYPE=Haswell bench_grm_build DIR [--animals N] [--markers M]
//                    [--threads "1 2 8"] [--methods "1 2"] [--repeat R]
//                    [--plink 0|1]
// (The full size is 20000 by 50000: Z 8 GB, G 3.2 GB.) DSYRK is timed once a
// team, beside the first method: its time does not depend on Z's values, and
// at the full size one call takes minutes on one thread. The peak resident
// size is printed after the first G, before the benchmark's own DSYRK output
// exists: Z, G and what the method adds.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_build.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::SplitMix;

namespace {

void line(const std::string& text) { rt::write_line(0, text); }

void fill(int32_t na, int32_t ns) {
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  for (int32_t k = 0; k < na; ++k) gs.GenId[static_cast<size_t>(k)] = k + 1;
  gs.genotypes.resize(static_cast<size_t>(na) * static_cast<size_t>(ns));
#pragma omp parallel for schedule(static)
  for (int32_t c = 0; c < ns; ++c) {
    SplitMix s{static_cast<uint64_t>(c) * 104729u + 3u};
    const uint64_t p = 0x1000000000000000ull + (s.next() >> 2);
    double* col = gs.genotypes.data() + static_cast<size_t>(c) * static_cast<size_t>(na);
    for (int32_t k = 0; k < na; ++k) col[k] = (s.next() < p ? 1 : 0) + (s.next() < p ? 1 : 0);
  }
}

void centre(int32_t whichG) {
  g::GenomicOptions& o = g::genomic_options_state();
  o.use_callrate = o.use_callrate_anim = o.monomorphic = false;
  o.callrate = o.callrate_anim = o.minfreq = 0.0;
  o.verify_parentage = 0;
  int32_t w = whichG, f = 2;
  g::PRECREATEG(w, f);
}

void write_bed(int32_t na, int32_t ns) {
  const g::GenotypeStore& gs = g::genomic_genotype_store();
  orvex::bench::write_plink_set("g", na, ns, [&](int32_t i, int32_t k) {
    return gs.genotypes.data()[static_cast<size_t>(i) * static_cast<size_t>(na) + static_cast<size_t>(k)];
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line("usage: bench_grm_build DIR [--animals N] [--markers M] [--threads \"1 2 8\"] [--repeat R]");
    return 1;
  }
  const std::string dir = argv[1];
  int32_t na = 20000, ns = 50000, repeat = 2;
  std::vector<int> teams{1, 2, 8}, methods{1, 2};
  bool plink = true;
  for (int a = 2; a + 1 < argc; a += 2) {
    const std::string k = argv[a], v = argv[a + 1];
    if (k == "--animals") na = std::stoi(v);
    else if (k == "--markers") ns = std::stoi(v);
    else if (k == "--repeat") repeat = std::stoi(v);
    else if (k == "--threads") teams = orvex::bench::team_list(v);
    else if (k == "--methods") methods = orvex::bench::team_list(v);
    else if (k == "--plink") plink = v != "0";
  }
  orvex::bench::work_in(dir);
  rt::open_unit(rt::kStdoutUnit, [] {
    rt::OpenOptions o;
    o.file = "screen.txt";
    o.status = rt::OpenStatus::replace;
    return o;
  }());
  const double flops = static_cast<double>(na) * (static_cast<double>(na) + 1) * static_cast<double>(ns);
  line(rt::fmt("(a,i0,a,i0,a,f0.2,a)", "G: ", na, " animals by ", ns, " markers, Z ",
               static_cast<double>(na) * ns * 8 / 1e9, " GB (machine shared)"));
  g::reset_genomic_states();
  if (plink) {
    fill(na, ns);
    write_bed(na, ns);
  }
  std::vector<double> syrk_seconds(teams.size(), 1e30);
  bool first_g = true;
  for (const int32_t method : methods) {
    fill(na, ns);
    centre(method);
    const g::GenotypeStore& gs = g::genomic_genotype_store();
    for (size_t ti = 0; ti < teams.size(); ++ti) {
      const int t = teams[ti];
      rt::set_run_threads(t);
      double best_g = 1e30;
      const bool time_syrk = method == methods.front();
      for (int r = 0; r < repeat; ++r) {
        orvex::sparse::densem G;
        G.n = na;
        G.a = rt::Matrix<double>(na, na);
        best_g = std::min(best_g, orvex::bench::seconds([&] { g::calculate_g(G, method); }));
        if (first_g) {
          line(rt::fmt("(a,f0.2,a,f0.2,a)", "peak resident after the first G: ", orvex::bench::peak_resident_gb(),
                       " GB (Z + G ", static_cast<double>(na) * (static_cast<double>(ns) + na) * 8 / 1e9, " GB)"));
          first_g = false;
        }
        if (!time_syrk) continue;
        std::vector<double> c(static_cast<size_t>(na) * static_cast<size_t>(na));
        const BlasInt bn = na, bm = ns;
        const double one = 1.0, zero = 0.0;
        syrk_seconds[ti] =
            std::min(syrk_seconds[ti], orvex::bench::seconds([&] {
                       dsyrk_("L", "N", &bn, &bm, &one, gs.genotypes.data(), &bn, &zero, c.data(), &bn, 1, 1);
                     }));
      }
      const double best_syrk = syrk_seconds[ti];
      line(rt::fmt("(a,i0,a,i2,a,f8.3,a,f7.1,a,f8.3,a,f7.1,a,f6.2)", "method ", method, " threads ", t, ": G ",
                   best_g, " s ", flops / best_g / 1e9, " GFLOP/s; DSYRK ", best_syrk, " s ",
                   flops / best_syrk / 1e9, " GFLOP/s; G/DSYRK ", best_syrk / best_g));
    }
  }
  if (!plink) return 0;
  fill(na, ns);
  centre(2);
  rt::set_run_threads(8);
  double ours = 1e30, peer = 1e30;
  for (int r = 0; r < repeat; ++r) {
    orvex::sparse::densem G;
    G.n = na;
    G.a = rt::Matrix<double>(na, na);
    ours = std::min(ours, orvex::bench::seconds([&] { g::calculate_g(G, 2); }));
    peer = std::min(peer, orvex::bench::timed_peer_run({"/usr/bin/plink1.9", "--bfile", "g", "--make-rel", "square",
                                                        "bin", "--threads", "8", "--out", "pl"}));
  }
  line(rt::fmt("(a,f8.3,a,f8.3,a,f6.2)", "8 threads: G by method 2 ", ours, " s; plink1.9 --make-rel ", peer,
               " s; plink / ours ", peer / ours));
  return 0;
}
