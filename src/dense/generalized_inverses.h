// Classical generalized inverses of dense matrices with their rank: the
// Cholesky generalized inverse of positive semi-definite matrices (ginv2), the
// in-place Gauss-Jordan inverse (invrt), and the largest-pivot symmetric sweep of
// half-stored, possibly indefinite matrices (dkmxhf) with its full-matrix driver.
// Positions and element counts are 64-bit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

inline constexpr std::string_view kGinv2TimeText = "    Inverse by ginv2 elapsed time: ";
inline constexpr std::string_view kGinv2NegativePivotText = "ginv2: Negative pivot:";
inline constexpr std::string_view kInvrtTooLargeText = "MATRIX DIMENSION IN INVRT LARGER THAN DECLARED";
inline constexpr std::string_view kInvrtZeroPivotText = "Matrix not positive definite (diagonal=0) in subr invrt";

// A (n x n, lower triangle read) := its symmetric generalized inverse; a pivot
// below `tolerance` in magnitude drops its row and column (zero in the result).
// A negative pivot, or one that is not a finite number, writes
// "ginv2: Negative pivot:", its column and value, and stops. Writes the
// processor time taken. rank := the number of columns kept.
void ginv2(MatrixRef<double> a, double tolerance, int32_t& rank);

// The leading n x n block of A := its inverse by Gauss-Jordan elimination in
// natural pivot order; A's rows are its declared dimension. n larger than that
// writes "MATRIX DIMENSION IN INVRT LARGER THAN DECLARED" and stops. A pivot
// below 1e-12 in magnitude becomes 1e-12; without `replaced` each such pivot
// writes a warning line, with it the count of replaced pivots is returned instead.
void invrt(MatrixRef<double> a, int64_t n, int32_t* replaced = nullptr);

// 1-based position of element (i, j) of a half-stored matrix of order n (the
// upper triangle row by row); symmetric in i and j.
int64_t half_stored_index(int64_t i, int64_t j, int64_t n);

// The half-stored matrix of order n (x holds n(n+1)/2 values) := its
// generalized inverse by symmetric sweeps on the largest remaining diagonal
// element; the elimination ends when none exceeds `tolerance` in magnitude.
// rank := number of pivots; logdet := sum of ln|pivot|. Negative pivots are
// accepted, counted and reported. With `print` false nothing is written.
void dkmxhf(std::span<double> x, double& logdet, double tolerance, int32_t& rank, int64_t n, bool print);

// A (n x n, upper triangle read) := its full symmetric generalized inverse by
// dkmxhf, with dkmxhf's messages and the driver's report lines.
void ginv_dkmxhf_driver(MatrixRef<double> a, int32_t& rank, double& logdet, double tolerance);

}  // namespace orvex::dense
