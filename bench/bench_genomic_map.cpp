// The genomic map reader and the heterozygosity check.
// 1. Reading and ranking an N-line map with a header (two passes and the
//    ranking sort) next to what it cannot avoid, measured in the same run:
//    one pass of read_line_words over the same file plus sortmat on the same
//    keys alone (the aim: within 1.5 times of that).
// 2. The heterozygosity check on a real64 store of A animals by M markers
//    (2 % missing) on each team, next to a plain parallel sum over the store
//    (its read rate; the aim: half of it or more) and plink1.9 --hardy
//    --nonfounders on the same genotypes as .bed at 8 threads.
// Rounds alternate; the best of R rounds is kept.
// Usage: bench_genomic_map DIR [--lines N] [--animals A] [--markers M]
//        [--threads "1 8"] [--repeat R]
// (The full sizes are 800000 lines and 10000 by 50000: a 4 GB store.)
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "hashing/sortmat.h"
#include "model/text_words.h"
#include "model/word_list.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::SplitMix;

namespace {

constexpr int kReport = 0;  // standard error: the steps' own lines go to standard output

void line(const std::string& text) { rt::write_line(kReport, text); }

// 30 chromosomes, positions and names in random order.
void write_map(const std::string& file, int32_t n) {
  std::string text = "SNP_ID CHR POS\n";
  SplitMix r{7};
  for (int32_t k = 0; k < n; ++k) {
    const uint64_t w = r.next();
    text += "rs" + std::to_string(w % 100000000u) + " " + std::to_string(1 + (w >> 32) % 30) + " " +
            std::to_string((w >> 40) % 150000000u) + "\n";
  }
  FILE* f = std::fopen(file.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// One read_line_words pass over the file and sortmat on the same records.
double floor_of_map(const std::string& file, int32_t n) {
  return orvex::bench::seconds([&] {
    rt::open_unit(g::kMapUnit, rt::OpenOptions::old_for_reading(file));
    std::vector<int32_t> values(50, 0);
    orvex::model::WordList words(50, g::kMapNameWidth);
    constexpr int32_t width = 4 + 13;
    std::vector<int32_t> rec;
    rec.reserve(static_cast<size_t>(n) * width);
    int32_t count = 0, k = 0;
    orvex::model::read_line_words(g::kMapUnit, values, words, count);
    for (;;) {
      orvex::model::read_line_words(g::kMapUnit, values, words, count);
      if (count < 0) break;
      rec.insert(rec.end(), width, 0);
      int32_t* r = rec.data() + static_cast<size_t>(k) * width;
      r[0] = ++k;
      r[1] = values[1];
      r[2] = values[2];
      std::memcpy(r + 3, words[0].data(), g::kMapNameWidth);
    }
    rt::close_unit(g::kMapUnit);
    std::vector<int32_t> keys;
    for (int32_t j = 2; j <= 16; ++j) keys.push_back(j);
    orvex::hashing::sortmat(rec, width, k, keys, -1, std::nullopt, "ii" + std::string(13, 'a'));
  });
}

// Genotypes in Hardy-Weinberg proportions over frequencies 0.05..0.95, 2 % missing.
void fill(int32_t na, int32_t ns) {
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  gs.genotypes.resize(static_cast<size_t>(na) * static_cast<size_t>(ns));
#pragma omp parallel for schedule(static)
  for (int32_t c = 0; c < ns; ++c) {
    SplitMix s{static_cast<uint64_t>(c) * 7919u + 1u};
    const uint32_t pi = static_cast<uint32_t>((0.05 + 0.9 * static_cast<double>(c % 97) / 96.0) * 4294967295.0);
    double* col = gs.genotypes.data() + static_cast<size_t>(c) * static_cast<size_t>(na);
    for (int32_t e = 0; e < na; ++e) {
      const uint64_t w = s.next();
      double gt = ((w & 0xffffffffu) < pi ? 1 : 0) + ((w >> 32) < pi ? 1 : 0);
      if ((s.next() & 1023) < 20) gt = 5;
      col[e] = gt;
    }
  }
  g::genomic_options_state().transpose_markers = false;
}

void write_bed(int32_t na, int32_t ns, const g::GenotypeMatrixView& v) {
  orvex::bench::write_plink_set("g", na, ns, [&](int32_t i, int32_t k) { return v(i, k); });
}

double plain_read(const g::GenotypeMatrixView& v, int threads) {
  double sum = 0;
  const double t = orvex::bench::seconds([&] {
    const int saved = rt::max_threads();
    omp_set_num_threads(threads);
    sum = orvex::bench::plain_read_sum(v.m.data, v.m.rows * v.m.cols);
    omp_set_num_threads(saved);
  });
  if (sum < 0) line("?");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line("usage: bench_genomic_map DIR [--lines N] [--animals A] [--markers M] [--threads \"1 8\"] [--repeat R]");
    return 1;
  }
  const std::string dir = argv[1];
  int32_t n_lines = 800000, na = 10000, ns = 50000, repeat = 3;
  std::vector<int> teams{1, 8};
  for (int a = 2; a + 1 < argc; a += 2) {
    const std::string k = argv[a], val = argv[a + 1];
    if (k == "--lines") n_lines = std::stoi(val);
    else if (k == "--animals") na = std::stoi(val);
    else if (k == "--markers") ns = std::stoi(val);
    else if (k == "--repeat") repeat = std::stoi(val);
    else if (k == "--threads") teams = orvex::bench::team_list(val);
  }
  orvex::bench::work_in(dir);

  g::reset_genomic_states();
  write_map("map.txt", n_lines);
  g::GenomicOptions& o = g::genomic_options_state();
  o.map_file = "map.txt";
  o.use_map = true;
  o.map_has_header = true;
  g::genomic_genotype_store().n_snp = n_lines;
  double ours = 1e30, floor = 1e30;
  for (int r = 0; r < repeat; ++r) {
    floor = std::min(floor, floor_of_map("map.txt", n_lines));
    ours = std::min(ours, orvex::bench::seconds([] { g::read_genomic_map(); }));
  }
  line(rt::fmt("(a,i0,a,f8.3,a,f8.3,a,f6.2,a)", "map of ", n_lines, " lines: read and ranked ", ours,
               " s; one read_line_words pass + sortmat ", floor, " s; ratio ", ours / floor, " (machine shared)"));

  g::reset_genomic_states();
  fill(na, ns);
  const g::GenotypeMatrixView v = g::genomic_genotype_view();
  std::vector<double> freq(static_cast<size_t>(ns), 0.0);
  for (int32_t i = 0; i < ns; ++i) {
    double sum = 0, calls = 0;
    for (int32_t k = 0; k < na; ++k)
      if (v(i, k) != 5) {
        sum += v(i, k);
        calls += 1;
      }
    freq[static_cast<size_t>(i)] = calls > 0 ? sum / (2 * calls) : 0;
  }
  g::genomic_options_state().hwe = true;
  std::vector<int8_t> flags(static_cast<size_t>(ns), 0);

  for (const int t : teams) {
    double best_plain = 1e30, best = 1e30;
    for (int r = 0; r < repeat; ++r) {
      best_plain = std::min(best_plain, plain_read(v, t));
      std::fill(flags.begin(), flags.end(), 0);
      best = std::min(best, orvex::bench::seconds([&] { g::qc_hwe(v, freq, flags, t); }));
    }
    line(rt::fmt("(a,i2,a,f8.3,a,f8.3,a,f6.2)", "threads ", t, "  heterozygosity check ", best, " s; plain read ",
                 best_plain, " s; share of plain read ", best_plain / best));
    if (t == 8) {
      write_bed(na, ns, v);
      double peer = 1e30;
      for (int r = 0; r < repeat; ++r)
        peer = std::min(peer, orvex::bench::timed_peer_run({"/usr/bin/plink1.9", "--bfile", "g", "--hardy",
                                                            "--nonfounders", "--threads", "8", "--out", "pl"}));
      line(rt::fmt("(a,f8.3,a,f8.3,a,f6.2)", "8 threads: heterozygosity check ", best,
                   " s; plink1.9 --hardy --nonfounders ", peer, " s; plink / ours ", peer / best));
    }
  }
  return 0;
}
