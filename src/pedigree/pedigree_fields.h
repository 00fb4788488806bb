// Reading the fields of a pedigree line: the three fields at given positions
// and integer animal codes, for every reader of pedigree files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvex::pedigree {

// The three fields of a pedigree line at `positions` (1-based; blanks and tabs
// separate fields). Returns the number of fields up to the largest position
// (the line's whole count when it has fewer); fields the line lacks are empty.
int32_t pedigree_fields(std::string_view line, const std::array<int32_t, 3>& positions,
                        std::array<std::string_view, 3>& fields);

// An integer code: an optional sign and digits, within 32 bits. Anything else
// (a decimal point, letters, a value too large) is refused rather than read in
// part; then `value` is unchanged.
bool parse_pedigree_code(std::string_view text, int32_t& value);

}  // namespace orvex::pedigree
