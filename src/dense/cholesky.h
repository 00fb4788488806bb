// Cholesky factorization with pivot zeroing of dense symmetric matrices and the
// routines built on it: generalized inverse, solves, determinant and rank, in
// single (r4) and double (r8) precision, in full and packed storage.
//
// Pivot rule: pivots are met in row order; a pivot p with |p| < pivot_tolerance
// zeroes its row and column (the rank does not grow); a pivot p <= -pivot_tolerance
// (or one that is not a finite number) writes " Matrix not semipositive-definite,
// row " and the 1-based row, and stops the program. Only the diagonal and the
// lower triangle of a full matrix are read. n is the number of rows of a full
// matrix, or the largest order whose triangle fits a packed array. Arrays too
// short for n, or full matrices with fewer columns than rows, stop the program
// with an "ERROR: " line naming the routine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dense/matrix_ref.h"
#include "dense/symm_storage.h"

namespace orvex::dense {

// ---- Cholesky factor: the lower triangle and diagonal become L (A = L L'), the
// strict upper triangle 0; rows and columns of dropped pivots 0. Packed forms
// hold U = L' row by row.
void cholesky_inplace_r4(MatrixRef<float> a, int32_t* rank = nullptr);
void cholesky_inplace_r8(MatrixRef<double> a, int32_t* rank = nullptr);
// New n x n matrix holding L of the leading n x n block of a; a is unchanged.
Matrix<float> cholesky_factor_r4(MatrixRef<const float> a);
Matrix<double> cholesky_factor_r8(MatrixRef<const double> a);
// Packed array replaced by U = L'.
void cholesky_packed_inplace_r4(std::span<float> packed, int32_t* rank = nullptr);
void cholesky_packed_inplace_r8(std::span<double> packed, int32_t* rank = nullptr);
// output := input, then output replaced by its U = L' (n from the output's length,
// which must be at least the input's).
void cholesky_packed_r4(std::span<float> output, std::span<const float> input);
void cholesky_packed_r8(std::span<double> output, std::span<const double> input);

// ---- Generalized inverse: the inverse of A restricted to the kept rows and
// columns, zero rows and columns for dropped pivots; exactly symmetric.
void cholesky_ginv_inplace_r4(MatrixRef<float> a, int32_t* rank = nullptr);
void cholesky_ginv_inplace_r8(MatrixRef<double> a, int32_t* rank = nullptr);
Matrix<float> cholesky_ginv_r4(MatrixRef<const float> a);
Matrix<double> cholesky_ginv_r8(MatrixRef<const double> a);
void cholesky_ginv_packed_inplace_r4(std::span<float> packed, int32_t* rank = nullptr);
void cholesky_ginv_packed_inplace_r8(std::span<double> packed, int32_t* rank = nullptr);
void cholesky_ginv_packed_r4(std::span<float> output, std::span<const float> input);
void cholesky_ginv_packed_r8(std::span<double> output, std::span<const double> input);

// ---- Solves of A x = b in the generalized sense: components of dropped rows
// are 0, the others solve the system without the dropped rows and columns. The
// vector that receives the solution is zeroed over its whole length first; it
// and b must have at least n elements.
// A becomes its factor L; b becomes x.
void cholesky_solve_inplace_r4(MatrixRef<float> a, VectorRef<float> b, int32_t* rank = nullptr);
void cholesky_solve_inplace_r8(MatrixRef<double> a, VectorRef<double> b, int32_t* rank = nullptr);
// As the in-place solve; with factorize false A must already hold L (as left by
// an earlier solve), is not changed, and rank is 0.
void cholesky_solve_reuse_r4(MatrixRef<float> a, VectorRef<float> b, int32_t* rank = nullptr,
                             bool factorize = true);
void cholesky_solve_reuse_r8(MatrixRef<double> a, VectorRef<double> b, int32_t* rank = nullptr,
                             bool factorize = true);
// A and b unchanged; the solution into x.
void cholesky_solve_into_r4(MatrixRef<const float> a, VectorRef<const float> b, VectorRef<float> x,
                            int32_t* rank = nullptr);
void cholesky_solve_into_r8(MatrixRef<const double> a, VectorRef<const double> b, VectorRef<double> x,
                            int32_t* rank = nullptr);
// As cholesky_solve_into_r8 (the same bits) on n x n column-major arrays:
// element (i, j) of A at a[i + j*lda], b and x n elements (x may be b);
// returns the rank. Systems of at most 8 equations, which block sweeps solve
// one per block, go without views or copies.
int32_t cholesky_solve_small_r8(const double* a, int64_t lda, int64_t n, const double* b, double* x);
// A and b unchanged; returns the n-element solution.
std::vector<float> cholesky_solve_r4(MatrixRef<const float> a, VectorRef<const float> b);
std::vector<double> cholesky_solve_r8(MatrixRef<const double> a, VectorRef<const double> b);
// Packed matrix (unchanged); the solution into x.
void cholesky_solve_packed_into_r4(std::span<const float> packed, VectorRef<const float> b, VectorRef<float> x,
                                   int32_t* rank = nullptr);
void cholesky_solve_packed_into_r8(std::span<const double> packed, VectorRef<const double> b, VectorRef<double> x,
                                   int32_t* rank = nullptr);
// Packed matrix; returns a vector of as many elements as b.
std::vector<float> cholesky_solve_packed_r4(std::span<const float> packed, VectorRef<const float> b);
std::vector<double> cholesky_solve_packed_r8(std::span<const double> packed, VectorRef<const double> b);

// ---- Determinant from the Cholesky factor, computed in double precision in
// both members: the product of the kept pivots (1 for n = 0 or a zero matrix).
float determinant_r4(MatrixRef<const float> a);
double determinant_r8(MatrixRef<const double> a);
float determinant_packed_r4(std::span<const float> packed);
double determinant_packed_r8(std::span<const double> packed);

// ---- Rank: the number of pivots the factorization keeps; a is unchanged.
int32_t cholesky_rank_r4(MatrixRef<const float> a);
int32_t cholesky_rank_r8(MatrixRef<const double> a);

// The factorization of cholesky_inplace_r8 in one left-looking sweep, without
// the right-looking steps that matrices of more than 256 rows take: the
// reference the stepped factorization is held to (the same rank and dropped
// rows, the same values to rounding).
int32_t cholesky_inplace_left_looking_r8(MatrixRef<double> a);

// Generalized inverse in place (both triangles written, lower one read) with
// the caller's pivot rule: a pivot below `tolerance` in magnitude is dropped, a
// negative or non-finite one calls `stop` with its 1-based row (it must not
// return). Returns the rank.
int32_t cholesky_ginv_with_rule(MatrixRef<double> a, double tolerance, void (*stop)(int64_t row, double pivot));

}  // namespace orvex::dense
