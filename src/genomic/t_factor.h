// The T factor of single-step GTBLUP: T (markers x genotyped animals) such
// that the inverse of the blended genomic relationship matrix is
//   (1/beta) A22-inverse - T'T   for  alpha Z'Z + beta A22,
//   (1/gamma) I - T'T            for  alpha Z'Z + gamma I,
// with Z the centred genotypes, markers in rows, of the genotype store.
#pragma once

#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// T := the factor for the blend the options' beta and gamma choose (a
// non-zero gamma the identity blend, a non-zero beta the A22 blend). The
// A22-inverse enters through the dense A22-inverse of the library, or, with
// noA22directinv, through its components built here from the genomic
// pedigree. C (markers x markers) not positive definite, or a failed
// triangular inverse, stops the run with a message; T is then left empty.
void CREATET(runtime::Matrix<double>& T);

namespace t_factor_msg {
inline constexpr std::string_view kGammaForm = "Calculating T assuming G = alpha * G + gamma * I";
inline constexpr std::string_view kBetaForm = "Calculating T assuming G = alpha * G + beta * A22";
inline constexpr std::string_view kCholeskyFailed =
    "Cholesky factorization in T-factor for ssGTBLUP was unsuccessful";
inline constexpr std::string_view kInverseFailed =
    "Triangular inverse in T-factor for ssGTBLUP was unsuccessful; status:";
inline constexpr std::string_view kSavingComponents = " Saving components of A22-inverse in file: ";
inline constexpr std::string_view kNoBlend1 = "Beta or gamma must be non-zero";
inline constexpr std::string_view kNoBlend2 = "Use the options AlphaBeta and GammaDelta";
inline constexpr std::string_view kGenotypeShape =
    "CREATET: the genotypes (markers in rows) do not fill markers x genotyped animals; values, markers, animals:";
inline constexpr std::string_view kA22iShape =
    "CREATET: the dense A22-inverse is not of the genotyped animals' order; rows, columns, animals:";
}  // namespace t_factor_msg

}  // namespace orvex::genomic
