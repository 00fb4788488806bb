// Per-marker counts in the three storages, the Hardy-Weinberg test of one
// marker and the masking of unqualified markers in the store.
#pragma once

#include <cstdint>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Per marker over all genotyped animals: called genotypes and the sum of
// their codes (real sums for real-valued genotypes). Resized to nmarker.
void qc_stat_allele_counts(const QC_PARAMETERS& p, std::vector<int32_t>& called, std::vector<double>& sums);
// The same, and for a pack32 store the heterozygotes from the same pass
// (het then resized to nmarker, true returned; else het is untouched and
// false returned) and the counts kept in p.store_counts.
bool qc_stat_marker_counts(QC_PARAMETERS& p, std::vector<int32_t>& called, std::vector<double>& sums,
                           std::vector<int32_t>& het);
// The same over the markers and animals whose removal marks are not set
// (markers not selected get 0). With counts kept for the pack32 store, only
// the columns of the animals left out are read.
void qc_stat_allele_counts_kept(const QC_PARAMETERS& p, std::vector<int32_t>& called, std::vector<double>& sums);
// 1 for every marker whose removal mark is not set, else 0 (nmarker entries).
std::vector<uint8_t> qc_stat_kept_markers(const QC_PARAMETERS& p);
// Heterozygotes per marker over all genotyped animals.
void qc_stat_heterozygotes(const QC_PARAMETERS& p, std::vector<int32_t>& het);

// Allele frequency sum * 0.5 / called, 0 without a called genotype.
double qc_stat_frequency(int32_t called, double sum);

// Hardy-Weinberg test of one marker with c called genotypes, h heterozygotes
// and allele frequency f: the chi-square of the three genotype classes
// against their expected counts, one degree of freedom (three classes less
// the total and the one estimated frequency); the p-value is its upper tail,
// 0 when an expected count is 0 or the distribution routine fails. statistic
// = |h - 2f(1-f)c| / c, 0 when c is 0.
void qc_hardy_weinberg(int32_t c, int32_t h, double f, double& pvalue, double& statistic);

// Degrees of freedom of the Hardy-Weinberg chi-square.
inline constexpr double kHweDegreesOfFreedom = 1.0;

// Sets to missing every genotype of the markers whose flag is neither 0 nor
// the skip code; for pack32 the keep mask marker_keep_mask is rebuilt and
// applied, and the kept counts of the masked markers become 0. Returns the
// number of masked markers.
int64_t qc_stat_mask_flagged_markers(QC_PARAMETERS& p);

}  // namespace orvex::qc
