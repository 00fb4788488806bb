// Symmetric eigen-decomposition, singular value decomposition and the
// symmetric products DSYMM and DSYRK in the timed frame of the dense wrappers,
// with plain-loop forms of the two products.
#pragma once

#include <cstdint>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

inline constexpr std::string_view kEigenErrorText =
    "   Eigenvalues were not calculated; DSYEV finished with an error=";
inline constexpr std::string_view kSvdErrorText =
    "   Singular values were not calculated; DGESV finished with an error=";
inline constexpr std::string_view kSvdMemoryText = "   DGESVD: memory needed=";

// w := eigenvalues (ascending) of the symmetric A given by its upper triangle;
// A := the eigenvectors in its columns. A failure of DSYEV writes the DSYEV
// error line with its status and stops the program.
void MYEIGEN(MatrixRef<double> a, VectorRef<double> w);
// DSYEV with the caller's options and its own workspace; a failure writes the
// error line and is returned in info.
void INTERFACE_LAPACK_DSYEV(char jobz, char uplo, int32_t n, double* a, int32_t lda, double* w, int32_t& info);
// DGESVD with the caller's options and its own workspace; writes the workspace
// size first and, on failure, the error line; the status is returned in info.
void INTERFACE_LAPACK_DGESVD(char jobu, char jobvt, int32_t m, int32_t n, double* a, int32_t lda, double* s,
                             double* u, int32_t ldu, double* vt, int32_t ldvt, int32_t& info);

// C := A B for the symmetric A (m x m, lower triangle read); B and C m x n.
void MYDSYMMLL(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c);
void MULTDSYMMATBLAS(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c);
// Lower triangle of C (n x n) := C + A A' for A n x k; the strict upper triangle is untouched.
void MYDSYRKLN(MatrixRef<const double> a, MatrixRef<double> c);
void MULTDSYRKBLAS(MatrixRef<const double> a, MatrixRef<double> c);

// The same two products by plain loops, without BLAS and without the frame.
void symm_lower_times_matrix(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c);
// A zero multiplier a(i, j) skips its column update; NaN is not skipped.
void rank_k_update_skip_zero(MatrixRef<const double> a, MatrixRef<double> c);

}  // namespace orvex::dense
