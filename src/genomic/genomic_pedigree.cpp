// The one pedigree of the genomic library.
#include "genomic/genomic_pedigree.h"

namespace orvex::genomic {

GenomicPedigree& genomic_pedigree() {
  static GenomicPedigree state;
  return state;
}

void reset_genomic_pedigree() { genomic_pedigree() = GenomicPedigree{}; }

}  // namespace orvex::genomic
