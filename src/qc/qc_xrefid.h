// Reader of the cross-reference file "XrefID": the renumbered code of every
// genotyped animal, line k of the file belonging to line k of the marker file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvex::qc {

// Word 1 of line k (its first 10 characters, an integer) into codes[k-1]; the
// size of `codes` bounds the lines accepted. Status 0; -1 not opened; k the
// line of a first word that is not an integer (or an empty line), or the
// first line beyond the array ("More lines than marker files").
void qc_genomic_read_xrefid(std::string_view file, std::vector<int32_t>& codes, int32_t screen, int32_t& status,
                            int32_t log_unit = -1);

// Whether text (blanks around it aside) is a plain integer: a sign and digits.
bool qc_plain_integer_text(std::string_view text);
// Whether text is a plain real: a sign, digits with at most one point, and an
// exponent (e, E, d or D with a signed integer).
bool qc_plain_real_text(std::string_view text);
// Plain text read as an integer or real (blank text or any other form: false).
bool qc_text_to_int(std::string_view text, int32_t& value);
bool qc_text_to_real(std::string_view text, double& value);

}  // namespace orvex::qc
