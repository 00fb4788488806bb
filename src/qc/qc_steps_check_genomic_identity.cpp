// The step qc_check_genomic_identity of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_check_genomic_identity(QC_PARAMETERS&) {}

}  // namespace orvex::qc
