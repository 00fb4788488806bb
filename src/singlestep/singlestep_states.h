// Every process-wide state of this area back to what a fresh process holds.
#pragma once

namespace orvex::singlestep {

// Test programs call it before and after each round of tests; a library user
// that runs several independent jobs in one process calls it between them.
void reset_singlestep_states();

}  // namespace orvex::singlestep
