// Orders of the genotyped animals of an APY record, for vectors and for the
// rows of column-major matrices (one column per sample): input order, APY
// order (core animals first; APY row i holds input row iperm(i)) and
// non-core-first order (the two APY blocks swapped). Each routine works on a
// copy of one column at a time.
//
// Shapes are checked: a matrix or vector with fewer rows than nCore + nYoung
// in a block swap, and an iperm that is absent, too short or names a row
// outside the matrix in a permutation, write "<routine>: <what>" and stop.
#pragma once

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

// Input order to APY order: X(i, k) := old X(iperm(i), k) for every row i of X.
void permute_mat_to_apy(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
// APY order to input order: X(iperm(i), k) := old X(i, k) for i = 1..size(iperm).
void permute_mat_from_apy(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
// APY order to non-core-first order; rows after nCore + nYoung keep their values.
void swap_mat_core_young(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
// Non-core-first order back to APY order.
void swap_mat_young_core(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);

// The same for one vector (a matrix of one column).
void permute_vec_to_apy(const genomic::apy_structure& apy, runtime::VectorRef<double> x);
void permute_vec_from_apy(const genomic::apy_structure& apy, runtime::VectorRef<double> x);
void swap_vec_core_young(const genomic::apy_structure& apy, runtime::VectorRef<double> x);
void swap_vec_young_core(const genomic::apy_structure& apy, runtime::VectorRef<double> x);

// A vector as a matrix of one column.
inline runtime::MatrixRef<double> hmatrix_column(runtime::VectorRef<double> x) {
  return runtime::MatrixRef<double>(x.data, x.size, 1, x.stride, x.size * x.stride);
}

}  // namespace orvex::singlestep
