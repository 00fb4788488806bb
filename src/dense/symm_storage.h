// Full and packed (upper triangle by rows) storage of symmetric matrices, the
// conversions between them, the pivot tolerance every Cholesky-based routine of
// the dense symmetric library applies, and the stops those routines share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// A pivot whose magnitude is below this drops its row and column; a pivot at or
// below its negative stops the program.
inline constexpr double pivot_tolerance = 1e-10;

// The line written (then the row number in an I12 field) before the stop on a
// negative pivot.
inline constexpr std::string_view kNotSemipositiveText = " Matrix not semipositive-definite, row ";

// 1-based position of element (i, j) (1-based) of an n x n packed matrix;
// symmetric in i and j. 64-bit so that orders above 46340 are served.
int64_t packed_index(int64_t i, int64_t j, int64_t n);

// Number of elements of a packed matrix of order n: n(n+1)/2.
int64_t packed_length(int64_t n);

// Largest order whose packed triangle fits into `len` elements (exact for
// every triangular length; never below 0).
int64_t packed_order(int64_t len);

// full := 0, then the leading n x n block (n = rows of full) from the packed
// array, both triangles. Stops when full has fewer columns than rows or the
// packed array is shorter than n(n+1)/2.
void packed_to_full_r4(std::span<const float> packed, MatrixRef<float> full);
void packed_to_full_r8(std::span<const double> packed, MatrixRef<double> full);

// packed(pos(i, j)) := full(j, i) for i <= j <= n, n = rows of full: the
// diagonal and the lower triangle are read; positions past the triangle are
// left as they are. Same stops as packed_to_full.
void full_to_packed_r4(MatrixRef<const float> full, std::span<float> packed);
void full_to_packed_r8(MatrixRef<const double> full, std::span<double> packed);

// Writes the pivot-rule message for the 1-based `row` and stops the program.
[[noreturn]] void stop_not_semipositive(int64_t row);
// Writes "ERROR: <routine>: <what>" list-directed and stops the program (bad
// shapes or lengths handed to a routine of this library).
[[noreturn]] void stop_bad_argument(std::string_view routine, std::string_view what);

}  // namespace orvex::dense
