/*
 * Resets the runtime's process-wide state in one call by running the separate resets for options,
 * units, memory limit, line ranges, CPU and threads.
 */
#include "runtime/runtime_states.h"

#include "runtime/big_alloc.h"
#include "runtime/command_options.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/line_count.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::runtime {

void reset_runtime_states() {
  reset_command_options_state();
  reset_units_state();
  reset_memory_limit_state();
  reset_line_range_state();
  reset_cpu_state();
  reset_thread_state();
}

}  // namespace orvex::runtime
