/*
 * Resets the dense wrappers' shared state by forwarding to reset_dense_wrapper_state.
 */
#include "dense/dense_states.h"

#include "dense/blas_frame.h"

namespace orvex::dense {

void reset_dense_states() { reset_dense_wrapper_state(); }

}  // namespace orvex::dense
