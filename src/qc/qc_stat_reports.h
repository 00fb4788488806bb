// Writers of the per-marker reports: allele frequencies with their flag
// labels ("freqdata.count" and, after cleaning, "freqdata.count.after.clean"),
// Hardy-Weinberg p-values and statistics ("hwe.count") and marker call rates
// ("callrate"). A report that cannot be written stops the run with a message.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// One line per marker: I10 number, F10.6 frequency (0.000000 outside 0..1)
// and, with flags, one blank and the trimmed label of marker_flag. The file
// name defaults to freq_file.
void qc_save_marker_statistics(const QC_PARAMETERS& p, std::span<const double> freq, bool with_flags = false,
                               std::string_view file = {});
// Header "SNP", "p-value", "statistic" (A10, A14, A14), then per marker I10
// and both numbers in G14.4E4; written to hwe_file.
void qc_save_hwe_statistics(const QC_PARAMETERS& p, std::span<const double> pvalue,
                            std::span<const double> statistic);
// One list-directed record per marker: number, single-precision call rate,
// missing genotypes, nanimal; written to callrate_file.
void qc_save_marker_call_rate(const QC_PARAMETERS& p, std::span<const double> call_rate,
                              std::span<const int32_t> called);

}  // namespace orvex::qc
