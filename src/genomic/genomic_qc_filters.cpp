// The filters the genomic quality-control driver runs itself: SNP call rate,
// minor-allele frequency, monomorphism and animal call rate. A removed SNP is
// blanked (every genotype becomes missing); a removed animal keeps its
// genotypes and only its flag changes.
#include <algorithm>
#include <string>

#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genotype_store.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

constexpr int kCallRateUnit = 90;
constexpr int kGenCallRateUnit = 333;
constexpr int kCallRateAnimUnit = 334;

// Blanks the SNPs listed and gives `code` to those still in use.
void remove_snps(QcWork& w, const std::vector<int64_t>& snps, int8_t code, const char* label) {
  fill_snps(w.g, snps, kMissingGenotype, w.team, label);
  for (const int64_t i : snps)
    if (w.snpflag[static_cast<size_t>(i)] == 0) w.snpflag[static_cast<size_t>(i)] = code;
}

// A genotype truncated toward zero to a small integer is the missing code.
bool truncates_to_missing(double g) { return g >= 5.0 && g < 6.0; }

}  // namespace

void qc_snp_call_rate(QcWork& w) {
  const GenomicOptions& o = genomic_options_state();
  const double t = o.callrate;
  if (t == 0.0) return;
  std::vector<int32_t> called(static_cast<size_t>(w.n_snp), 0);
  const rt::MatrixRef<double> m = w.g.m;
  const int64_t na = w.g.n_anim();
  // The flagged SNPs, counted again: the steps since the frequencies may
  // have blanked them.
  std::vector<int64_t> flagged;
  for (int64_t i = 0; i < w.n_snp; ++i)
    if (w.snpflag[static_cast<size_t>(i)] != 0) flagged.push_back(i);
  const int64_t n_flagged = static_cast<int64_t>(flagged.size());
  // Across rows a flagged SNP costs a line of memory per genotype: past an
  // eighth of the SNPs a whole pass is cheaper.
  const bool counted =
      w.snp_missing.size() == static_cast<size_t>(w.n_snp) && (!w.g.snp_rows || 8 * n_flagged <= w.n_snp);
  if (counted) {
    for (int64_t i = 0; i < w.n_snp; ++i)
      called[static_cast<size_t>(i)] = static_cast<int32_t>(na - w.snp_missing[static_cast<size_t>(i)]);
#pragma omp parallel for schedule(static) num_threads(w.team)
    for (int64_t j = 0; j < n_flagged; ++j) {
      if (j == 0) rt::note_team("SNP call rate");
      const int64_t i = flagged[static_cast<size_t>(j)];
      int32_t n = 0;
      for (int64_t k = 0; k < na; ++k) n += w.g(i, k) != kMissingGenotype ? 1 : 0;
      called[static_cast<size_t>(i)] = n;
    }
  } else if (!w.g.snp_rows && m.row_stride == 1) {
#pragma omp parallel for schedule(static) num_threads(w.team)
    for (int64_t i = 0; i < w.n_snp; ++i) {
      if (i == 0) rt::note_team("SNP call rate");
      called[static_cast<size_t>(i)] =
          static_cast<int32_t>(na - count_genotype_codes(m.data + i * m.col_stride, na).missing);
    }
  } else if (m.row_stride == 1) {
    // Markers in rows: the missing codes counted in storage order.
    column_tallies(m, w.n_snp, w.team, "SNP call rate", std::span<int32_t>(called),
                   [&](const double* col, int64_t, int32_t* missing) { add_missing_codes(col, w.n_snp, missing); });
    for (int32_t& n : called) n = static_cast<int32_t>(na - n);
  } else {
    snp_pass(w.g, std::span<int32_t>(called), w.team, "SNP call rate", [](int32_t& n, int64_t, double g) {
      if (g != kMissingGenotype) ++n;
    });
  }
  std::optional<QcReportFile> out;
  if (o.out_callrate) out.emplace(kCallRateFile, kCallRateUnit);
  std::vector<int64_t> low;
  int32_t count = 0;
  for (int32_t i = 1; i <= w.n_snp; ++i) {
    const int32_t n = called[static_cast<size_t>(i - 1)];
    const double rate = static_cast<double>(n) / static_cast<double>(w.n_anim);
    if (out) out->list(i, rate, w.n_anim - n, w.n_anim);
    if (t > rate) {
      ++count;
      if (o.use_callrate) low.push_back(i - 1);
    }
  }
  if (out) out->close();
  remove_snps(w, low, 1, "SNP call rate removal");
  rt::write_line(rt::kStdoutUnit, "");
  if (o.use_callrate)
    rt::write_fmt(rt::kStdoutUnit, "(A,F5.2,A,I0)", qc_msg::kCallRateRemoved, t, qc_msg::kWillRemoved, count);
  else if (count >= 1)
    rt::write_fmt(rt::kStdoutUnit, "(A,F5.2,A,I0)", qc_msg::kCallRateRemoved, t, qc_msg::kExistNotRemoved, count);
}

