// Checks of the option combinations before the run starts, and the names of
// the clean files derived from the input names.
#pragma once

#include <string>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Stops the run ("ERROR: " and the reason) on a combination of inputs that no
// step can work with; with --save-clean derives clean_snpfile, clean_mapfile,
// clean_xrefid, snps_removed_file and animals_removed_file; announces a
// status-file run.
// Stops the run when an output file it would write is one of its input
// files (compared by file identity, so other spellings and links count).
void qc_check_inputs(QC_PARAMETERS& p);

// The named input files of the run (trimmed, blank names left out).
std::vector<std::string> qc_run_input_files(const QC_PARAMETERS& p);
// The files the run may write (status, reports, DOT graph, identity report,
// clean files and lists), the log aside.
std::vector<std::string> qc_run_output_files(const QC_PARAMETERS& p);
// Stops with a message naming both files when an output would replace an input.
void qc_check_outputs_against_inputs(const QC_PARAMETERS& p);

}  // namespace orvex::qc
