// DSYRK, DGEMM and DSYMM by plain loops that follow the reference algorithms,
// for places where no BLAS library is wanted. Arguments as in BLAS; no argument
// checks; a letter other than "N"/"n" (trans), "L"/"l" (side) or "U"/"u" (uplo)
// selects the other form. simple_dsyrk serves the lower triangle only: uplo
// "U" writes "This routine does not support "U" operations." and stops.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::dense {

inline constexpr std::string_view kSimpleDsyrkUpperText = "This routine does not support \"U\" operations.";

void simple_dsyrk(char uplo, char trans, int32_t n, int32_t k, double alpha, const double* a, int32_t lda,
                  double beta, double* c, int32_t ldc);
void simple_dgemm(char transa, char transb, int32_t m, int32_t n, int32_t k, double alpha, const double* a,
                  int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc);
void simple_dsymm(char side, char uplo, int32_t m, int32_t n, double alpha, const double* a, int32_t lda,
                  const double* b, int32_t ldb, double beta, double* c, int32_t ldc);

}  // namespace orvex::dense