void qc_minor_allele_frequency(QcWork& w) {
  const double m = genomic_options_state().minfreq;
  if (m == 0.0) return;
  std::vector<int64_t> low;
  for (int32_t i = 0; i < w.n_snp; ++i) {
    const double f = w.freq_qc[static_cast<size_t>(i)];
    if (m > f || m > 1.0 - f) low.push_back(i);
  }
  remove_snps(w, low, 2, "MAF removal");
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_fmt(rt::kStdoutUnit, "(A,F5.2,A,I0)", qc_msg::kMafRemoved, m, qc_msg::kWillRemoved,
                static_cast<int32_t>(low.size()));
}

void qc_monomorphic(QcWork& w) {
  const bool remove = genomic_options_state().monomorphic;
  std::vector<int64_t> mono;
  for (int32_t i = 0; i < w.n_snp; ++i) {
    const double f = w.freq_qc[static_cast<size_t>(i)];
    if (f == 0.0 || f == 1.0) mono.push_back(i);
  }
  if (remove) remove_snps(w, mono, 3, "monomorphic removal");
  const int32_t count = static_cast<int32_t>(mono.size());
  rt::write_line(rt::kStdoutUnit, "");
  if (remove) rt::write_fmt(rt::kStdoutUnit, "(A,I0)", qc_msg::kMonoRemoved, count);
  else if (count >= 1) rt::write_fmt(rt::kStdoutUnit, "(A,I0)", qc_msg::kMonoExist, count);
}

void qc_animal_call_rate(QcWork& w) {
  const GenomicOptions& o = genomic_options_state();
  const double t = o.callrate_anim;
  if (t == 0.0) return;
  GenotypeStore& gs = genomic_genotype_store();
  GenomicSetupState& s = genomic_setup_state();
  QcReportFile low_file(kGenCallRateFile, kGenCallRateUnit);
  s.low_callrate_animals = 0;
  int32_t in_use = 0;
  for (const int8_t f : w.snpflag)
    if (f == 0) ++in_use;
  std::optional<QcReportFile> out;
  if (o.out_callrate) out.emplace(kCallRateAnimFile, kCallRateAnimUnit);
  std::vector<int32_t> called(static_cast<size_t>(w.n_anim), 0);
  const std::vector<int8_t>& flags = w.snpflag;
  const rt::MatrixRef<double> m = w.g.m;
  if (!w.g.snp_rows && m.row_stride == 1) {
    // The SNPs in use read in storage order, each thread's share counted in
    // missing counts of its own over all animals.
    column_tallies(m, w.n_anim, w.team, "animal call rate", std::span<int32_t>(called),
                   [&](const double* col, int64_t i, int32_t* missing) {
                     if (flags[static_cast<size_t>(i)] == 0) add_truncated_missing(col, w.n_anim, missing);
                   });
    for (int32_t& n : called) n = in_use - n;
  } else if (m.row_stride == 1) {
    // Markers in rows: each animal's genotypes lie side by side; its SNPs in
    // use are counted run by run.
    const std::vector<std::pair<int64_t, int64_t>> runs = runs_in_use(flags);
#pragma omp parallel for schedule(static) num_threads(w.team)
    for (int64_t k = 0; k < w.n_anim; ++k) {
      if (k == 0) rt::note_team("animal call rate");
      const double* col = m.data + k * m.col_stride;
      int64_t missing = 0;
      for (const auto& [first, last] : runs) missing += count_truncated_missing(col + first, last - first);
      called[static_cast<size_t>(k)] = static_cast<int32_t>(in_use - missing);
    }
  } else {
    animal_pass(w.g, std::span<int32_t>(called), w.team, "animal call rate",
                [&flags](int32_t& n, int64_t i, double g) {
                  if (flags[static_cast<size_t>(i)] == 0 && !truncates_to_missing(g)) ++n;
                });
  }
  for (int32_t k = 1; k <= w.n_anim; ++k) {
    const double rate = static_cast<double>(called[static_cast<size_t>(k - 1)]) / static_cast<double>(in_use);
    if (out) out->list(k, rate);
    if (!(rate < t)) continue;
    if (o.use_callrate_anim) {
      if (o.lorigID)
        low_file.fmt("(A,I10,1X,A,1X,F5.2)", qc_msg::kLowCallOrig, qc_pedigree_code(k - 1), qc_original_id(k - 1),
                     rate);
      else low_file.fmt("(A,I10,F5.2)", qc_msg::kLowCall, qc_pedigree_code(k - 1), rate);
      gs.GenFlag[static_cast<size_t>(k - 1)] = 1;
    }
    ++s.low_callrate_animals;
  }
  low_file.close();
  if (out) out->close();
  if (o.use_callrate_anim)
    rt::write_fmt(rt::kStdoutUnit, "(/,A,F5.2,A,I0)", qc_msg::kAnimRemoved, t, "): ", s.low_callrate_animals);
  else if (s.low_callrate_animals >= 1)
    rt::write_fmt(rt::kStdoutUnit, "(/,A,F5.2,A,I0)", qc_msg::kAnimShould, t, "): ", s.low_callrate_animals);
}

}  // namespace orvex::genomic
