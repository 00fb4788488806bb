// Counting the lines of a text file in large blocks, without reading it
// record by record: the loop that the line counts of every area share.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::runtime {

// The number of lines of `file` (a last line without its line feed counts;
// an empty file has 0), or -1 when the file cannot be opened or read. On
// failure `error` (when given) receives the system's error number, else 0.
int64_t count_file_lines(std::string_view file, int* error = nullptr);

}  // namespace orvex::runtime
