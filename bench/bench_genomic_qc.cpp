// The passes of the genomic quality control over a real64 genotype store of
// A animals by M markers (2 % missing), each on 1, 2 and 8 threads, next to
// a plain parallel sum over the same store (its read rate, measured in the
// same run: the passes aim at half of it or more) and plink1.9 --freq
// --missing on the same genotypes as .bed at 8 threads (the .bed holds 2
// bits a genotype, the store 64). Rounds alternate between the passes and the
// plain read; the best of R rounds is kept. In the table every pass reads the
// store itself; against plink1.9 the three steps run as the driver runs them
// (the SNP call rate takes the missing counts of the frequency pass). The
// preparation for G reads and rewrites the store in one sweep (denominators,
// centring and mask together): it is shown against the plain read and
// against a plain read and write.
// Usage: bench_genomic_qc DIR [--animals A] [--markers M] [--threads "1 2 8"]
//        [--repeat R] [--transposed]
// (The full size is 10000 by 50000: a 4 GB store.)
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
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::SplitMix;

namespace {

constexpr int kReport = 0;  // standard error: the steps' own lines go to standard output

void line(const std::string& text) { rt::write_line(kReport, text); }

// Genotypes with marker frequencies over 0.05..0.95 and 2 % missing.
void fill(int32_t na, int32_t ns, bool transposed) {
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  for (int32_t k = 0; k < na; ++k) gs.GenId[static_cast<size_t>(k)] = k + 1;
  auto& v = transposed ? gs.genotypes_t : gs.genotypes;
  (transposed ? gs.genotypes : gs.genotypes_t).clear();
  v.resize(static_cast<size_t>(na) * static_cast<size_t>(ns));
  std::vector<uint32_t> p(static_cast<size_t>(ns));
  SplitMix r{42};
  for (auto& x : p)
    x = static_cast<uint32_t>((0.05 + 0.9 * static_cast<double>(r.next() >> 11) * 0x1.0p-53) * 4294967296.0);
#pragma omp parallel for schedule(static)
  for (int32_t c = 0; c < (transposed ? na : ns); ++c) {
    SplitMix s{static_cast<uint64_t>(c) * 7919u + 1u};
    const int32_t rows = transposed ? ns : na;
    double* col = v.data() + static_cast<size_t>(c) * static_cast<size_t>(rows);
    for (int32_t e = 0; e < rows; ++e) {
      const uint64_t w = s.next();
      const uint32_t pi = p[static_cast<size_t>(transposed ? e : c)];
      double gt = ((w & 0xffffffffu) < pi ? 1 : 0) + ((w >> 32) < pi ? 1 : 0);
      if ((s.next() & 1023) < 20) gt = 5;
      col[e] = gt;
    }
  }
  // The reader leaves the missing mask sized and zeroed beside the genotypes.
  const size_t words = (v.size() + 63) / 64;
  if (gs.missing_mask.size() != words) gs.missing_mask.assign(words, 0);
  g::genomic_options_state().transpose_markers = transposed;
}

// The store as PLINK binary files DIR/g.bed, .bim, .fam (SNP-major).
void write_bed(const std::string& dir, int32_t na, int32_t ns, const g::GenotypeMatrixView& v) {
  orvex::bench::write_plink_set(dir + "/g", na, ns, [&](int32_t i, int32_t k) { return v(i, k); });
}

double plain_read(const g::GenotypeMatrixView& v, int threads) {
  const int64_t len = v.m.rows * v.m.cols;
  double sum = 0;
  const double t = orvex::bench::seconds([&] {
    const int saved = rt::max_threads();
    omp_set_num_threads(threads);
    sum = orvex::bench::plain_read_sum(v.m.data, len);
    omp_set_num_threads(saved);
  });
  if (sum < 0) line("?");
  return t;
}

// A plain read and write of every element (x + 0 written back: the same
// values), on `threads` threads: the reference of a pass that changes the store.
double plain_read_write(const g::GenotypeMatrixView& v, int threads) {
  const int64_t len = v.m.rows * v.m.cols;
  double* p = v.m.data;
  return orvex::bench::seconds([&] {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t k = 0; k < len; ++k) p[k] = p[k] + 0.0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line(
        "usage: bench_genomic_qc DIR [--animals A] [--markers M] [--threads \"1 2 8\"] [--repeat R] "
        "[--transposed]");
    return 1;
  }
  const std::string dir = argv[1];
  int32_t na = 10000, ns = 50000, repeat = 3;
  bool transposed = false;
  std::vector<int> teams{1, 2, 8};
  for (int a = 2; a < argc; ++a) {
    const std::string k = argv[a];
    if (k == "--transposed") {
      transposed = true;
      continue;
    }
    if (a + 1 >= argc) break;
    const std::string val = argv[++a];
    if (k == "--animals") na = std::stoi(val);
    else if (k == "--markers") ns = std::stoi(val);
    else if (k == "--repeat") repeat = std::stoi(val);
    else if (k == "--threads") teams = orvex::bench::team_list(val);
  }
  orvex::bench::work_in(dir);
  g::reset_genomic_states();
  fill(na, ns, transposed);
  g::QcWork w;
  w.g = g::genomic_genotype_view();
  w.n_snp = ns;
  w.n_anim = na;
  w.freq_computed.assign(static_cast<size_t>(ns), 0.0);
  w.freq_qc.assign(static_cast<size_t>(ns), 0.3);
  w.snpflag.assign(static_cast<size_t>(ns), 0);
  g::GenomicOptions& o = g::genomic_options_state();
  o.callrate = 1e-6;  // every SNP tested, none removed
  o.use_callrate = false;
  o.callrate_anim = 1e-6;
  o.use_callrate_anim = false;
  const double gb = static_cast<double>(na) * static_cast<double>(ns) * 8.0 / 1e9;
  line(rt::fmt("(a,i0,a,i0,a,a,a,f0.2,a)", "genomic quality control: ", na, " animals by ", ns, " markers, ",
               transposed ? "markers in rows" : "animals in rows", ", store ", gb, " GB (machine shared)"));
  struct Pass {
    const char* name;
    void (*run)(g::QcWork&);
  } passes[] = {
      {"allele frequencies", g::qc_frequencies},
      {"SNP call rate", g::qc_snp_call_rate},
      {"animal call rate", g::qc_animal_call_rate},
  };
  for (const int t : teams) {
    w.team = t;
    double best_plain = 1e30;
    std::vector<double> best(std::size(passes), 1e30);
    for (int r = 0; r < repeat; ++r) {
      best_plain = std::min(best_plain, plain_read(w.g, t));
      for (size_t p = 0; p < std::size(passes); ++p) {
        // Each pass reads the store itself: no counts kept from the one before.
        w.snp_missing.clear();
        best[p] = std::min(best[p], orvex::bench::seconds([&] { passes[p].run(w); }));
      }
    }
    line(rt::fmt("(a,i2,a,f8.3,a,f7.2,a)", "threads ", t, "  plain read      ", best_plain, " s ", gb / best_plain,
                 " GB/s"));
    for (size_t p = 0; p < std::size(passes); ++p)
      line(rt::fmt("(a,i2,2x,a18,f8.3,a,f7.2,a,f6.2)", "threads ", t, passes[p].name, best[p], " s ", gb / best[p],
                   " GB/s  share of plain read ", best_plain / best[p]));
  }
  // The preparation (one sweep: a read and a write) changes the store: once
  // per team on freshly filled genotypes, next to a plain read and a plain
  // read and write.
  for (const int t : teams) {
    fill(na, ns, transposed);
    w.g = g::genomic_genotype_view();
    w.team = t;
    g::genomic_setup_state().centring_freq.assign(static_cast<size_t>(ns), 0.3);
    g::genomic_setup_state().scaling_freq.assign(static_cast<size_t>(ns), 0.3);
    double plain = 1e30, rw = 1e30;
    for (int r = 0; r < repeat; ++r) {
      plain = std::min(plain, plain_read(w.g, t));
      rw = std::min(rw, plain_read_write(w.g, t));
    }
    const double s = orvex::bench::seconds([&] { g::qc_prepare_for_g(w); });
    line(rt::fmt("(a,i2,a,f8.3,a,f8.3,a)", "threads ", t, "  plain read ", plain, " s, plain read+write ", rw,
                 " s"));
    line(rt::fmt("(a,i2,2x,a18,f8.3,a,f7.2,a,f6.2,a,f6.2)", "threads ", t, "centring", s, " s ", gb / s,
                 " GB/s  share of plain read ", plain / s, "  of read+write ", rw / s));
  }
  fill(na, ns, transposed);
  w.g = g::genomic_genotype_view();
  write_bed(".", na, ns, w.g);
  w.team = 8;
  double ours = 1e30, peer = 1e30;
  for (int r = 0; r < repeat; ++r) {
    ours = std::min(ours, orvex::bench::seconds([&] {
                      g::qc_frequencies(w);
                      g::qc_snp_call_rate(w);
                      g::qc_animal_call_rate(w);
                    }));
    peer = std::min(peer, orvex::bench::timed_peer_run({"/usr/bin/plink1.9", "--bfile", "g", "--freq", "--missing",
                                                        "--nonfounders", "--threads", "8", "--out", "pl"}));
  }
  line(rt::fmt("(a,f8.3,a,f8.3,a,f6.2)", "8 threads: frequencies and call rates ", ours,
               " s; plink1.9 --freq --missing ", peer, " s; plink / ours ", peer / ours));
  return 0;
}
