// The optional adjustments of the APY G-inverse blocks after they are formed
// or read: the core block reduced to its diagonal, and a weight on each block.
#pragma once

#include "genomic/apy_structure.h"

namespace orvex::genomic {

// With diag_Gpp the off-diagonal elements of Gpp become 0 (skipped when Gpp is
// not nCore by nCore); then Gpp, Gpy and Gyy are multiplied in place by
// TauGpp, TauGpy and TauGyy, each only when its weight is not exactly 1 and
// its block is allocated. Every step that runs says so on the screen.
void apy_special_scaling(apy_structure& apy);

}  // namespace orvex::genomic
