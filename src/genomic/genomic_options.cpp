// The genomic option state and its reader.
#include "genomic/genomic_options.h"

namespace orvex::genomic {

GenomicOptions& genomic_options_state() {
  static GenomicOptions state;
  return state;
}

void reset_genomic_options_state() { genomic_options_state() = GenomicOptions{}; }

}  // namespace orvex::genomic
