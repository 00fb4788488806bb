// The step qc_write_clean_files of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_write_clean_files(QC_PARAMETERS&) {}

}  // namespace orvex::qc
