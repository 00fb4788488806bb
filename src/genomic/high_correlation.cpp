// Pairs of SNPs whose genotypes are the same, or the same with the two
// homozygotes swapped, for nearly every animal: the later SNP of the pair
// carries no information of its own and is removed.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genotype_store.h"
#include "genomic/marker_redundancy.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Codes as the counting truncates them: 0, 1, 2, or kNoCode for the missing
// code and for any value that truncates to something else (it then has no
// cell in the table).
constexpr int8_t kNoCode = -1;

int8_t truncated_code(double v) {
  // Only values in (-1, 3) truncate to 0, 1 or 2; the test also keeps not a
  // number and huge values away from the conversion.
  if (!(v > -1.0 && v < 3.0)) return kNoCode;
  return static_cast<int8_t>(static_cast<int>(v));
}

void load_codes(const GenotypeMatrixView& g, int64_t i, std::vector<int8_t>& out) {
  const rt::VectorRef<double> v = g.snp(i);
  for (int64_t k = 0; k < v.size; ++k) out[static_cast<size_t>(k)] = truncated_code(v[k]);
}

using CountTable = std::array<std::array<int32_t, 3>, 3>;

void write_pair(QcReportFile& f, std::string_view text, int64_t i, int64_t j, int32_t n, double fi, double fj,
                double same, double opposite, const CountTable& t, bool table) {
  f.fmt("(a,3i10,4f10.5)", text, static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1), n, fi, fj, same,
        opposite);
  if (table)
    for (const auto& row : t) f.list(row[0], row[1], row[2]);
}

}  // namespace

int32_t qc_high_correlation(const GenotypeMatrixView& g, std::span<const double> freq_qc,
                            std::span<int8_t> snpflag) {
  GenomicOptions& o = genomic_options_state();
  const int64_t ns = g.n_snp(), na = g.n_anim();
  if (static_cast<int64_t>(snpflag.size()) != ns || static_cast<int64_t>(freq_qc.size()) != ns)
    rt::stop_with_list(redundancy_msg::kSizes, static_cast<int64_t>(snpflag.size()),
                       static_cast<int64_t>(freq_qc.size()), ns);
  rt::write_fmt(rt::kStdoutUnit, "(/,a)", redundancy_msg::kHighCorrTitle);
  const bool detail = o.msg >= 11;
  if (detail) o.output_high_correlation = true;
  std::optional<QcReportFile> file;
  if (o.output_high_correlation) file.emplace(kHighCorrelationFile, -1);
  const double x = o.highcorr_freq_range, y = o.highcorr_other_share;
  std::vector<int8_t> gi(static_cast<size_t>(na));
  int32_t removed = 0;
  // Without the full tables at message level 11, a pair whose mismatches
  // of both kinds already exceed what a share of y over all animals allows
  // cannot reach y, whatever n becomes: the count stops there. The one
  // animal to spare keeps the decision clear of rounding.
  const double hopeless = (1.0 - y) * static_cast<double>(na) + 1.0;
  constexpr int64_t kChunk = 64;
  for (int64_t i = 0; i < ns; ++i) {
    if (snpflag[static_cast<size_t>(i)] != 0) continue;  // it can neither remove nor be removed
    load_codes(g, i, gi);
    for (int64_t j = i + 1; j < ns; ++j) {
      if (snpflag[static_cast<size_t>(j)] != 0) continue;
      if (!(std::fabs(freq_qc[static_cast<size_t>(i)] - freq_qc[static_cast<size_t>(j)]) <= x)) continue;
      const rt::VectorRef<double> vj = g.snp(j);
      CountTable t{};
      int32_t n = 0, miss_same = 0, miss_opposite = 0;
      bool gave_up = false;
      for (int64_t k0 = 0; k0 < na && !gave_up; k0 += kChunk) {
        const int64_t k1 = std::min(na, k0 + kChunk);
        for (int64_t k = k0; k < k1; ++k) {
          const int8_t a = gi[static_cast<size_t>(k)], b = truncated_code(vj[k]);
          if (a == kNoCode || b == kNoCode) continue;
          ++t[static_cast<size_t>(a)][static_cast<size_t>(b)];
          ++n;
          miss_same += a != b;
          miss_opposite += a != 2 - b;
        }
        gave_up = !detail && miss_same >= hopeless && miss_opposite >= hopeless;
      }
      if (gave_up) continue;
      const double same = static_cast<double>(t[0][0] + t[1][1] + t[2][2]) / static_cast<double>(n);
      const double opposite = static_cast<double>(t[0][2] + t[1][1] + t[2][0]) / static_cast<double>(n);
      const double fi = freq_qc[static_cast<size_t>(i)], fj = freq_qc[static_cast<size_t>(j)];
      if (same >= y || opposite >= y) {
        if (file) write_pair(*file, redundancy_msg::kHighCorrPair, i, j, n, fi, fj, same, opposite, t, detail);
        snpflag[static_cast<size_t>(j)] = 7;
        rt::VectorRef<double> v = g.snp(j);
        for (int64_t k = 0; k < v.size; ++k) v[k] = kMissingGenotype;
        note_genotype_snps_filled(g.m.data, std::span<const int64_t>(&j, 1), kMissingGenotype);
        ++removed;
      } else if (detail) {
        write_pair(*file, redundancy_msg::kHighCorrCheck, i, j, n, fi, fj, same, opposite, t, true);
      }
    }
  }
  rt::write_list(rt::kStdoutUnit, redundancy_msg::kHighCorrDeleted, removed);
  if (file) file->close();
  return removed;
}

}  // namespace orvex::genomic
