// The step qc_h2_gene_content of the quality-control run; it has no work yet and says nothing.
#include "qc/qc_steps.h"

namespace orvex::qc {

void qc_h2_gene_content(QC_PARAMETERS&) {}

}  // namespace orvex::qc
