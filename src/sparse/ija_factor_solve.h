// Solves with a factorization M = U'DU held in compressed rows (row i: the
// pivot d_i first, then the off-diagonal elements of the unit upper factor U),
// whole or by the halves of its square-root form R = D^(1/2) U. The factor is
// only read and every work array belongs to the call, so threads may solve
// with one shared factor at the same time.
#pragma once

#include <cstdint>
#include <span>

#include "dense/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::sparse {

// x := M^-1 x. `perm` (position i takes x(perm(i))) wins over `iperm`
// (x(i) goes to position iperm(i)); an empty span is absent. A zero pivot
// counts as 1. A vector or ordering shorter than n, or an ordering entry
// outside 1..n, stops the run with a message.
void solve_ija_factor(const ija& A, dense::VectorRef<double> x, std::span<const int32_t> perm = {},
                      std::span<const int32_t> iperm = {});
void solve_ija8_factor(const ija8& A, dense::VectorRef<double> x, std::span<const int32_t> perm = {},
                       std::span<const int32_t> iperm = {});
// Block of k right-hand sides: X has k rows (one per right-hand side) and n
// columns (one per system row), so the k values of a row lie together.
void solve_ija_factor_block(const ija& A, int32_t k, dense::MatrixRef<double> X, std::span<const int32_t> perm = {},
                            std::span<const int32_t> iperm = {});
void solve_ija8_factor_block(const ija8& A, int32_t k, dense::MatrixRef<double> X,
                             std::span<const int32_t> perm = {}, std::span<const int32_t> iperm = {});
// The block kernel on bare arrays, without reordering.
void solve_ija_factor_block_arrays(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                   std::span<const double> a, int32_t k, dense::MatrixRef<double> X);
void solve_ija8_factor_block_arrays(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja,
                                    std::span<const double> a, int32_t k, dense::MatrixRef<double> X);

// Solves R'w = x over rows first..last in place (rows before first untouched).
// With last = n the sum of squares of x(first..n) is b'M^-1 b. A negative
// pivot met on the way stops the run with a message (the square root does not exist).
void forward_ija_factor_sqrt(int32_t last, std::span<const int32_t> ia, std::span<const int32_t> ja,
                             std::span<const double> a, dense::VectorRef<double> x, int32_t first);
void forward_ija8_factor_sqrt(int32_t last, std::span<const int64_t> ia, std::span<const int32_t> ja,
                              std::span<const double> a, dense::VectorRef<double> x, int32_t first);
// How a row of the back substitution with R = D^(1/2) U is formed (r = sqrt(d_i)):
// (x_i - r sum u_ij x_j) / r with 0 at a zero pivot, or x_i / r - sum u_ij x_j
// with a row of zero pivot left unscaled (the draws of the H-matrix module).
enum class SqrtBackForm { scaled_sum, divide_first };
// Solves R y = w over all rows in place; zero pivots give 0 (or, with
// divide_first, leave the row unscaled); a negative pivot stops.
void backward_ija_factor_sqrt(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja,
                              std::span<const double> a, dense::VectorRef<double> x,
                              SqrtBackForm form = SqrtBackForm::scaled_sum);
void backward_ija8_factor_sqrt(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja,
                               std::span<const double> a, dense::VectorRef<double> x);
// Forward half on k right-hand sides held as X(1..k, i) at (i-1)*ldx; a zero
// pivot zeroes its row; a negative pivot stops.
void forward_ija_factor_sqrt_block(int32_t last, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                   std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k,
                                   int32_t first);
void forward_ija8_factor_sqrt_block(int32_t last, std::span<const int64_t> ia, std::span<const int32_t> ja,
                                    std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k,
                                    int32_t first);
// The same, adding each solution's squares over rows first..last, in row
// order, to sums[0..k-1] and leaving those rows of X zero: the squared norms
// without a second pass over X.
void forward_ija_factor_sqrt_block_squares(int32_t last, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                           std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k,
                                           int32_t first, std::span<double> sums);

}  // namespace orvex::sparse
