// Checks of the option combinations before the run starts, and the names of
// the clean files derived from the input names.
#pragma once

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Stops the run ("ERROR: " and the reason) on a combination of inputs that no
// step can work with; with --save-clean derives clean_snpfile, clean_mapfile,
// clean_xrefid, snps_removed_file and animals_removed_file; announces a
// status-file run.
void qc_check_inputs(QC_PARAMETERS& p);

}  // namespace orvex::qc
