/*
 * Resets the multivariate normal, generator and root search states through each module's own
 * function.
 */
#include "stats/stats_states.h"

#include "stats/multivariate_normal.h"
#include "stats/random_generator.h"
#include "stats/root_search.h"

namespace orvex::stats {

void reset_stats_states() {
  reset_multivariate_normal_state();
  reset_random_state();
  reset_search_state();
}

}  // namespace orvex::stats
