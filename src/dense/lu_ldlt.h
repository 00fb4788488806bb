// Factor, solve and inverse in separate calls, with rank and log-determinant:
// LU with row pivoting for general matrices (DGETRF, DGETRS, DGETRI) and LDL'
// (Bunch-Kaufman, lower triangle) for symmetric indefinite ones (DSYTRF,
// DSYTRS, DSYTRI). The caller's flags record whether A holds its factors or its
// inverse. The LU family runs on the caller's team, as every other wrapper
// does. A failure of LAPACK writes its
// "Error in ..." line with the status and stops the program.
#pragma once

#include <cstdint>
#include <span>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// A pivot counts towards the rank and the log-determinant above this magnitude.
inline constexpr double kLuPivotThreshold = 1e-8;

// Factorizes A unless `factorized`; rank and logdet from U's diagonal, where
// pivots of magnitude at most 1e-8 become -1e-8 or +1e-8 (by their sign).
void GetLU(MatrixRef<double> a, std::span<int32_t> ipiv, bool& factorized, double* logdet = nullptr,
           int32_t* rank = nullptr);
// x := solution of A x = b from GetLU's factors.
void SolveLU(MatrixRef<const double> a, std::span<const int32_t> ipiv, VectorRef<const double> b,
             VectorRef<double> x);
// A := inverse from GetLU's factors, unless `inverted`; then inverted := true.
void InvertLU(MatrixRef<double> a, std::span<const int32_t> ipiv, bool factorized, bool& inverted);

// Factorizes A (lower triangle) unless `factorized`; rank counts the eigenvalues
// of D's 1x1 and 2x2 blocks above 1e-8 in magnitude and logdet sums ln|eigenvalue| over them.
void factor_ldlt(MatrixRef<double> a, std::span<int32_t> ipiv, bool& factorized, double* logdet = nullptr,
                 int32_t* rank = nullptr);
// x := solution of A x = b from factor_ldlt's factors.
void solve_ldlt(MatrixRef<const double> a, std::span<const int32_t> ipiv, VectorRef<const double> b,
                VectorRef<double> x);
// Lower triangle of A := the inverse, factorizing first when needed, unless
// `inverted`; then inverted := true and factorized := false.
void invert_ldlt(MatrixRef<double> a, std::span<int32_t> ipiv, bool& factorized, bool& inverted);

}  // namespace orvex::dense
