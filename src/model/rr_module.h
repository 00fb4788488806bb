// The random-regression module: its process-wide state (the host's inputs, the
// counts the driver sets and the tables the variance parts leave behind), the
// registration of trait groups, and the normalised Legendre polynomials of
// standardized time on which every function of the regression coefficients rests.
//
// Arrays are model Arrays: 1-based, and whether one is allocated is a switch
// (time points, user function, weights mode). Tables indexed from 0 by trait
// (0 an empty position of a trait group) are held with an offset of one: use
// trait_cov() to read them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/model_array.h"

namespace orvex::model {

struct RrModuleState {
  // Inputs filled by the host program.
  Array<double> timepoints;         // (ntp); allocated: the timepoint part runs
  Array<double> user_coeff;         // (rr_ncoef); allocated: the user part runs
  std::vector<int32_t> rr_effects;  // effects of the coefficients; the first gives G's block
  Array<double> second_covariance;  // laid out like the effect's block of G
  Array<int32_t> trait_groups;      // (ngroups, positions), written by add_trait_group
  Array<double> group_weights;      // (ngroups, positions); allocated: weights mode
  Array<double> rr_inbreeding;      // inbreeding of each level of the regression effect
  double mintime = 0.0, maxtime = 0.0;
  double cumulative_mintime = 0.0, cumulative_maxtime = 0.0;
  int32_t rr_nlevels = 0;

  // Counts set by the driver.
  int32_t rr_ncoef = 0;
  int32_t rr_ncols = 0;

  // Results of the variance parts.
  Array<double> tp_coeff;                        // (rr_ncoef, ntp)
  Array<double> tp_var, tp_var_p;                // (ntrait+1, ntrait+1, ntp): traits 0..ntrait
  Array<double> tp_var_group;                    // (ngroups, ntp)
  Array<double> cum_coeff;                       // (rr_ncoef)
  Array<double> cum_var, cum_var_p;              // (ntrait+1, ntrait+1)
  Array<double> cum_var_group, cum_var_group_p;  // (ngroups)
  Array<double> user_var, user_var_p;            // (ntrait+1, ntrait+1)
  Array<double> user_var_group, user_var_group_p;
  Array<int64_t> effect_start;  // saved equation addresses of the effects
};

// The module's one state, and its reset (everything released, inputs cleared).
RrModuleState& rr_state();
void reset_rr_state();

// Element (j, l) of a trait-indexed table (traits 0..ntrait), slice i.
inline double& trait_cov(Array<double>& t, int32_t j, int32_t l, int32_t i = 1) { return t(j + 1, l + 1, i); }
inline double trait_cov(const Array<double>& t, int32_t j, int32_t l, int32_t i = 1) { return t(j + 1, l + 1, i); }

// Appends one trait group: words[0] holds its trait numbers joined by "_"
// (the underscores become blanks in the caller's text), words[1..nwords-1] their
// weights. A word that is not a number stops the run with a message.
void add_trait_group(std::span<std::string> words, int32_t nwords);
// t := 2 (t - tmin) / (tmax - tmin) - 1; tmin = tmax stops the run with a message.
void standardize_time(double& t, const double& tmin, const double& tmax);
// x := the normalised Legendre polynomial of order n at x (normaliser in single precision).
void legendre_coefficient(double& x, int32_t n);
// n! in double precision; n < 0 stops with "error in fact".
double factorial(int32_t n);

// The label of trait group g: its trait numbers joined by "_" (0 for an empty
// position). More than 20 positions or 64 characters stop the run with a message.
std::string trait_group_label(int32_t g);

}  // namespace orvex::model
