// Small operations on dense matrices and vectors: identity, diagonal, diagonal
// matrix, Kronecker product, packed symmetric matrix times vector, symmetry
// test and trace, in double (r8) and single (r4) precision. Results are new
// arrays; arguments are unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// n x n identity, n = rows of a (its columns are not looked at).
Matrix<float> identity_r4(MatrixRef<const float> a);
Matrix<double> identity_r8(MatrixRef<const double> a);
// n x n identity of a given order.
Matrix<double> identity_r8(int64_t n);

// a(i,i) for i < rows of a (a must have at least as many columns as rows).
std::vector<float> diagonal_r4(MatrixRef<const float> a);
std::vector<double> diagonal_r8(MatrixRef<const double> a);

// n x n matrix with v on the diagonal, zero elsewhere.
Matrix<float> diagonal_matrix_r4(VectorRef<const float> v);
Matrix<double> diagonal_matrix_r8(VectorRef<const double> v);

// y (x) x in the usual notation: block (i, j), of the shape of x, is y(i,j) x.
Matrix<double> kronecker_product(MatrixRef<const double> x, MatrixRef<const double> y);
Matrix<float> kronecker_product_r4(MatrixRef<const float> x, MatrixRef<const float> y);

// A x for the packed upper triangle ap of the symmetric A of order n = size of
// x; ap must hold n(n+1)/2 elements. An empty x gives an empty result.
std::vector<float> packed_times_vector_r4(std::span<const float> ap, VectorRef<const float> x);
std::vector<double> packed_times_vector_r8(std::span<const double> ap, VectorRef<const double> x);

// True when a(i,j) == a(j,i) exactly for all i <= j < rows (NaN anywhere there: false).
bool is_symmetric_r4(MatrixRef<const float> a);
bool is_symmetric_r8(MatrixRef<const double> a);

// Sum of a(i,i) for i < min(rows, cols), accumulated in the routine's kind.
float trace_r4(MatrixRef<const float> a);
double trace_r8(MatrixRef<const double> a);

}  // namespace orvex::dense
