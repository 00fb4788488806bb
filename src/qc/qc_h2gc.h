// What the gene-content step adds to the run's record: the pedigree code of
// each genotyped animal, the restricted log-likelihood of a marker and the
// fixed critical value of the likelihood-ratio test.
#pragma once

#include <cstdint>
#include <vector>

#include "qc/qc_parameters.h"
#include "stats/critical_values.h"

namespace orvex::qc {

// Critical value of the likelihood-ratio test of a marker.
inline constexpr double kH2gcCriticalValue = stats::kGeneContentCriticalValue;

// Pedigree code (column of the pedigree table) of each genotyped animal; 0 for
// an animal that is not in the pedigree (with identifiers: neither a line of
// its own nor named as a parent) or whose code lies outside 1..nped.
std::vector<int32_t> qc_h2gc_pedigree_codes(const QC_PARAMETERS& p);

// Restricted log-likelihood (without its constant and ln|A|) of a marker with
// `records` records, q animals, log|C| = logdet, residual variance ve and
// additive variance va; 0 unless both variances are positive.
double qc_h2gc_log_likelihood(int64_t records, int32_t q, double logdet, double ve, double va);

// va / (ve + va), 0 unless both variances are positive.
double qc_h2gc_ratio(double ve, double va);

}  // namespace orvex::qc
