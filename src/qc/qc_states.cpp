/*
 * Calls the resets of the identity, regular-pass, histogram, argument and timer states, giving
 * callers one entry point.
 */
#include "qc/qc_states.h"

#include "qc/qc_args.h"
#include "qc/qc_histogram.h"
#include "qc/qc_identity_kernels.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_messages.h"

namespace orvex::qc {

void reset_qc_states() {
  reset_qc_identity_state();
  reset_regular_pass_state();
  reset_histogram_state();
  reset_qc_args_state();
  reset_qc_timer_state();
}

}  // namespace orvex::qc
