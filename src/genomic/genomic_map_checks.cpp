// The checks that rest on the map or on lists the user gives: chromosome
// inclusion and exclusion, the masking of sex-chromosome SNPs, the
// Hardy-Weinberg heterozygosity check and the excluded samples.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_passes.h"
#include "genomic/genotype_store.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Every user of the map table that cannot work without it goes through here: the map must be both
// requested in the options and actually loaded, otherwise the run stops.
const GenomicMapState& map_or_stop() {
  const GenomicMapState& m = genomic_map_state();
  if (!genomic_options_state().use_map || !m.present) rt::stop_with_list(map_msg::kNoMap);
  return m;
}

// Overwrites the SNP's genotypes with the missing code for every animal. The values are lost, so a
// caller must finish counting a SNP before blanking it. The fill is then reported by matrix and
// SNP index.
void blank_snp(const GenotypeMatrixView& g, int64_t i) {
  runtime::VectorRef<double> v = g.snp(i);
  for (int64_t k = 0; k < v.size; ++k) v[k] = kMissingGenotype;
  note_genotype_snps_filled(g.m.data, std::span<const int64_t>(&i, 1), kMissingGenotype);
}

struct HetCalls {
  int32_t het = 0;
  int32_t calls = 0;
};

}  // namespace

// Turns the inclusion list into its complement and stores that as the exclusion list, so it has to
// run before exclude_chromosomes to have an effect. With chromosomes up to 5 and {1, 3} included,
// the list becomes {2, 4, 5}; if the user also excluded 3, it becomes {2, 3, 4, 5}.
void include_chromosomes() {
  GenomicOptions& o = genomic_options_state();
  if (o.msg > 0) rt::write_fmt(rt::kStdoutUnit, "(/,A,50(I0,1X))", map_msg::kInclude, o.include_chr_list);
  const GenomicMapState& m = map_or_stop();
  int32_t maxchr = 0;
  for (const auto& r : m.map_table) maxchr = std::max(maxchr, r[1]);
  std::set<int32_t> drop;
  const std::set<int32_t> keep(o.include_chr_list.begin(), o.include_chr_list.end());
  // Runs over every number up to the largest, so numbers no SNP carries can enter the list. They
  // match nothing later, but the closing line of exclude_chromosomes counts them.
  for (int32_t c = 1; c <= maxchr; ++c)
    if (keep.count(c) == 0) drop.insert(c);
  // Given with an exclusion list, both lists hold: a chromosome the user
  // excluded stays excluded.
  if (o.exclude_chr) drop.insert(o.exclude_chr_list.begin(), o.exclude_chr_list.end());
  // Coming from a set, the list is now ascending and free of duplicates.
  o.exclude_chr_list.assign(drop.begin(), drop.end());
  o.exclude_chr = true;
}

void exclude_chromosomes(const GenotypeMatrixView& g, std::span<int8_t> snpflag) {
  const GenomicOptions& o = genomic_options_state();
  if (o.msg > 0) rt::write_fmt(rt::kStdoutUnit, "(/,A,50(I0,1X))", map_msg::kExclude, o.exclude_chr_list);
  const GenomicMapState& m = map_or_stop();
  const std::set<int32_t> listed(o.exclude_chr_list.begin(), o.exclude_chr_list.end());
  // Keeps the message to one line per chromosome even when its SNPs are scattered over the map.
  std::set<int32_t> reported;
  // Map row i describes SNP i, so only the stretch covered by both the flags and the map can be
  // judged.
  const int64_t n =
      std::min<int64_t>(static_cast<int64_t>(snpflag.size()), static_cast<int64_t>(m.map_table.size()));
  int32_t previous = 0, count = 0;
  bool drop = false;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t c = m.map_table[static_cast<size_t>(i)][1];
    // The list is searched only when the chromosome changes. For the sequence 1, 1, 2, 1 with
    // chromosome 1 excluded, drop is decided at the first, third and fourth SNP, and the message
    // appears once.
    if (c != previous) {
      drop = listed.count(c) != 0;
      if (drop && reported.insert(c).second && o.msg > 0)
        rt::write_fmt(rt::kStdoutUnit, "(A,I0)", map_msg::kExcludeChr, c);
      previous = c;
    }
    if (!drop) continue;
    ++count;
    blank_snp(g, i);
    // Replaces whatever flag the SNP had; SNPs that were already flagged are counted as well.
    snpflag[static_cast<size_t>(i)] = 4;
  }
  rt::write_fmt(rt::kStdoutUnit, "(/,A,I0,A,I0,A,50(I0,1X))", " Excluded ", count, " SNPs from ",
                static_cast<int32_t>(o.exclude_chr_list.size()), " chromosomes: ", o.exclude_chr_list);
}

