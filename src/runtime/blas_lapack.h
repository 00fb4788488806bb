// Our declarations of the BLAS and LAPACK routines orvex calls (Fortran symbols
// of OpenBLAS). Character arguments carry their hidden lengths at the end.
// Add routines here as they are needed; never include a vendor header.
#pragma once

#include <cstddef>

using blas_int = int;
using fortran_strlen = std::size_t;

extern "C" {

// Level 1
double ddot_(const blas_int* n, const double* x, const blas_int* incx, const double* y, const blas_int* incy);
void daxpy_(const blas_int* n, const double* a, const double* x, const blas_int* incx, double* y,
            const blas_int* incy);
void dscal_(const blas_int* n, const double* a, double* x, const blas_int* incx);
void dcopy_(const blas_int* n, const double* x, const blas_int* incx, double* y, const blas_int* incy);

// Level 2
void dgemv_(const char* trans, const blas_int* m, const blas_int* n, const double* alpha, const double* a,
            const blas_int* lda, const double* x, const blas_int* incx, const double* beta, double* y,
            const blas_int* incy, fortran_strlen);
void dsymv_(const char* uplo, const blas_int* n, const double* alpha, const double* a, const blas_int* lda,
            const double* x, const blas_int* incx, const double* beta, double* y, const blas_int* incy,
            fortran_strlen);
void dger_(const blas_int* m, const blas_int* n, const double* alpha, const double* x, const blas_int* incx,
           const double* y, const blas_int* incy, double* a, const blas_int* lda);

// Level 3
void dgemm_(const char* transa, const char* transb, const blas_int* m, const blas_int* n, const blas_int* k,
            const double* alpha, const double* a, const blas_int* lda, const double* b, const blas_int* ldb,
            const double* beta, double* c, const blas_int* ldc, fortran_strlen, fortran_strlen);
void sgemm_(const char* transa, const char* transb, const blas_int* m, const blas_int* n, const blas_int* k,
            const float* alpha, const float* a, const blas_int* lda, const float* b, const blas_int* ldb,
            const float* beta, float* c, const blas_int* ldc, fortran_strlen, fortran_strlen);
void dsyrk_(const char* uplo, const char* trans, const blas_int* n, const blas_int* k, const double* alpha,
            const double* a, const blas_int* lda, const double* beta, double* c, const blas_int* ldc,
            fortran_strlen, fortran_strlen);
void ssyrk_(const char* uplo, const char* trans, const blas_int* n, const blas_int* k, const float* alpha,
            const float* a, const blas_int* lda, const float* beta, float* c, const blas_int* ldc, fortran_strlen,
            fortran_strlen);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const blas_int* m,
            const blas_int* n, const double* alpha, const double* a, const blas_int* lda, double* b,
            const blas_int* ldb, fortran_strlen, fortran_strlen, fortran_strlen, fortran_strlen);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const blas_int* m,
            const blas_int* n, const double* alpha, const double* a, const blas_int* lda, double* b,
            const blas_int* ldb, fortran_strlen, fortran_strlen, fortran_strlen, fortran_strlen);
void dsymm_(const char* side, const char* uplo, const blas_int* m, const blas_int* n, const double* alpha,
            const double* a, const blas_int* lda, const double* b, const blas_int* ldb, const double* beta,
            double* c, const blas_int* ldc, fortran_strlen, fortran_strlen);

// LAPACK
void dpotrf_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fortran_strlen);
void spotrf_(const char* uplo, const blas_int* n, float* a, const blas_int* lda, blas_int* info, fortran_strlen);
void dpotri_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fortran_strlen);
void dpotrs_(const char* uplo, const blas_int* n, const blas_int* nrhs, const double* a, const blas_int* lda,
             double* b, const blas_int* ldb, blas_int* info, fortran_strlen);
void dpptrf_(const char* uplo, const blas_int* n, double* ap, blas_int* info, fortran_strlen);
void dpptri_(const char* uplo, const blas_int* n, double* ap, blas_int* info, fortran_strlen);
void dgetrf_(const blas_int* m, const blas_int* n, double* a, const blas_int* lda, blas_int* ipiv, blas_int* info);
void dgetri_(const blas_int* n, double* a, const blas_int* lda, const blas_int* ipiv, double* work,
             const blas_int* lwork, blas_int* info);
void dgetrs_(const char* trans, const blas_int* n, const blas_int* nrhs, const double* a, const blas_int* lda,
             const blas_int* ipiv, double* b, const blas_int* ldb, blas_int* info, fortran_strlen);
void dgesv_(const blas_int* n, const blas_int* nrhs, double* a, const blas_int* lda, blas_int* ipiv, double* b,
            const blas_int* ldb, blas_int* info);
void dsytrf_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* ipiv, double* work,
             const blas_int* lwork, blas_int* info, fortran_strlen);
void dsytri_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, const blas_int* ipiv,
             double* work, blas_int* info, fortran_strlen);
void dsytrs_(const char* uplo, const blas_int* n, const blas_int* nrhs, const double* a, const blas_int* lda,
             const blas_int* ipiv, double* b, const blas_int* ldb, blas_int* info, fortran_strlen);
void dsyev_(const char* jobz, const char* uplo, const blas_int* n, double* a, const blas_int* lda, double* w,
            double* work, const blas_int* lwork, blas_int* info, fortran_strlen, fortran_strlen);
void dgesvd_(const char* jobu, const char* jobvt, const blas_int* m, const blas_int* n, double* a,
             const blas_int* lda, double* s, double* u, const blas_int* ldu, double* vt, const blas_int* ldvt,
             double* work, const blas_int* lwork, blas_int* info, fortran_strlen, fortran_strlen);
void dtrtri_(const char* uplo, const char* diag, const blas_int* n, double* a, const blas_int* lda, blas_int* info,
             fortran_strlen, fortran_strlen);

// OpenBLAS's own thread control and the name of the core it chose.
void openblas_set_num_threads(int num_threads);
int openblas_get_num_threads(void);
char* openblas_get_corename(void);

// Argument-error handler of BLAS and LAPACK; ours prints the routine and the
// argument position and stops with status 1.
void xerbla_(const char* srname, const blas_int* info, fortran_strlen len);

}  // extern "C"

// Dense symmetric library: blocked Cholesky with pivot zeroing and its inverse.
extern "C" {
void strsm_(const char* side, const char* uplo, const char* transa, const char* diag, const blas_int* m,
            const blas_int* n, const float* alpha, const float* a, const blas_int* lda, float* b,
            const blas_int* ldb, fortran_strlen, fortran_strlen, fortran_strlen, fortran_strlen);
void strtri_(const char* uplo, const char* diag, const blas_int* n, float* a, const blas_int* lda, blas_int* info,
             fortran_strlen, fortran_strlen);
void dlauum_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fortran_strlen);
void slauum_(const char* uplo, const blas_int* n, float* a, const blas_int* lda, blas_int* info, fortran_strlen);
}  // extern "C"
