// Per-marker counting and masking over the marker store, and the
// Hardy-Weinberg test.
#include "qc/qc_stat_markers.h"

#include <cmath>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_counts.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "stats/chi_square_cdf.h"

namespace orvex::qc {

namespace gt = orvex::genotypes;

namespace {
size_t marker_slots(const QC_PARAMETERS& p) { return p.nmarker > 0 ? static_cast<size_t>(p.nmarker) : 0; }
size_t animal_slots(const QC_PARAMETERS& p) { return p.nanimal > 0 ? static_cast<size_t>(p.nanimal) : 0; }
// An index past the end counts as not set, so an empty mark vector means that nothing is left out.
bool is_set(const std::vector<int32_t>& v, size_t i) { return i < v.size() && v[i] != 0; }
}  // namespace

void qc_stat_allele_counts(const QC_PARAMETERS& p, std::vector<int32_t>& called, std::vector<double>& sums) {
  const size_t m = marker_slots(p);
  // Both results are sized and zeroed before the early return, so callers can index them even when
  // there are no animals.
  called.assign(m, 0);
  sums.assign(m, 0.0);
  if (m == 0 || animal_slots(p) == 0) return;
  switch (qc_stat_storage(p)) {
    case StatStorage::real64:
      gt::allele_sums_r8(qc_stat_real64(p), 'N', called, sums);
      break;
    case StatStorage::int8: {
      // The int8 and pack32 kernels sum whole codes into integers, which are then copied to the
      // real result; the real64 kernel fills sums directly.
      std::vector<int32_t> isum(m, 0);
      gt::allele_sums_i1(qc_stat_int8(p), 'T', called, isum);
      for (size_t i = 0; i < m; ++i) sums[i] = isum[i];
      break;
    }
    case StatStorage::pack32: {
      std::vector<int32_t> isum(m, 0);
      gt::ALLELE_COUNTS_32(qc_stat_pack32(p), 'T', called, isum, qc_stat_threads(p));
      for (size_t i = 0; i < m; ++i) sums[i] = isum[i];
      break;
    }
  }
}

bool qc_stat_marker_counts(QC_PARAMETERS& p, std::vector<int32_t>& called, std::vector<double>& sums,
                           std::vector<int32_t>& het) {
  // Older counts are dropped first, so the other storages do not leave counts behind that belong
  // to an earlier store.
  p.store_counts = {};
  if (qc_stat_storage(p) != StatStorage::pack32) {
    qc_stat_allele_counts(p, called, sums);
    return false;
  }
  const size_t m = marker_slots(p);
  QC_PARAMETERS::StoreCounts kept;
  kept.called.assign(m, 0);
  kept.allele.assign(m, 0);
  het.assign(m, 0);
  if (m > 0 && animal_slots(p) > 0)
    gt::allele_and_het_counts32(qc_stat_pack32(p), 'T', kept.called, kept.allele, het, qc_stat_threads(p));
  // The results are copied out before the kept vectors are moved into the record below; after the
  // move they can no longer be read.
  called = kept.called;
  sums.assign(kept.allele.begin(), kept.allele.end());
  // The address of the store serves as the mark of what was counted. kept_counts() compares it
  // later, so a store at another address makes these counts unusable. A change made in place is
  // not noticed that way, and such code has to correct the counts itself, as
  // qc_stat_mask_flagged_markers does.
  kept.store = p.genotypes_pack32.data();
  p.store_counts.store = kept.store;
  p.store_counts.called = std::move(kept.called);
  p.store_counts.allele = std::move(kept.allele);
  return true;
}

namespace {

// The kept counts when they are of the store as it stands.
const QC_PARAMETERS::StoreCounts* kept_counts(const QC_PARAMETERS& p) {
  const auto& k = p.store_counts;
  const size_t m = marker_slots(p);
  // Besides the address, both sizes must match nmarker, so the caller can index them by marker
  // without further checks.
  if (k.store == nullptr || k.store != p.genotypes_pack32.data() || k.called.size() != m || k.allele.size() != m)
    return nullptr;
  return &k;
}

}  // namespace

void qc_stat_allele_counts_kept(const QC_PARAMETERS& p, std::vector<int32_t>& called, std::vector<double>& sums) {
  const size_t m = marker_slots(p);
  const size_t n = animal_slots(p);
  called.assign(m, 0);
  sums.assign(m, 0.0);
  if (m == 0 || n == 0) return;
  switch (qc_stat_storage(p)) {
    case StatStorage::real64:
    case StatStorage::int8: {
      std::vector<int32_t> msel(m), asel(n);
      // These masked kernels take -1 for selected and 0 for left out, the reverse of the removal
      // marks. The packed kernel further down takes bytes with 1 for selected.
      for (size_t i = 0; i < m; ++i) msel[i] = is_set(p.marker_skip, i) ? 0 : -1;
      for (size_t j = 0; j < n; ++j) asel[j] = is_set(p.animal_skip, j) ? 0 : -1;
      if (qc_stat_storage(p) == StatStorage::real64) {
        gt::allele_sums_masked_r8(qc_stat_real64(p), 'N', msel, asel, called, sums);
      } else {
        std::vector<int32_t> isum(m, 0);
        gt::allele_sums_masked_i1(qc_stat_int8(p), 'T', msel, asel, called, isum);
        for (size_t i = 0; i < m; ++i) sums[i] = isum[i];
      }
      break;
    }
    case StatStorage::pack32: {
      std::vector<uint8_t> msel = qc_stat_kept_markers(p), asel(n);
      for (size_t j = 0; j < n; ++j) asel[j] = is_set(p.animal_skip, j) ? 0 : 1;
      std::vector<int32_t> isum(m, 0);
      const QC_PARAMETERS::StoreCounts* all = kept_counts(p);
      size_t out = 0;
      for (size_t j = 0; j < n; ++j) out += asel[j] == 0 ? 1 : 0;
      // Reading the animals left out is no more work than reading those kept as long as they are
      // at most half. With 1000 animals and 10 left out, 10 columns are read instead of 990. Above
      // half, or without valid kept counts, the kept animals are counted directly.
      if (all != nullptr && out <= n / 2) {
        // Every animal's counts less those of the animals left out.
        for (size_t j = 0; j < n; ++j) asel[j] = asel[j] == 0 ? 1 : 0;
        gt::ALLELE_COUNTS2_32(qc_stat_pack32(p), 'T', msel, asel, called, isum, qc_stat_threads(p));
        // For a marker with 950 called genotypes in all and 8 among the animals left out, 942
        // remain. Markers not selected are set to 0 explicitly, since the difference would
        // otherwise bring back their full count.
        for (size_t i = 0; i < m; ++i) {
          called[i] = msel[i] != 0 ? all->called[i] - called[i] : 0;
          isum[i] = msel[i] != 0 ? all->allele[i] - isum[i] : 0;
        }
      } else {
        gt::ALLELE_COUNTS2_32(qc_stat_pack32(p), 'T', msel, asel, called, isum, qc_stat_threads(p));
      }
      for (size_t i = 0; i < m; ++i) sums[i] = isum[i];
      break;
    }
  }
}

std::vector<uint8_t> qc_stat_kept_markers(const QC_PARAMETERS& p) {
  const size_t m = marker_slots(p);
  std::vector<uint8_t> keep(m);
  for (size_t i = 0; i < m; ++i) keep[i] = is_set(p.marker_skip, i) ? 0 : 1;
  return keep;
}

void qc_stat_heterozygotes(const QC_PARAMETERS& p, std::vector<int32_t>& het) {
  const size_t m = marker_slots(p);
  het.assign(m, 0);
  if (m == 0 || animal_slots(p) == 0) return;
  switch (qc_stat_storage(p)) {
    case StatStorage::real64:
      gt::count_heterozygotes_r8(qc_stat_real64(p), 'N', het);
      break;
    case StatStorage::int8:
      gt::count_heterozygotes_i1(qc_stat_int8(p), 'T', het);
      break;
    case StatStorage::pack32:
      gt::HETEROZYGOSITY_COUNTS_32(qc_stat_pack32(p), 'T', het, qc_stat_threads(p));
      break;
  }
}

double qc_stat_frequency(int32_t called, double sum) {
  // Avoids a division by zero for a marker without a called genotype.
  if (called < 1) return 0.0;
  // Each called genotype carries two alleles, hence the half: a code sum of 60 over 100 called
  // animals gives 60 * 0.5 / 100 = 0.3.
  return sum * 0.5 / static_cast<double>(called);
}

void qc_hardy_weinberg(int32_t c, int32_t h, double f, double& pvalue, double& statistic) {
  const double cd = static_cast<double>(c);
  const double e0 = (1.0 - f) * (1.0 - f) * cd;
  const double e1 = 2.0 * f * (1.0 - f) * cd;
  const double e2 = f * f * cd;
  const double o1 = static_cast<double>(h);
  // The allele sum 2cf equals the heterozygotes plus twice the second homozygotes, so the class
  // counts follow without another pass over the store. With c = 100, f = 0.3 and h = 40 the sum is
  // 60, so o2 = 10 and o0 = 50, against expected counts of 49, 42 and 9.
  const double o2 = (2.0 * cd * f - o1) * 0.5;
  const double o0 = cd - o1 - o2;
  pvalue = 0.0;
  // A marker with f = 0 or f = 1 has empty expected classes and would divide by zero; its p-value
  // stays 0. For the example above, x = 1/49 + 4/42 + 1/9, about 0.227.
  if (e0 != 0.0 && e1 != 0.0 && e2 != 0.0) {
    double x = (o0 - e0) * (o0 - e0) / e0 + (o1 - e1) * (o1 - e1) / e1 + (o2 - e2) * (o2 - e2) / e2;
    double pl = 0.0;
    double q = 0.0;
    double df = kHweDegreesOfFreedom;
    int status = 0;
    double bound = 0.0;
    // A chi-square that is not finite is kept away from the distribution routine, and the p-value
    // stays 0 as well.
    if (std::isfinite(x)) {
      // The first argument 1 asks for the two tails from x and df; q is the upper one.
      orvex::stats::cdf_chi_square(1, pl, q, x, df, status, bound);
      pvalue = status == 0 ? q : 0.0;
    }
  }
  // Computed even when the test was not possible. In the example it is |40 - 42| / 100 = 0.02.
  statistic = c != 0 ? std::fabs(o1 - e1) / cd : 0.0;
}

int64_t qc_stat_mask_flagged_markers(QC_PARAMETERS& p) {
  const size_t m = marker_slots(p);
  std::vector<int32_t> drop(m, 0);
  int64_t count = 0;
  for (size_t i = 0; i < m; ++i) {
    const int32_t code = i < p.marker_flag.size() ? p.marker_flag[i] : 0;
    // Markers with the skip code keep their genotypes and are not part of the returned count.
    if (code != 0 && code != kMarkerSkipCode) {
      drop[i] = -1;
      ++count;
    }
  }
  if (m == 0) return 0;
  switch (qc_stat_storage(p)) {
    case StatStorage::real64:
      if (animal_slots(p) > 0) gt::mask_genotypes_missing_r8(qc_stat_real64_mut(p), 'N', drop);
      break;
    case StatStorage::int8:
      if (animal_slots(p) > 0) gt::mask_genotypes_missing_i1(qc_stat_int8_mut(p), 'T', drop);
      break;
    case StatStorage::pack32: {
      const int64_t w = p.nword > 0 ? p.nword : 0;
      // The mask starts from zeros on each call and depends only on the present flags. It is built
      // even when there are no animals to apply it to.
      p.marker_keep_mask.assign(static_cast<size_t>(w), 0);
      std::vector<uint8_t> flags(m);
      for (size_t i = 0; i < m; ++i) flags[i] = drop[i] != 0 ? 1 : 0;
      std::span<uint32_t> mask(reinterpret_cast<uint32_t*>(p.marker_keep_mask.data()), static_cast<size_t>(w));
      gt::make_packed_mask32(static_cast<int64_t>(m), flags, w, mask);
      auto& kept = p.store_counts;
      // Cleared before the pass and set only after it, so a non-null masked_store means that
      // animal_called was counted on that store.
      kept.masked_store = nullptr;
      if (animal_slots(p) > 0) {
        // The animal call rates' counts come from the same pass.
        kept.kept_markers = qc_stat_kept_markers(p);
        // Two masks go into one pass: mask comes from the flags and blanks genotypes, keep comes
        // from the removal marks and picks the markers that count towards an animal's calls.
        std::vector<uint32_t> keep(static_cast<size_t>(w), 0);
        gt::pack_mask32(static_cast<int64_t>(m), kept.kept_markers, w, keep);
        kept.animal_called.assign(animal_slots(p), 0);
        gt::apply_packed_mask_and_count32(qc_stat_pack32_mut(p), 'T', mask, keep, kept.animal_called,
                                          qc_stat_threads(p), "animal statistics");
        kept.masked_store = p.genotypes_pack32.data();
      }
      // A masked marker has no called genotype left, so its kept counts become 0. This keeps them
      // true to the store, whose address has not changed, and lets the counting by difference go
      // on using them. The size tests cover the case that no counts were kept.
      for (size_t i = 0; i < m && i < kept.called.size() && i < kept.allele.size(); ++i) {
        if (drop[i] != 0) kept.called[i] = kept.allele[i] = 0;
      }
      break;
    }
  }
  return count;
}

}  // namespace orvex::qc