// Masking adds 100 to the flags of the sex chromosome and of every higher-numbered one, which
// keeps the old flag recoverable: 0 becomes 100 and 4 becomes 104. Unmasking subtracts 100 without
// testing for a mask, so each 'u' must follow one 's' on the same flags with the same map and
// options.
void mask_sex_chromosome(std::span<int8_t> snpflag, char action) {
  if (action != 's' && action != 'u') return;
  const int32_t sex = genomic_options_state().sex_chr;
  // A value below 1 names no sex chromosome.
  if (sex <= 0) {
    if (action == 's') {
      rt::write_line(rt::kStdoutUnit, "");
      rt::write_line(rt::kStdoutUnit, map_msg::kNoSex1);
      rt::write_line(rt::kStdoutUnit, map_msg::kNoSex2);
      rt::write_line(rt::kStdoutUnit, map_msg::kNoSex3);
    }
    return;
  }
  const GenomicMapState& m = genomic_map_state();
  const size_t n = std::min(snpflag.size(), m.map_table.size());
  // Flags are read as unsigned because a masked value above 127 is negative in int8_t. A flag of
  // exactly 100 marks a masked SNP that had no flag before.
  auto counts = [&](int32_t& masked, int32_t& clean) {
    masked = 0;
    clean = 0;
    for (size_t i = 0; i < snpflag.size(); ++i) {
      const int f = static_cast<uint8_t>(snpflag[i]);
      masked += f >= 100 ? 1 : 0;
      clean += f == 100 ? 1 : 0;
    }
  };
  int32_t masked = 0, clean = 0;
  if (action == 's') {
    for (size_t i = 0; i < n; ++i)
      if (m.map_table[i][1] >= sex) snpflag[i] = static_cast<int8_t>(static_cast<uint8_t>(snpflag[i]) + 100);
    counts(masked, clean);
    rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", map_msg::kMasked, masked);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", map_msg::kNoFlags, clean);
  } else {
    // Counted before the subtraction, while the masks are still visible.
    counts(masked, clean);
    rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", map_msg::kUnmasked, masked);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", map_msg::kNoFlags, clean);
    for (size_t i = 0; i < n; ++i)
      if (m.map_table[i][1] >= sex) snpflag[i] = static_cast<int8_t>(static_cast<uint8_t>(snpflag[i]) - 100);
  }
}

void qc_hwe(const GenotypeMatrixView& g, std::span<const double> freq, std::span<int8_t> snpflag, int team) {
  const double threshold = genomic_options_state().hwe_threshold;
  // The mask makes the sex-chromosome flags nonzero, and the test on snpflag below then passes
  // over them.
  mask_sex_chromosome(snpflag, 's');
  const int64_t ns = std::min<int64_t>(g.n_snp(), static_cast<int64_t>(snpflag.size()));
  // Sized by the matrix, not by ns, because both counting branches visit every SNP of the view.
  std::vector<HetCalls> acc(static_cast<size_t>(g.n_snp()));
  if (!g.snp_rows && g.m.row_stride == 1) {
    // Each SNP's genotypes lie side by side: counted on vectors, the check
    // runs at the speed of reading the store. The counts are integers, the
    // same whatever the order of the additions.
    const int64_t na = g.n_anim(), nsnp = g.n_snp();
    const runtime::MatrixRef<double> m = g.m;
#pragma omp parallel for schedule(static) num_threads(std::max(team, 1))
    // Each iteration writes only its own element of acc, so the threads need no locking.
    for (int64_t i = 0; i < nsnp; ++i) {
      if (i == 0) rt::note_team("qc_hwe");
      const GenotypeCodeCounts c = count_genotype_codes(m.data + i * m.col_stride, na);
      acc[static_cast<size_t>(i)] = HetCalls{static_cast<int32_t>(c.ones), static_cast<int32_t>(na - c.missing)};
    }
  } else {
    snp_pass<HetCalls>(g, std::span<HetCalls>(acc), std::max(team, 1), "qc_hwe",
                       [](HetCalls& a, int64_t, double v) {
                         // The same two counts taken genotype by genotype for other layouts:
                         // exactly 1 is a heterozygote, and anything but the missing code is a
                         // call.
                         a.het += v == 1.0 ? 1 : 0;
                         a.calls += v != kMissingGenotype ? 1 : 0;
                       });
  }
  int32_t count = 0;
  for (int64_t i = 0; i < ns; ++i) {
    const HetCalls& a = acc[static_cast<size_t>(i)];
    // The heterozygote share among the animals typed at the SNP: missing
    // genotypes alone must not make a SNP look out of equilibrium.
    if (a.calls == 0 || snpflag[static_cast<size_t>(i)] != 0) continue;
    const double observed = static_cast<double>(a.het) / static_cast<double>(a.calls);
    const double p = freq[static_cast<size_t>(i)];
    const double expected = 2.0 * p * (1.0 - p);
    // At p = 0.5 the expected share is 0.5; 30 heterozygotes among 100 calls give 0.3, a
    // difference of 0.2, removed at a threshold of 0.15 but kept at 0.25. Excess and deficit count
    // alike.
    if (std::abs(observed - expected) > threshold) {
      ++count;
      snpflag[static_cast<size_t>(i)] = 6;
      blank_snp(g, i);
    }
  }
  // Restores the flags masked at the start. The SNPs given flag 6 above had flag 0, so they were
  // not among those masked from 0 or 4.
  mask_sex_chromosome(snpflag, 'u');
  rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", map_msg::kHweRemoved, count);
}

// Sets flag 4 for the listed animals and leaves their genotypes alone. The heading counts list
// entries, including repeated numbers and those ignored below.
void exclude_samples() {
  const GenomicOptions& o = genomic_options_state();
  GenotypeStore& gs = genomic_genotype_store();
  rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", map_msg::kExcludedSamples,
                static_cast<int32_t>(o.exclude_sample_list.size()));
  const int64_t n = std::min<int64_t>(gs.n_genotyped, static_cast<int64_t>(gs.GenFlag.size()));
  for (const int32_t v : o.exclude_sample_list) {
    // Sample numbers start at 1, so number v sits at index v - 1; a number outside 1..n is
    // reported and the rest of the list is still handled.
    if (v < 1 || v > n) {
      rt::write_fmt(rt::kStdoutUnit, "(A,I0)", map_msg::kSampleIgnored, v);
      continue;
    }
    gs.GenFlag[static_cast<size_t>(v - 1)] = 4;
  }
}

}  // namespace orvex::genomic
