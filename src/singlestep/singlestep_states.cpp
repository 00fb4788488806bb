/*
 * Keeps the link state in one function-local static, made on first use, and resets it by assigning
 * a fresh value, which also empties the slot map.
 */
#include "singlestep/singlestep_states.h"

#include "singlestep/a22_block_files.h"
#include "singlestep/hinverse_services.h"
#include "singlestep/premultiplied_equations.h"

namespace orvex::singlestep {

HashIjaLinkState& hash_ija_link_state() {
  static HashIjaLinkState state;
  return state;
}

void reset_hash_ija_link_state() { hash_ija_link_state() = HashIjaLinkState{}; }

void reset_singlestep_states() {
  reset_hinverse_state();
  reset_hash_ija_link_state();
  reset_a22_blocks_state();
  reset_genomic_unsym_state();
}

}  // namespace orvex::singlestep
