/*
 * Puts the digit packing, packed counts and gzip registry states back through one call.
 */
#include "genotypes/genotypes_states.h"

#include "genotypes/digit_pack.h"
#include "genotypes/gzip_layer.h"
#include "genotypes/packed_counts.h"

namespace orvex::genotypes {

void reset_genotypes_states() {
  reset_digit_pack_state();
  reset_packed_counts_state();
  reset_gz_registry_state();
}

}  // namespace orvex::genotypes
