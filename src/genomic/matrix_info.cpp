// The one set of relationship-matrix records.
#include "genomic/matrix_info.h"

namespace orvex::genomic {

GenomicMatrices& genomic_matrices_state() {
  static GenomicMatrices state;
  return state;
}

void reset_genomic_matrices_state() { genomic_matrices_state() = GenomicMatrices{}; }

}  // namespace orvex::genomic
