// Thin wrappers of the BLAS and LAPACK calls of the selected inversion, with
// 64-bit sizes in and nothing done for empty operands.
#pragma once

#include <cstdint>

#include "runtime/blas_lapack.h"

namespace orvex::supernodal::spinv_blas {

// These wrappers carry the selected inversion's dense arithmetic to the Fortran BLAS and LAPACK,
// which take sizes by address and, at the end, the hidden lengths of their character arguments.
// Sizes are narrowed to BlasInt, so each must fit that type. Empty operands return first, which
// keeps zero leading dimensions from reaching the library's argument checks. Triangular and
// symmetric operands use the lower triangle where the wrapper fixes it, and the LAPACK wrappers
// hand back info, 0 for success.
inline BlasInt bi(int64_t v) { return static_cast<BlasInt>(v); }

inline void scal(int64_t n, double a, double* x) {
  if (n < 1) return;
  const BlasInt nn = bi(n), one = 1;
  dscal_(&nn, &a, x, &one);
}

inline void gemm(const char* ta, const char* tb, int64_t m, int64_t n, int64_t k, double alpha, const double* a,
                 int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc) {
  // k is not tested, because with k = 0 dgemm still has to scale c by beta.
  if (m < 1 || n < 1) return;
  const BlasInt mm = bi(m), nn = bi(n), kk = bi(k), la = bi(lda), lb = bi(ldb), lc = bi(ldc);
  dgemm_(ta, tb, &mm, &nn, &kk, &alpha, a, &la, b, &lb, &beta, c, &lc, 1, 1);
}

// Side "L", uplo "L".
inline void symm_ll(int64_t m, int64_t n, double alpha, const double* a, int64_t lda, const double* b, int64_t ldb,
                    double beta, double* c, int64_t ldc) {
  if (m < 1 || n < 1) return;
  const BlasInt mm = bi(m), nn = bi(n), la = bi(lda), lb = bi(ldb), lc = bi(ldc);
  dsymm_("L", "L", &mm, &nn, &alpha, a, &la, b, &lb, &beta, c, &lc, 1, 1);
}

inline void trmm(const char* side, const char* uplo, const char* ta, const char* diag, int64_t m, int64_t n,
                 double alpha, const double* a, int64_t lda, double* b, int64_t ldb) {
  if (m < 1 || n < 1) return;
  const BlasInt mm = bi(m), nn = bi(n), la = bi(lda), lb = bi(ldb);
  dtrmm_(side, uplo, ta, diag, &mm, &nn, &alpha, a, &la, b, &lb, 1, 1, 1, 1);
}

inline void trsm(const char* side, const char* uplo, const char* ta, const char* diag, int64_t m, int64_t n,
                 double alpha, const double* a, int64_t lda, double* b, int64_t ldb) {
  if (m < 1 || n < 1) return;
  const BlasInt mm = bi(m), nn = bi(n), la = bi(lda), lb = bi(ldb);
  dtrsm_(side, uplo, ta, diag, &mm, &nn, &alpha, a, &la, b, &lb, 1, 1, 1, 1);
}

inline void syrk_lt(int64_t n, int64_t k, double alpha, const double* a, int64_t lda, double beta, double* c,
                    int64_t ldc) {
  // Returning on k < 1 also skips the scaling by beta, so a caller with an empty a must pass beta
  // = 1.
  if (n < 1 || k < 1) return;
  const BlasInt nn = bi(n), kk = bi(k), la = bi(lda), lc = bi(ldc);
  dsyrk_("L", "T", &nn, &kk, &alpha, a, &la, &beta, c, &lc, 1, 1);
}

inline int32_t trtri_ln(int64_t n, double* a, int64_t lda) {
  if (n < 1) return 0;
  const BlasInt nn = bi(n), la = bi(lda);
  // A positive info is the 1-based index of a zero diagonal element, in which case no inverse
  // exists.
  BlasInt info = 0;
  dtrtri_("L", "N", &nn, a, &la, &info, 1, 1);
  return info;
}

inline int32_t lauum_l(int64_t n, double* a, int64_t lda) {
  if (n < 1) return 0;
  const BlasInt nn = bi(n), la = bi(lda);
  BlasInt info = 0;
  dlauum_("L", &nn, a, &la, &info, 1);
  return info;
}

inline int32_t potri_l(int64_t n, double* a, int64_t lda) {
  if (n < 1) return 0;
  const BlasInt nn = bi(n), la = bi(lda);
  BlasInt info = 0;
  dpotri_("L", &nn, a, &la, &info, 1);
  return info;
}

// Start of panel-column p (1-based) of a panel-packed block of Z panels of size b.
inline int64_t panel_column_start(int64_t p, int64_t Z, int64_t b) {
  // Panel-column q holds Z - q + 1 panels of b * b values, and the sum over q < p gives this
  // formula. For Z = 3 and b = 2 the starts are 0, 12 and 20. One of the two factors is even, so
  // the division is exact.
  return b * b * ((p - 1) * (2 * Z - p + 2) / 2);
}

}  // namespace orvex::supernodal::spinv_blas
