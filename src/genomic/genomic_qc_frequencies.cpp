// Allele frequencies of the genomic quality control: "freqdata.count", the
// heterozygosity reports, the statistics blocks, the user's frequency file
// and the frequencies of the data left after the checks.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "genomic/correlation_helpers.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

constexpr int kReportUnit = 500;

// Per-SNP counts over all animals.
struct SnpTally {
  int32_t missing = 0;
  int32_t het = 0;
  int32_t called = 0;
  double sum = 0.0;
};

// Per-animal counts over all SNPs.
struct AnimalTally {
  int32_t missing = 0;
  int32_t het = 0;
};

// Half the mean of the called genotypes, 0 without any.
double half_mean(int32_t n, double sum) { return n > 0 ? 0.5 * (sum / static_cast<double>(n)) : 0.0; }

float het_ratio(int32_t het, int32_t obs) {
  return obs > 0 ? static_cast<float>(het) / static_cast<float>(obs) : 0.0f;
}

// The frequency file's records, one line each, for the list-directed read
// (which goes on to the next line when a line holds too few values).
class FreqFileRecords : public rt::RecordSource {
 public:
  explicit FreqFileRecords(rt::LineReader& r) : r_(r) {}
  int next(std::string& line) override {
    std::string_view v;
    if (!r_.next(v)) return r_.failed() ? rt::kIostatError : rt::kIostatEnd;
    line.assign(v);
    return rt::kIostatOk;
  }

 private:
  rt::LineReader& r_;
};

// Per-SNP code counts of a store with markers in rows, read in storage
// order: each thread takes a share of the animals and counts them in packed
// words over tiles of SNPs that stay in cache, unpacking the words before a
// field could overflow; then the threads' counts are summed. `out` holds four
// counts a SNP: ones, twos, missing codes and other values.
void snp_row_code_counts(const GenotypeMatrixView& v, int team, std::vector<int32_t>& out) {
  constexpr int64_t kTile = 16384;
  const rt::MatrixRef<double> m = v.m;
  const int64_t ns = v.n_snp(), na = v.n_anim();
  out.resize(static_cast<size_t>(4 * ns));
  rt::UnsetVector<int32_t> parts;
#pragma omp parallel num_threads(team)
  {
    const int t = omp_get_thread_num(), nt = omp_get_num_threads();
#pragma omp single
    {
      rt::note_team("allele frequencies");
      parts.resize(static_cast<size_t>(nt) * static_cast<size_t>(4 * ns));
    }
    int32_t* mine = parts.data() + static_cast<int64_t>(t) * 4 * ns;
    std::fill(mine, mine + 4 * ns, 0);
    rt::UnsetVector<uint64_t> packed(static_cast<size_t>(std::min(ns, kTile)));
    const int64_t k0 = na * t / nt, k1 = na * (t + 1) / nt;
    for (int64_t s0 = 0; s0 < ns; s0 += kTile) {
      const int64_t len = std::min(kTile, ns - s0);
      for (int64_t c0 = k0; c0 < k1; c0 += kTallyLimit) {
        std::fill(packed.begin(), packed.begin() + len, 0);
        const int64_t c1 = std::min(k1, c0 + kTallyLimit);
        for (int64_t k = c0; k < c1; ++k) add_code_tallies(m.data + k * m.col_stride + s0, len, packed.data());
        for (int64_t j = 0; j < len; ++j) {
          const uint64_t p = packed[static_cast<size_t>(j)];
          int32_t* c = mine + 4 * (s0 + j);
          c[0] += tally_field(p, kTallyOne);
          c[1] += tally_field(p, kTallyTwo);
          c[2] += tally_field(p, kTallyMissing);
          c[3] += tally_field(p, kTallyOther);
        }
      }
    }
#pragma omp barrier
#pragma omp for schedule(static)
    for (int64_t j = 0; j < 4 * ns; ++j) {
      int32_t sum = 0;
      for (int u = 0; u < nt; ++u) sum += parts[static_cast<size_t>(u * 4 * ns + j)];
      out[static_cast<size_t>(j)] = sum;
    }
  }
}

}  // namespace

