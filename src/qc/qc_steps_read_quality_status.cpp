// The step qc_read_quality_status of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_read_quality_status(QC_PARAMETERS&) {}

}  // namespace orvex::qc
