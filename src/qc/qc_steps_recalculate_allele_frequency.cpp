// The step qc_recalculate_allele_frequency of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_recalculate_allele_frequency(QC_PARAMETERS&) {}

}  // namespace orvex::qc