void qc_frequencies(QcWork& w) {
  std::vector<SnpTally> t(static_cast<size_t>(w.n_snp));
  // Without branches: on random genotypes a test per genotype is guessed
  // wrong a third of the time. Adding 0 for a missing genotype leaves the
  // sum's bits as they are.
  auto body = [](SnpTally& a, int64_t, double g) {
    const bool missing = g == kMissingGenotype;
    a.missing += missing ? 1 : 0;
    a.called += missing ? 0 : 1;
    a.sum += missing ? 0.0 : g;
    a.het += g == 1.0 ? 1 : 0;
  };
  const rt::MatrixRef<double> m = w.g.m;
  if (!w.g.snp_rows && m.row_stride == 1) {
    // A SNP of codes only is counted on vectors: its sum in animal order
    // adds whole numbers below 2^53, so it is exactly ones + 2 twos, the
    // same bits. Any other value sends the SNP through the body.
    const int64_t na = w.g.n_anim();
#pragma omp parallel for schedule(static) num_threads(w.team)
    for (int64_t i = 0; i < w.n_snp; ++i) {
      if (i == 0) rt::note_team("allele frequencies");
      const double* col = m.data + i * m.col_stride;
      const GenotypeCodeCounts c = count_genotype_codes(col, na);
      SnpTally a;
      if (c.other == 0) {
        a.missing = static_cast<int32_t>(c.missing);
        a.called = static_cast<int32_t>(na - c.missing);
        a.sum = static_cast<double>(c.ones + 2 * c.twos);
        a.het = static_cast<int32_t>(c.ones);
      } else {
        for (int64_t k = 0; k < na; ++k) body(a, k, col[k]);
      }
      t[static_cast<size_t>(i)] = a;
    }
  } else if (w.g.snp_rows && m.row_stride == 1) {
    // The same counts read in storage order; a SNP holding other values
    // walks its genotypes in animal order through the body.
    std::vector<int32_t> c;
    snp_row_code_counts(w.g, w.team, c);
    std::vector<int64_t> odd;
    for (int64_t i = 0; i < w.n_snp; ++i) {
      const int32_t* ci = c.data() + 4 * i;
      if (ci[3] != 0) {
        odd.push_back(i);
        continue;
      }
      SnpTally& a = t[static_cast<size_t>(i)];
      a.missing = ci[2];
      a.called = w.n_anim - ci[2];
      a.sum = static_cast<double>(ci[0] + 2 * static_cast<int64_t>(ci[1]));
      a.het = ci[0];
    }
    const int64_t n_odd = static_cast<int64_t>(odd.size());
#pragma omp parallel for schedule(static) num_threads(w.team)
    for (int64_t j = 0; j < n_odd; ++j) {
      const int64_t i = odd[static_cast<size_t>(j)];
      SnpTally& a = t[static_cast<size_t>(i)];
      for (int64_t k = 0; k < w.n_anim; ++k) body(a, k, w.g(i, k));
    }
  } else {
    snp_pass(w.g, std::span<SnpTally>(t), w.team, "allele frequencies", body);
  }
  w.snp_missing.resize(t.size());
  for (size_t i = 0; i < t.size(); ++i) w.snp_missing[i] = t[i].missing;
  const bool trace = genomic_options_state().msg >= 500;
  QcReportFile out(kFreqCountFile, kReportUnit);
  const rt::Format& f = rt::cached_format("(I10,F10.6)");
  for (int32_t i = 1; i <= w.n_snp; ++i) {
    const SnpTally& a = t[static_cast<size_t>(i - 1)];
    const double p = half_mean(a.called, a.sum);
    w.freq_computed[static_cast<size_t>(i - 1)] = p;
    const std::array<rt::OutItem, 2> items{rt::out_item(i), rt::out_item(p)};
    out.line(f, items);
    // The frequency just computed: the centring frequencies are not chosen yet.
    if (trace)
      rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i6,a,f10.4)", "@ snp ", i, " errors in file (5): ", a.missing,
                    " mu: ", p);
  }
  out.close();
}

void qc_heterozygosity_reports(QcWork& w) {
  std::vector<SnpTally> t(static_cast<size_t>(w.n_snp));
  snp_pass(w.g, std::span<SnpTally>(t), w.team, "heterozygosity by SNP", [](SnpTally& a, int64_t, double g) {
    a.missing += g == kMissingGenotype ? 1 : 0;
    a.het += g == 1.0 ? 1 : 0;
  });
  QcReportFile snps(kHeteFile, kReportUnit);
  const rt::Format& f = rt::cached_format("(4I10,F10.6)");
  for (int32_t i = 1; i <= w.n_snp; ++i) {
    const SnpTally& a = t[static_cast<size_t>(i - 1)];
    const int32_t obs = w.n_anim - a.missing;
    const std::array<rt::OutItem, 5> items{rt::out_item(i), rt::out_item(a.missing), rt::out_item(a.het),
                                           rt::out_item(obs), rt::out_item(het_ratio(a.het, obs))};
    snps.line(f, items);
  }
  snps.close();

  std::vector<AnimalTally> u(static_cast<size_t>(w.n_anim));
  animal_pass(w.g, std::span<AnimalTally>(u), w.team, "heterozygosity by animal",
              [](AnimalTally& a, int64_t, double g) {
                a.missing += g == kMissingGenotype ? 1 : 0;
                a.het += g == 1.0 ? 1 : 0;
              });
  const bool orig = genomic_options_state().lorigID;
  QcReportFile anims(kHeteAnimFile, kReportUnit);
  for (int32_t k = 1; k <= w.n_anim; ++k) {
    const AnimalTally& a = u[static_cast<size_t>(k - 1)];
    const int32_t obs = w.n_snp - a.missing;
    if (orig) anims.fmt("(A,3I10,F10.6)", qc_original_id(k - 1), a.missing, a.het, obs, het_ratio(a.het, obs));
    else anims.fmt("(4I10,F10.6)", k, a.missing, a.het, obs, het_ratio(a.het, obs));
  }
  anims.close();
}

