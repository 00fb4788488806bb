// The genomic library's wall-time line: "   Wall time: " and the local date
// and time as month-day-year and hours, minutes, seconds, milliseconds.
#pragma once

namespace orvex::genomic {

// Prints the line (list-directed) whatever the message level.
void print_wall_time();

}  // namespace orvex::genomic
