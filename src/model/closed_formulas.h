// Closed formulas of the library: inverse Mendelian-sampling variances for the
// four cases of known parents, a ratio of two counts, the inverse-variance
// table of sire-by-dam subclasses, and the reordering of two-factor matrices.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::model {

inline constexpr std::string_view kSwapNestingMsgSmall =
    "swap_index_nesting: matrix smaller than r*s; r, s, rows, cols:";

// Relationships of the eight ancestral subclasses (rows and columns in the
// order of the table's indicator bits).
extern const std::array<std::array<double, 8>, 8> subclass_relationships;

// Reciprocals of the Mendelian-sampling variances: both parents known, only
// the first, only the second, none. w: weight of the first parent; f1, f2:
// inbreeding of the parents; c: extra term of the first case.
void mendelian_variance_factors(double w, double f1, double f2, double c, std::array<double, 4>& factors);
// 0.5*sqrt(((2n+9)m + 6n-5) / (2((n+m-1) + 3mn))), the terms in single precision.
double half_root_count_ratio(int32_t n, int32_t m);
// 1/(1-v) for each of the 256 indicator patterns, 0 where v reaches 0.9999.
void subclass_inverse_variance_table(std::array<double, 256>& table);
// Reorders the leading block of order r*s between first-factor-fastest
// (direction 0) and second-factor-fastest nesting (any other direction);
// elements outside the block are left as they are. A matrix smaller than the
// block is refused with a line.
void swap_index_nesting(int32_t r, int32_t s, dense::MatrixRef<double> a, int32_t direction);
void swap_index_nesting_single(int32_t r, int32_t s, dense::MatrixRef<float> a, int32_t direction);

}  // namespace orvex::model
