// Which markers and animals leave the clean files: those whose flag code is
// a removal code, a code the user selected whose check has run.
#pragma once

#include <cstdint>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// True when marker flag code k (1..10) removes: selected by
// cleanup_marker_flags and checked in this run (or read from a status file).
bool qc_marker_removal_code(const QC_PARAMETERS& p, int32_t k);
// The same for animal flag codes 1..4; code 5 never removes.
bool qc_animal_removal_code(const QC_PARAMETERS& p, int32_t k);
// marker_removed / animal_removed: -1 for a removed item, 0 for a kept one,
// one entry per marker and per genotyped animal.
void qc_select_removed(const QC_PARAMETERS& p, std::vector<int32_t>& marker_removed,
                       std::vector<int32_t>& animal_removed);

}  // namespace orvex::qc
