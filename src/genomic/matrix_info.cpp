// The one set of relationship-matrix records.
#include "genomic/matrix_info.h"

namespace orvex::genomic {

GenomicMatrices& genomic_matrices() {
  static GenomicMatrices state;
  return state;
}

void reset_genomic_matrices() { genomic_matrices() = GenomicMatrices{}; }

}  // namespace orvex::genomic
