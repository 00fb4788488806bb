#include "singlestep/singlestep_states.h"

#include "singlestep/hinverse_services.h"

namespace orvex::singlestep {

void reset_singlestep_states() { reset_hinverse_state(); }

}  // namespace orvex::singlestep
