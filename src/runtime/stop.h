// Ends of the program. The message (when any) is written by the caller before;
// these only flush the open units and exit with the status scripts can test.
#pragma once

#include <string_view>

namespace orvex::runtime {

// Fatal stop: flushes the units and exits with status 1.
[[noreturn]] void fatal_stop();
// Writes `message` as a line to standard output, then a fatal stop.
[[noreturn]] void fatal_stop(std::string_view message);
// Normal end: flushes the units and exits with status 0.
[[noreturn]] void normal_stop();

// Tests can turn a stop into a C++ exception (StopCalled) to check that a
// routine stops, and with which status, without ending the test program.
struct StopCalled {
  int status;
};
void set_stop_throws(bool throws);

}  // namespace orvex::runtime
