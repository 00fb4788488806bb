/*
 * Holds the single process-wide mask record; both resets assign over it in place, so references
 * already handed out stay valid.
 */
#include "genomic/h_equation_mask.h"

namespace orvex::genomic {

namespace {
HEquationMaskState g_h_equation_mask;
}  // namespace

HEquationMaskState& h_equation_mask_state() { return g_h_equation_mask; }

void reset_h_equation_mask_state() { g_h_equation_mask = HEquationMaskState{}; }

void release_h_equation_mask() {
  // Saved first, since the whole-record assignment below would turn it back to true.
  const bool first = g_h_equation_mask.first_call;
  g_h_equation_mask = HEquationMaskState{};
  g_h_equation_mask.first_call = first;
}

}  // namespace orvex::genomic
