// Flag labels of markers and animals shared by the statistics reports, the
// status file and the clean files, and the identifier text of a genotyped
// animal for the reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Value of marker_flag for a marker skipped on the user's request.
inline constexpr int32_t kMarkerSkipCode = 11;
// Value of animal_flag for an animal skipped on the user's request.
inline constexpr int32_t kAnimalSkipCode = 6;

// The 20-character label of a marker flag code 0..10 (trailing blanks kept);
// "Skipped" padded to 20 for the skip code; "Unknown" padded for any other.
std::string_view qc_marker_flag_label(int32_t code);
// The 20-character label of an animal flag code 0..5, "Skipped" for the skip
// code, "Unknown" for any other.
std::string_view qc_animal_flag_label(int32_t code);

// Identifier of genotyped animal `code` (its slot id_row(code) of id_table),
// keylen*4 characters; blank when the table or the slot is missing.
std::string qc_animal_id_text(int32_t code, const QC_PARAMETERS& p);

}  // namespace orvex::qc
