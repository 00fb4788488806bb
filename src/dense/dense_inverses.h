// Inverses and Cholesky factors of dense matrices through LAPACK, in the timed
// frame of the dense wrappers. Matrices are square, column by column; orders
// beyond BLAS's 32-bit integers stop the program with an "ERROR: " line.
//
// Stops (list-directed line, then exit status 1):
//   GETINVERSE, BLASINVERSESYM: "Matrix not positive-definte - info" and the
//     status of DPOTRF or DPOTRI;
//   BLASINVERSE: "wrong inverse from blas" (singular matrix);
//   BLASINVERSESYMP: "error in inverse".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

inline constexpr std::string_view kNotPositiveDefiniteText = "Matrix not positive-definte - info";
inline constexpr std::string_view kWrongInverseText = "wrong inverse from blas";
inline constexpr std::string_view kErrorInInverseText = "error in inverse";
inline constexpr std::string_view kCholeskyWarningText = "DPOTRF matrix non-positive definite";

// A := inverse of the symmetric positive definite A (lower triangle read, both
// triangles written); rank := 0; logdet, when given, := ln det A. The tolerance
// is not used. Shares its timing counter with BLASINVERSESYM: the first three
// calls of the two print a timing line, later ones nothing.
void GETINVERSE(MatrixRef<double> a, double tolerance, int32_t& rank, double* logdet = nullptr);
// As GETINVERSE; the logarithms are taken only when logdet is given.
void BLASINVERSESYM(MatrixRef<double> a, double* logdet = nullptr);
// A := inverse of the general A by LU.
void BLASINVERSE(MatrixRef<double> a);
// The packed lower triangle (column by column) of order n := that of its inverse.
void BLASINVERSESYMP(std::span<double> ap, int32_t n);
// Upper triangle of A := U with A = U'U (strict lower triangle untouched). A
// matrix that is not positive definite writes a warning and returns; status,
// when given, receives DPOTRF's info.
void GETCHOL(MatrixRef<double> a, int32_t* status = nullptr);
// x := solution of A x = b with the factor GETCHOL left in a; status, when
// given, receives DPOTRS's info.
void solvechol(MatrixRef<const double> a, VectorRef<const double> b, VectorRef<double> x,
               int32_t* status = nullptr);

}  // namespace orvex::dense
