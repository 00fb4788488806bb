#include "singlestep/singlestep_states.h"

#include "singlestep/a22_block_files.h"
#include "singlestep/hinverse_services.h"

namespace orvex::singlestep {

void reset_singlestep_states() {
  reset_hinverse_state();
  reset_a22_blocks_state();
}

}  // namespace orvex::singlestep
