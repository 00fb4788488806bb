// Our declarations of the BLAS and LAPACK routines orvex calls (Fortran symbols
// of OpenBLAS). Character arguments carry their hidden lengths at the end.
// Add routines here as they are needed; never include a vendor header.
#pragma once

#include <cstddef>

using BlasInt = int;
using FortranStrlen = std::size_t;

extern "C" {

// Level 1
double ddot_(const BlasInt* n, const double* x, const BlasInt* incx, const double* y, const BlasInt* incy);
// Adds a*x to y in place. Fortran takes scalars by reference, so even n and the increments need an
// addressable variable. With n zero or negative, y is left as it was.
void daxpy_(const BlasInt* n, const double* a, const double* x, const BlasInt* incx, double* y,
            const BlasInt* incy);
// Scales x in place; an increment of zero or less makes the call do nothing.
void dscal_(const BlasInt* n, const double* a, double* x, const BlasInt* incx);
// A negative increment walks its vector from the far end: n = 3 with incx = -1 and incy = 1 copies
// x[2], x[1], x[0] into y[0], y[1], y[2].
void dcopy_(const BlasInt* n, const double* x, const BlasInt* incx, double* y, const BlasInt* incy);

// Level 2
void dgemv_(const char* trans, const BlasInt* m, const BlasInt* n, const double* alpha, const double* a,
            const BlasInt* lda, const double* x, const BlasInt* incx, const double* beta, double* y,
            const BlasInt* incy, FortranStrlen);
// Reads only the triangle of a that uplo names; the other may hold anything. With beta zero, y
// need not be set on entry.
void dsymv_(const char* uplo, const BlasInt* n, const double* alpha, const double* a, const BlasInt* lda,
            const double* x, const BlasInt* incx, const double* beta, double* y, const BlasInt* incy,
            FortranStrlen);
// Adds alpha*x*y^T to a in place. Matrices are column-major: 0-based element (i, j) is a[i +
// j*lda], so lda is at least the row count. No character argument, hence no hidden length.
void dger_(const BlasInt* m, const BlasInt* n, const double* alpha, const double* x, const BlasInt* incx,
           const double* y, const BlasInt* incy, double* a, const BlasInt* lda);

// Level 3
void dgemm_(const char* transa, const char* transb, const BlasInt* m, const BlasInt* n, const BlasInt* k,
            const double* alpha, const double* a, const BlasInt* lda, const double* b, const BlasInt* ldb,
            const double* beta, double* c, const BlasInt* ldc, FortranStrlen, FortranStrlen);
// k is the inner dimension: op(A) is m by k and op(B) is k by n. lda describes a as stored, so it
// must be at least m for transa 'N' but at least k for 'T'. c must not overlap a or b.
void sgemm_(const char* transa, const char* transb, const BlasInt* m, const BlasInt* n, const BlasInt* k,
            const float* alpha, const float* a, const BlasInt* lda, const float* b, const BlasInt* ldb,
            const float* beta, float* c, const BlasInt* ldc, FortranStrlen, FortranStrlen);
// Updates only the uplo triangle of c, so a caller that needs the full symmetric matrix has to
// mirror it afterwards.
void dsyrk_(const char* uplo, const char* trans, const BlasInt* n, const BlasInt* k, const double* alpha,
            const double* a, const BlasInt* lda, const double* beta, double* c, const BlasInt* ldc, FortranStrlen,
            FortranStrlen);
// trans 'N' forms A*A^T and 'T' forms A^T*A, always of order n. With 'T', n = 3 and k = 5, a is
// stored 5 by 3 and lda must be at least 5.
void ssyrk_(const char* uplo, const char* trans, const BlasInt* n, const BlasInt* k, const float* alpha,
            const float* a, const BlasInt* lda, const float* beta, float* c, const BlasInt* ldc, FortranStrlen,
            FortranStrlen);
// The solution overwrites b. a has order m for side 'L' and n for side 'R'. There is no info
// argument and no singularity test, so a zero on the diagonal must be ruled out beforehand.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const BlasInt* m,
            const BlasInt* n, const double* alpha, const double* a, const BlasInt* lda, double* b,
            const BlasInt* ldb, FortranStrlen, FortranStrlen, FortranStrlen, FortranStrlen);
// Multiplies b by the triangle in place. With diag 'U' the diagonal of a is taken as ones and not
// read.
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const BlasInt* m,
            const BlasInt* n, const double* alpha, const double* a, const BlasInt* lda, double* b,
            const BlasInt* ldb, FortranStrlen, FortranStrlen, FortranStrlen, FortranStrlen);
// side says whether the symmetric a stands left (order m) or right (order n) of b; only its uplo
// triangle is read.
void dsymm_(const char* side, const char* uplo, const BlasInt* m, const BlasInt* n, const double* alpha,
            const double* a, const BlasInt* lda, const double* b, const BlasInt* ldb, const double* beta, double* c,
            const BlasInt* ldc, FortranStrlen, FortranStrlen);

// LAPACK
void dpotrf_(const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, BlasInt* info, FortranStrlen);
// The factor overwrites the uplo triangle. A positive info is the order of the leading minor that
// is not positive definite; the factorization then stopped early and a must not be passed on to a
// solve or inverse.
void spotrf_(const char* uplo, const BlasInt* n, float* a, const BlasInt* lda, BlasInt* info, FortranStrlen);
// Expects the factor left by dpotrf_ with the same uplo, not the original matrix, and fills only
// that triangle of the inverse.
void dpotri_(const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, BlasInt* info, FortranStrlen);
// Solves from the dpotrf_ factor, which stays intact for further right-hand sides; b is replaced
// by the solution.
void dpotrs_(const char* uplo, const BlasInt* n, const BlasInt* nrhs, const double* a, const BlasInt* lda,
             double* b, const BlasInt* ldb, BlasInt* info, FortranStrlen);
