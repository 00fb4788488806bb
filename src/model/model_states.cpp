/*
 * Runs the reset functions of the model modules in one call; a module that gains state of its own
 * needs its reset added here to be covered.
 */
#include "model/model_states.h"

#include "model/expression_compiler.h"
#include "model/lambda_link.h"
#include "model/model_parameters.h"
#include "model/options.h"
#include "model/rr_module.h"
#include "model/stats_vectors.h"
#include "model/text_words.h"
#include "model/unit_buffer.h"

namespace orvex::model {

void reset_model_states() {
  reset_stats_switches_state();
  reset_lambda_state();
  reset_model_state();
  reset_report_settings_state();
  reset_iob_units();
  reset_rr_state();
  reset_expression_state();
  reset_option_settings_state();
  reset_word_split_state();
}

}  // namespace orvex::model
