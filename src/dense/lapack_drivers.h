// Inverse, solve and eigen-decomposition of small dense matrices through the
// LAPACK drivers dgesv (general solve, LU with partial pivoting) and dsyev
// (symmetric eigen-decomposition, upper triangle). All driver work is done in
// double precision; the r4 members widen their inputs and round their results.
//
// A driver failure is never carried on with: it writes
//   " Program terminated in LAPACK_90 subroutine LA_GESV" (or LA_SYEV)
//   " Error indicator, INFO = " and the status
// and stops the program. Statuses: -1 matrix not square, -2 right-hand side or
// eigenvalue vector of the wrong length, k > 0 from the driver (an exactly
// singular U(k,k) for the solve; no convergence for the eigen-decomposition).
// The eigen forms also stop, with an "ERROR: " line, on a matrix holding a value
// that is not a finite number.
#pragma once

#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// Solution x (n elements) of A x = b.
std::vector<float> solve_gesv_r4(MatrixRef<const float> a, VectorRef<const float> b);
std::vector<double> solve_gesv_r8(MatrixRef<const double> a, VectorRef<const double> b);
// The same into x(1..length of b); x must be at least as long as b, its other elements are kept.
void solve_gesv_into_r4(MatrixRef<const float> a, VectorRef<const float> b, VectorRef<float> x);
void solve_gesv_into_r8(MatrixRef<const double> a, VectorRef<const double> b, VectorRef<double> x);

// New n x n inverse of the leading n x n block of A.
Matrix<float> inverse_gesv_r4(MatrixRef<const float> a);
Matrix<double> inverse_gesv_r8(MatrixRef<const double> a);
// A (square) replaced by its inverse.
void invert_gesv_inplace_r4(MatrixRef<float> a);
void invert_gesv_inplace_r8(MatrixRef<double> a);

// w = eigenvalues in ascending order, V = unit eigenvectors in its columns, of
// the symmetric matrix defined by the upper triangle of A (square); w has n
// elements and V is n x n. A is unchanged.
void eigen_syev_r4(MatrixRef<const float> a, VectorRef<float> w, MatrixRef<float> v);
void eigen_syev_r8(MatrixRef<const double> a, VectorRef<double> w, MatrixRef<double> v);

// Product of the eigenvalues above 1e-50 of the leading n x n block, or 0 when
// there is none (n = 0 included).
double determinant_syev_r8(MatrixRef<const double> a);
// Sum of the natural logarithms of the eigenvalues above 1e-50, or 0 when there is none.
double logdet_syev_r8(MatrixRef<const double> a);

}  // namespace orvex::dense
