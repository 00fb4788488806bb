// Reader of the allele-frequency file: one frequency per marker, in
// marker-file order, used instead of computed frequencies.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvex::qc {

// Word 2 of line c (its first 10 characters) into freq[c-1]; word 1 must be an
// integer. Status 0; -1 not opened; the line number of a bad line (fewer than
// two words, a non-integer marker number, a frequency that is not a number
// from 0 to 1, a line beyond the markers); the number of markers when the file
// holds fewer lines than markers (an empty file included).
void qc_genomic_read_maf(std::string_view file, std::vector<double>& freq, int32_t screen, int32_t& status,
                         int32_t log_unit = -1);

}  // namespace orvex::qc
