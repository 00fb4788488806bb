// A step kept in the order of the quality-control steps for a future check;
// it has no effect.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_reserved_step(QC_PARAMETERS&) {}

}  // namespace orvex::qc
