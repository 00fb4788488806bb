/*
 * Resets the module's settings, then the qorda and qordane states, in one call.
 */
#include "sparse/sparse_states.h"

#include "sparse/classic_driver.h"
#include "sparse/sparse_interface.h"
#include "sparse/sparse_settings.h"

namespace orvex::sparse {

void reset_sparse_states() {
  reset_sparse_settings_state();
  reset_qorda_state();
  reset_qordane_state();
}

}  // namespace orvex::sparse
