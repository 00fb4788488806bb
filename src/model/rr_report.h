// Breeding values, reliabilities and heritabilities of random-regression
// functions: the report a host mixed-model program asks for after it has solved
// its equations. Output arrays are model Arrays indexed (level + 1, column,
// plane) for levels 0..rr_nlevels; use level_value() to read them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/model_array.h"

namespace orvex::model {

// Element (level, column, plane) of an output whose levels start at 0.
inline double& level_value(Array<double>& a, int32_t level, int32_t column, int32_t plane = 1) {
  return a(level + 1, column, plane);
}
inline double level_value(const Array<double>& a, int32_t level, int32_t column, int32_t plane = 1) {
  return a(level + 1, column, plane);
}

// Equation number of (effect, level, trait) in the solution vector; the effects'
// start positions are taken from the current model at the first call.
int32_t equation_address(int32_t effect, int32_t level, int32_t trait);

// EBV and reliability of every selected function per level from the solutions
// and the PEV file (one record per level: an integer, then the upper triangle of
// the level's coefficient prediction-error matrix). Without weights, timepoint
// functions fill columns (t-1)*ntp + p; the cumulative or user function of trait
// t fills column t without time points and column ntrait*ntp + t with them.
void rr_function_ebv(std::span<const double> solutions, Array<double>& ebv_out, Array<double>& rel_out,
                     std::string_view pev_file);
// Weights mode: the trait-group values and reliabilities from trait_ebv's
// per-trait values and the PEV file (the user function wins over the cumulative).
void rr_funcebv(const Array<double>& trait_ebv, Array<double>& ebv_out, Array<double>& rel_out,
                std::string_view pev_file);
// The whole report: variance parts, EBVs and reliabilities, heritabilities
// (h2_out row 1) and phenotypic variances. The four outputs must be unallocated.
void rr_variance_functions(std::span<const double> solutions, Array<double>& ebv_out, Array<double>& rel_out,
                           int32_t ignored, std::string_view pev_file, Array<double>& h2_out,
                           Array<double>& phenvar_out);

}  // namespace orvex::model
