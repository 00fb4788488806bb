/*
 * Declares a state and the reset function that reset_hashing_states calls.
 */
#pragma once

namespace orvex::hashing {

struct KeptState {
  int n = 0;
};
KeptState& kept_state();
void reset_kept_state();

}  // namespace orvex::hashing
