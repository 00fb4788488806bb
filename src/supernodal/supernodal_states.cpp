/*
 * Puts the solver's module state and the symbolic fault state back to fresh.
 */
#include "supernodal/supernodal_states.h"

#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {

void reset_supernodal_states() {
  reset_vurl_module_state();
  reset_symbolic_faults_state();
}

}  // namespace orvex::supernodal
