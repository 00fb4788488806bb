// Cross-products Z Z' of genotype matrices and the general matrix product
// through BLAS, in the timed frame of the dense wrappers.
//
// Z is stored animals by markers ('N', n x m) or markers by animals ('T', m x n);
// C is n x n. Both MMP forms add the product to C, so callers pass C zeroed.
// When C is exactly symmetric on entry (a zeroed C is) the product is formed
// on its lower triangle by DSYRK and mirrored: half the work of the general
// product, the same values to rounding. Otherwise DGEMM forms the full product.
#pragma once

#include <cstdint>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// C := Z Z' + C for Z stored 'N' (n = rows of Z); prints the "Dgemm" timing line.
void MMP(MatrixRef<double> c, MatrixRef<const double> z);
// C := Z' Z + C for Z stored 'T' (n = columns of Z); prints nothing.
void MMP_MP(MatrixRef<double> c, MatrixRef<const double> z);
// DGEMM with the caller's arguments after the thread-count region.
void INTERFACE_BLAS_DGEMM(char transa, char transb, int32_t m, int32_t n, int32_t k, double alpha, const double* a,
                          int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc);
// The work of MMP (transposed false, Z stored 'N') and MMP_MP (true, 'T'):
// C := Z Z' + C, without region, clock or line.
void add_cross_product(const char* routine, bool transposed, MatrixRef<double> c, MatrixRef<const double> z);
// C := A B (A m x k, B k x n, C m x n, overwritten), no region, no clock.
void mult_dgemm_nn(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c);

}  // namespace orvex::dense
