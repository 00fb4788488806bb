// A per-marker table of a Hardy-Weinberg test (marker, p-value, statistic)
// written under the name of hwe_file.
#pragma once

#include <span>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Writes the header and one line per marker 1..nmarker (at most the length
// of the shorter array); a file that cannot be written is left absent, silently.
void qc_write_hwe_pvalues(const QC_PARAMETERS& p, std::span<const double> pvalues,
                          std::span<const double> statistics);

}  // namespace orvex::qc
