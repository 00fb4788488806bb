// The checks that remove redundant SNPs.
// 1. LD by chromosome (every pair of SNPs on the same chromosome, r² above
//    0.1 written to "ld_results") on A animals by M SNPs spread over C
//    chromosomes, on each team, next to plink1.9 --r2 on the same genotypes
//    (.bed) and the same pairs (--ld-window 999999 --ld-window-kb 1000000
//    --ld-window-r2 0.1) with the same thread count; the pass in rank order
//    and the writing of the file are timed on their own as a share.
// 2. qc_high_correlation on the same store (one thread, as it runs).
// Genotypes: haplotypes copied along the chromosome with switches, so that
// neighbouring SNPs are in LD; a share of missing genotypes (default none).
// Rounds alternate; the best of R rounds is kept.
// Usage: bench_marker_redundancy DIR [--animals A] [--markers M]
//        [--chromosomes C] [--missing PERMILLE] [--threads "1 2 8"] [--repeat R]
// (The full sizes are 2000 animals by 20000 SNPs on 30 chromosomes: about
// 6.7 million pairs.)
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/marker_redundancy.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::SplitMix;

namespace {

constexpr int kReport = 0;  // standard error: the steps' own lines go to standard output

void line(const std::string& text) { rt::write_line(kReport, text); }

int32_t chromosome_of(int32_t i, int32_t ns, int32_t nc) { return static_cast<int32_t>(int64_t{i} * nc / ns) + 1; }

void fill(int32_t na, int32_t ns, int32_t nc, int32_t missing_permille) {
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  gs.genotypes.assign(static_cast<size_t>(na) * static_cast<size_t>(ns), 0.0);
#pragma omp parallel for schedule(static)
  for (int32_t k = 0; k < na; ++k) {
    SplitMix s{static_cast<uint64_t>(k) * 104729u + 3u};
    int h1 = 0, h2 = 0;
    for (int32_t i = 0; i < ns; ++i) {
      const bool start = i == 0 || chromosome_of(i, ns, nc) != chromosome_of(i - 1, ns, nc);
      const uint64_t w = s.next();
      // Each haplotype keeps its allele with probability 0.9 along the
      // chromosome; a new allele is drawn with the SNP's own frequency
      // (0.05 to 0.95).
      const uint32_t p = 51 + static_cast<uint32_t>(i % 97) * 921 / 96;
      if (start || (w & 1023) < 102) h1 = ((w >> 20) & 1023) < p ? 1 : 0;
      if (start || ((w >> 10) & 1023) < 102) h2 = ((w >> 40) & 1023) < p ? 1 : 0;
      double gt = h1 + h2;
      if (static_cast<int32_t>((w >> 50) % 1000) < missing_permille) gt = 5;
      gs.genotypes[static_cast<size_t>(k) + static_cast<size_t>(i) * static_cast<size_t>(na)] = gt;
    }
  }
  g::GenomicOptions& o = g::genomic_options_state();
  o.transpose_markers = false;
  o.use_map = true;
  g::GenomicMapState& m = g::genomic_map_state();
  m.present = true;
  m.map_table.resize(static_cast<size_t>(ns));
  for (int32_t i = 0; i < ns; ++i)
    m.map_table[static_cast<size_t>(i)] = {i + 1, chromosome_of(i, ns, nc), 1000 * (i + 1)};
  g::genomic_setup_state().allele_freq.assign(static_cast<size_t>(ns), 0.5);
}

void write_bed(int32_t na, int32_t ns, int32_t nc) {
  const g::GenotypeMatrixView v = g::genomic_genotype_view();
  orvex::bench::write_plink_set("g", na, ns, [&](int32_t i, int32_t k) { return v(i, k); });
  std::string bim;
  for (int32_t i = 1; i <= ns; ++i)
    bim += std::to_string(chromosome_of(i - 1, ns, nc)) + " s" + std::to_string(i) + " 0 " +
           std::to_string(1000 * i) + " A C\n";
  FILE* f = std::fopen("g.bim", "w");
  std::fputs(bim.c_str(), f);
  std::fclose(f);
}

int64_t lines_of(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return -1;
  int64_t n = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line(
        "usage: bench_marker_redundancy DIR [--animals A] [--markers M] [--chromosomes C] [--missing PERMILLE]"
        " [--threads \"1 2 8\"] [--repeat R]");
    return 1;
  }
  int32_t na = 2000, ns = 20000, nc = 30, missing = 0, repeat = 2;
  std::vector<int> teams{1, 2, 8};
  for (int a = 2; a + 1 < argc; a += 2) {
    const std::string key = argv[a], val = argv[a + 1];
    if (key == "--animals") na = std::stoi(val);
    else if (key == "--markers") ns = std::stoi(val);
    else if (key == "--chromosomes") nc = std::stoi(val);
    else if (key == "--missing") missing = std::stoi(val);
    else if (key == "--repeat") repeat = std::stoi(val);
    else if (key == "--threads") teams = orvex::bench::team_list(val);
  }
  orvex::bench::work_in(argv[1]);
  fill(na, ns, nc, missing);
  write_bed(na, ns, nc);
  int64_t pairs = 0;
  for (int32_t c = 1; c <= nc; ++c) {
    int64_t n = 0;
    for (int32_t i = 0; i < ns; ++i) n += chromosome_of(i, ns, nc) == c;
    pairs += n * (n - 1) / 2;
  }
  line(rt::fmt("(a,i0,a,i0,a,i0,a,i0,a,i0,a)", "LD by chromosome: ", na, " animals, ", ns, " SNPs, ", nc,
               " chromosomes, ", pairs, " pairs, ", missing, " per mille missing"));
  g::GenomicOptions& o = g::genomic_options_state();
  o.calculate_ld = o.ld_by_chr = true;
  const g::GenotypeMatrixView v = g::genomic_genotype_view();
  for (const int t : teams) {
    double best = 1e30, peer = 1e30;
    for (int32_t r = 0; r < repeat; ++r) {
      std::vector<int8_t> flag(static_cast<size_t>(ns), 0);
      best = std::min(best, orvex::bench::quietly([&] { g::CALCULATELD(v, flag, t); }));
      const double p = orvex::bench::timed_peer_run(
          {"/usr/bin/plink1.9", "--bfile", "g", "--r2", "--ld-window", "999999", "--ld-window-kb", "1000000",
           "--ld-window-r2", "0.1", "--chr-set", "30", "--threads", std::to_string(t), "--out", "pl"});
      if (p >= 0) peer = std::min(peer, p);
    }
    line(rt::fmt("(i3,a,f9.3,a,f9.3,a,f7.2,a,i0,a,i0)", t, " threads: ours ", best, " s; plink1.9 --r2 ", peer,
                 " s; plink / ours ", peer / best, "; lines ", lines_of("ld_results"), " / ",
                 lines_of("pl.ld") - 1));
  }
  {
    // The share of the join: the same run with the output threshold above
    // every r² writes nothing, so the difference is the pass in rank order
    // and the file.
    const int t = teams.back();
    double with = 1e30, without = 1e30;
    for (int32_t r = 0; r < repeat; ++r) {
      std::vector<int8_t> flag(static_cast<size_t>(ns), 0);
      o.thr_output_ld = static_cast<double>(0.1f);
      with = std::min(with, orvex::bench::quietly([&] { g::CALCULATELD(v, flag, t); }));
      o.thr_output_ld = 2.0;
      without = std::min(without, orvex::bench::quietly([&] { g::CALCULATELD(v, flag, t); }));
    }
    o.thr_output_ld = static_cast<double>(0.1f);
    line(rt::fmt("(i3,a,f9.3,a,f9.3,a,f6.1,a)", t, " threads: with the file ", with, " s, without ", without,
                 " s: the join and the file take ", 100.0 * (with - without) / with, " %"));
  }
  {
    double best = 1e30;
    // The frequencies of the data, as the driver gives them.
    std::vector<double> freq(static_cast<size_t>(ns), 0.0);
    for (int32_t i = 0; i < ns; ++i) {
      double sum = 0.0, n = 0.0;
      for (int32_t k = 0; k < na; ++k)
        if (v(i, k) != 5.0) sum += v(i, k), n += 1.0;
      freq[static_cast<size_t>(i)] = n > 0 ? sum / (2.0 * n) : 0.0;
    }
    // One round: the check blanks the SNPs it removes.
    std::vector<int8_t> flag(static_cast<size_t>(ns), 0);
    int32_t removed = 0;
    best = orvex::bench::quietly([&] { removed = g::qc_high_correlation(v, freq, flag); });
    if (removed < 0) line("?");
    line(rt::fmt("(a,i0,a,i0,a,f9.3,a)", "qc_high_correlation on ", ns, " SNPs by ", na, " animals: ", best, " s"));
  }
  return 0;
}
