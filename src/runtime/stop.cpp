// Ends of the program: every unit is flushed first so that no buffered line
// of a report or of the screen is lost, then the process exits with the
// status that scripts test (or, in tests, a StopCalled exception is thrown).
#include "runtime/stop.h"

#include <atomic>
#include <cstdlib>

#include "runtime/units.h"

namespace orvex::runtime {

namespace {
std::atomic<bool> g_stop_throws{false};

[[noreturn]] void stop_with(int status) {
  flush_all_units();
  if (g_stop_throws.load()) throw StopCalled{status};
  std::exit(status);
}
}  // namespace

void set_stop_throws(bool throws) { g_stop_throws.store(throws); }

void fatal_stop() { stop_with(1); }

void fatal_stop(std::string_view message) {
  write_line(kStdoutUnit, message);
  stop_with(1);
}

void normal_stop() { stop_with(0); }

}  // namespace orvex::runtime
