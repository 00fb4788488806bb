// The step qc_animal_statistics of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_animal_statistics(QC_PARAMETERS&) {}

}  // namespace orvex::qc
