// Integer lists written as text without the formatted-output layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvex::model {

// Writes values[0..count) into buffer positions 0.. as decimal numbers
// separated by single blanks; length = characters written. Later positions
// keep what they held; count <= 0 writes nothing. A buffer too short for the
// text is lengthened (never written past); count beyond the list is cut to it.
void int_list_to_text(std::string& buffer, int32_t& length, std::span<const int32_t> values, int32_t count);

}  // namespace orvex::model
