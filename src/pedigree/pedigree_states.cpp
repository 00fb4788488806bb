/*
 * Returns the pedigree modules' lasting states to their starting values in one call, and the ML
 * trace form to choice by rule.
 */
#include "pedigree/pedigree_states.h"

#include "pedigree/colleau_products.h"
#include "pedigree/gamma_sigma.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/mf_pedigree.h"
#include "pedigree/subpedigree.h"

namespace orvex::pedigree {

void reset_pedigree_states() {
  reset_colleau_list_state();
  reset_gamma_sigma_state();
  reset_subped_clock_state();
  reset_mf_state();
  force_ml_trace_form(MlTraceForm::kByRule);
}

}  // namespace orvex::pedigree
