// Every process-wide state of this area back to what a fresh process holds.
#pragma once

namespace orvex::supernodal {

// Test programs call it before and after each round of tests; a library user
// that runs several independent jobs in one process calls it between them.
void reset_supernodal_states();

}  // namespace orvex::supernodal
