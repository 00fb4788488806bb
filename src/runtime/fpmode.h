// Floating-point mode of the vector unit.
#pragma once

namespace orvex::runtime {

// Switches the SSE unit to flush-to-zero and denormals-are-zero (called at the
// program start; the mode holds for the thread that calls it). No-op where the
// processor has no such mode.
void set_ftz_daz();
// True when both modes are on for the calling thread.
bool ftz_daz_enabled();

}  // namespace orvex::runtime
