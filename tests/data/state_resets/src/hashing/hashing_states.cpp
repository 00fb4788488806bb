#include "hashing/kept.h"

namespace orvex::hashing {

void reset_hashing_states() {
  reset_kept_state();
  // reset_lost_state(); is only named in this comment
}

}  // namespace orvex::hashing
