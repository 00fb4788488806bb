// Two small dense operations for the family's programs: a covariance-type
// matrix scaled to correlations, and a row vector times a matrix.
#pragma once

#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// R(i, j) = A(i, j) / sqrt(A(i, i)·A(j, j)) for the n rows of A (A has at
// least n columns); an empty matrix for n < 1. Zero or negative diagonals give
// IEEE infinities and not-a-numbers, as the arithmetic makes them.
runtime::Matrix<double> covariance_to_correlation(runtime::MatrixRef<const double> A);

// y = x'·B through the BLAS matrix product (views of any strides are copied
// contiguous first). B must have as many rows as x has elements, else the
// run stops; an empty x reaches the BLAS argument check, which stops the run.
std::vector<double> vector_times_matrix(runtime::VectorRef<const double> x, runtime::MatrixRef<const double> B);

}  // namespace orvex::genomic