void qc_frequency_statistics(std::span<const double> v, bool after_checks) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const double x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  // An empty vector keeps the largest finite value and its negative.
  if (v.empty()) {
    lo = std::numeric_limits<double>::max();
    hi = -lo;
  }
  const rt::VectorRef<const double> x(v.data(), static_cast<int64_t>(v.size()));
  rt::write_line(rt::kStdoutUnit, "");
  if (after_checks) rt::write_fmt(rt::kStdoutUnit, "(A,/,A)", qc_msg::kStatsTitleAfter1, qc_msg::kStatsTitleAfter2);
  else rt::write_fmt(rt::kStdoutUnit, "(A)", qc_msg::kStatsTitle);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,I10,1X,4(/,A,1X,F10.3,1X))", "    N:    ", static_cast<int32_t>(v.size()),
                "    Mean: ", mean_real8(x), "    Min:  ", lo, "    Max:  ", hi,
                "    Var:  ", centered_variance(x));
}

void qc_read_frequency_file(QcWork& w) {
  const std::string name = genomic_options_state().freq_file;
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_list(rt::kStdoutUnit, qc_msg::kReadingFreq, name);
  open_error_stop(name);
  rt::LineReader reader;
  if (reader.open(name) != 0) rt::stop_with_lines({std::string(qc_msg::kCannotRead) + name});
  FreqFileRecords records(reader);
  int32_t k = 0;
  for (;;) {
    int32_t i = 0;
    double p = 0.0;
    if (rt::list_read_records(records, rt::in_refs(i, p)) != rt::kIostatOk) break;
    ++k;
    if (i != k) rt::stop_with_list(qc_msg::kFreqNotInOrder);
    if (k <= 10) rt::write_fmt(rt::kStdoutUnit, "(I10,F10.6)", i, p);
    // A frequency outside 0..1 would centre and scale G with nonsense.
    if (!(p >= 0.0 && p <= 1.0)) rt::stop_with_list(qc_msg::kFreqOutside, i, p);
    // Records beyond the SNPs are counted for the message, never stored.
    if (k <= w.n_snp) w.freq_file[static_cast<size_t>(k - 1)] = p;
  }
  if (k != w.n_snp) rt::stop_with_list(qc_msg::kFreqReadError, k, w.n_snp);
  rt::write_list(rt::kStdoutUnit, k, qc_msg::kFreqRecordsRead);
}

void qc_frequencies_of_animals_in_use(QcWork& w, std::vector<double>& freq) {
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
  std::vector<SnpTally> t(static_cast<size_t>(w.n_snp));
  snp_pass(w.g, std::span<SnpTally>(t), w.team, "allele frequencies of animals in use",
           [&flags](SnpTally& a, int64_t k, double g) {
             const bool counted = g != kMissingGenotype && flags[static_cast<size_t>(k)] == 0;
             a.called += counted ? 1 : 0;
             a.sum += counted ? g : 0.0;
           });
  freq.resize(static_cast<size_t>(w.n_snp));
  for (size_t i = 0; i < t.size(); ++i) freq[i] = half_mean(t[i].called, t[i].sum);
}

void qc_frequencies_after_checks(QcWork& w) {
  qc_frequencies_of_animals_in_use(w, w.freq_computed);
  QcReportFile out(kFreqAfterCleanFile, kReportUnit);
  const rt::Format& f = rt::cached_format("(I10,F10.6,1X,A)");
  for (int32_t i = 1; i <= w.n_snp; ++i) {
    const std::array<rt::OutItem, 3> items{rt::out_item(i),
                                           rt::out_item(w.freq_computed[static_cast<size_t>(i - 1)]),
                                           rt::out_item(snp_flag_label(w.snpflag[static_cast<size_t>(i - 1)]))};
    out.line(f, items);
  }
  out.close();
}

}  // namespace orvex::genomic
