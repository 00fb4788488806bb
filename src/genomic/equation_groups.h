// Equation numbers and covariance coefficients of a group of correlated
// effects, as the genomic products and the equation adders of the family's
// solvers lay them out, with the checks that keep every index inside the
// caller's arrays.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/model_parameters.h"

namespace orvex::genomic {

// ntr·(offset + code − 1) + t: level `code` of an effect whose levels follow
// `offset` others, trait t; 64-bit so that no product wraps.
inline int64_t equation_number(int32_t ntr, int64_t offset, int64_t code, int32_t t) {
  return static_cast<int64_t>(ntr) * (offset + code - 1) + t;
}

// The group's covariance coefficient between (effect ieff+e1, trait t1) and
// (effect ieff+e2, trait t2): G(ieff, e1·nt + t1, e2·nt + t2), nt the model's
// trait count. Positions are those accepted by check_effect_group.
double group_covariance(const model::model_parameters& m, int32_t ieff, int32_t e1, int32_t t1, int32_t e2,
                        int32_t t2);

// Whether effect e is present for trait t (its data position is not 0).
bool effect_present(const model::model_parameters& m, int32_t e, int32_t t);

// Stops with "<routine>: ..." unless the effects ieff..ieff+ne-1 lie within
// the model description and the level offset vector `offsets` (entry e-1 for
// effect e), traits 1..ntr within the model's traits, and every covariance
// position of the group within the covariance block. ne < 1 passes.
void check_effect_group(std::string_view routine, const model::model_parameters& m, int32_t ieff, int32_t ne,
                        int32_t ntr, std::span<const int32_t> offsets);

// Stops with "<routine>: ..." unless positions 1..n of the genotyped-animal
// code vector exist; returns the smallest and largest code among them (1 and 0
// for n < 1).
void genotyped_code_range(std::string_view routine, int64_t n, int64_t& lowest, int64_t& highest);

// Stops with "<routine>: equation outside the matrix" and the equation unless
// lowest..highest lies within 1..size (an empty range passes).
void check_equation_range(std::string_view routine, int64_t lowest, int64_t highest, int64_t size);

}  // namespace orvex::genomic
