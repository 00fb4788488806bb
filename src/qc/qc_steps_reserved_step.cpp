// The step qc_reserved_step of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_reserved_step(QC_PARAMETERS&) {}

}  // namespace orvex::qc