// Packed storage holds one triangle in n(n+1)/2 elements, hence no lda. For uplo 'U', 0-based
// element (i, j) with i <= j is ap[i + j(j+1)/2], so (1, 2) is ap[4].
void dpptrf_(const char* uplo, const BlasInt* n, double* ap, BlasInt* info, FortranStrlen);
// Turns the packed factor from dpptrf_ into the packed inverse; uplo must match.
void dpptri_(const char* uplo, const BlasInt* n, double* ap, BlasInt* info, FortranStrlen);
// ipiv receives min(m, n) row interchanges counted from 1, so subtract 1 before using them as C++
// indices. A positive info marks an exactly zero pivot.
void dgetrf_(const BlasInt* m, const BlasInt* n, double* a, const BlasInt* lda, BlasInt* ipiv, BlasInt* info);
// Needs a and ipiv as dgetrf_ left them. lwork = -1 only asks for the best workspace size,
// returned in work[0].
void dgetri_(const BlasInt* n, double* a, const BlasInt* lda, const BlasInt* ipiv, double* work,
             const BlasInt* lwork, BlasInt* info);
// The same dgetrf_ factors serve both the system and its transpose, chosen by trans.
void dgetrs_(const char* trans, const BlasInt* n, const BlasInt* nrhs, const double* a, const BlasInt* lda,
             const BlasInt* ipiv, double* b, const BlasInt* ldb, BlasInt* info, FortranStrlen);
// Factors and solves in one call: a ends up holding the LU factors and b the solution, which is
// not computed when info is positive.
void dgesv_(const BlasInt* n, const BlasInt* nrhs, double* a, const BlasInt* lda, BlasInt* ipiv, double* b,
            const BlasInt* ldb, BlasInt* info);
// Handles indefinite symmetric matrices; negative entries in ipiv mark 2 by 2 pivot blocks, so
// ipiv is no plain permutation.
void dsytrf_(const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, BlasInt* ipiv, double* work,
             const BlasInt* lwork, BlasInt* info, FortranStrlen);
// Inverts from the dsytrf_ factor and its ipiv, with the same uplo; work has n elements.
void dsytri_(const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, const BlasInt* ipiv, double* work,
             BlasInt* info, FortranStrlen);
// Solves from the dsytrf_ factor and ipiv without changing them.
void dsytrs_(const char* uplo, const BlasInt* n, const BlasInt* nrhs, const double* a, const BlasInt* lda,
             const BlasInt* ipiv, double* b, const BlasInt* ldb, BlasInt* info, FortranStrlen);
// Eigenvalues arrive in ascending order in w. With jobz 'V' the eigenvectors replace the columns
// of a; with 'N' the triangle read is still destroyed.
void dsyev_(const char* jobz, const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, double* w,
            double* work, const BlasInt* lwork, BlasInt* info, FortranStrlen, FortranStrlen);
// Singular values come in descending order. vt holds V transposed, so the right singular vectors
// are its rows.
void dgesvd_(const char* jobu, const char* jobvt, const BlasInt* m, const BlasInt* n, double* a, const BlasInt* lda,
             double* s, double* u, const BlasInt* ldu, double* vt, const BlasInt* ldvt, double* work,
             const BlasInt* lwork, BlasInt* info, FortranStrlen, FortranStrlen);
// Inverts the triangle in place; a positive info names a zero diagonal element.
void dtrtri_(const char* uplo, const char* diag, const BlasInt* n, double* a, const BlasInt* lda, BlasInt* info,
             FortranStrlen, FortranStrlen);

// OpenBLAS's own thread control and the name of the core it chose.
void openblas_set_num_threads(int num_threads);
// Lets a caller save the current count before changing it and restore it later.
int openblas_get_num_threads(void);
// The string belongs to the library and must not be freed.
char* openblas_get_corename(void);

// Argument-error handler of BLAS and LAPACK; ours prints the routine and the
// argument position and stops with status 1.
void xerbla_(const char* srname, const BlasInt* info, FortranStrlen len);

}  // extern "C"

// Dense symmetric library: blocked Cholesky with pivot zeroing and its inverse.
extern "C" {
// Single-precision twin of dtrsm_, with the same in-place and diagonal rules.
void strsm_(const char* side, const char* uplo, const char* transa, const char* diag, const BlasInt* m,
            const BlasInt* n, const float* alpha, const float* a, const BlasInt* lda, float* b, const BlasInt* ldb,
            FortranStrlen, FortranStrlen, FortranStrlen, FortranStrlen);
// Inverts a triangular factor such as the one spotrf_ leaves.
void strtri_(const char* uplo, const char* diag, const BlasInt* n, float* a, const BlasInt* lda, BlasInt* info,
             FortranStrlen, FortranStrlen);
// Overwrites a triangle with U*U^T or L^T*L. Applied to the inverted Cholesky factor, this gives
// the inverse of the original matrix.
void dlauum_(const char* uplo, const BlasInt* n, double* a, const BlasInt* lda, BlasInt* info, FortranStrlen);
// Last of the single-precision steps spotrf_, strtri_, slauum_ that lead from a matrix to its
// inverse.
void slauum_(const char* uplo, const BlasInt* n, float* a, const BlasInt* lda, BlasInt* info, FortranStrlen);
}  // extern "C"
