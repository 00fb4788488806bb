/*
 * Declares a state whose reset reset_hashing_states mentions only in a comment.
 */
#pragma once

namespace orvex::hashing {

struct LostState {
  int n = 0;
};
LostState& lost_state();
void reset_lost_state();

}  // namespace orvex::hashing
