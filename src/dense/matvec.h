// Products y = A x of a dense n x n matrix with a vector, called in every round
// of an iterative solution. Each entry point prints its timing line on its first
// 51 calls only; a call with print switch 0 silences it for the rest of the
// process. Thread counts are measured once, on an entry point's first call.
#pragma once

#include <cstdint>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// By DGEMV.
void MYMULT(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch);
// By DSYMV for a symmetric A (upper triangle read).
void MYMULTSYMM(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch);
// By DGEMM with one column, on copies of the vectors.
void MYMULT_MV(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch);
// By DSYMM with one column (upper triangle read), on copies of the vectors.
void MYMULTSYMM_MV(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch);

}  // namespace orvex::dense
