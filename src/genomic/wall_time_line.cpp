// The line is the one the pedigree set-up prints: one text for both.
#include "genomic/wall_time_line.h"

#include "pedigree/gamma_sigma.h"
#include "runtime/units.h"

namespace orvex::genomic {

void print_wall_time() { runtime::write_line(runtime::kStdoutUnit, pedigree::mf_wall_time_text()); }

}  // namespace orvex::genomic
