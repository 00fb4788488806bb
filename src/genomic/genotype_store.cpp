// The one genotype store of the genomic library.
#include "genomic/genotype_store.h"

namespace orvex::genomic {

GenotypeStore& genomic_genotype_store() {
  static GenotypeStore state;
  return state;
}

void reset_genomic_genotype_store() { genomic_genotype_store() = GenotypeStore{}; }

}  // namespace orvex::genomic
