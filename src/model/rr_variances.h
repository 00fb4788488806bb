// Variances of random-regression functions: at time points, summed over a
// cumulative range of whole times, and of a user coefficient vector, per trait
// pair from the random group's block of G and from the second covariance matrix,
// and weighted per trait group. Each part reads the module state and the current
// model, leaves its tables in the module state (released and rebuilt on a later
// run) and prints its report on standard output.
#pragma once

namespace orvex::model {

// Needs rr_state().timepoints; else does nothing.
void rr_timepoint_variances();
// Needs rr_state().cumulative_maxtime > 0; else does nothing. A range outside
// [mintime, maxtime] stops with "Cumulative values outside of minmax range".
void rr_cumulative_variances();
// Needs rr_state().user_coeff; else does nothing.
void rr_user_variances();

}  // namespace orvex::model
