// Repair of symmetric matrices that are not positive definite, and shrinking
// of eigenvalues toward their mean, through the symmetric eigen-decomposition.
#pragma once

#include <optional>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// Texts written by the repair routines (list-directed unless noted).
inline constexpr std::string_view kEigenvaluesText = "eigenvalues";
inline constexpr std::string_view kEigenvaluesAfterText = "eigenvalues after";
inline constexpr std::string_view kShrinkEigenvaluesText = "  eigenvalues";  // A13 record
inline constexpr std::string_view kAllCloseToZeroText =
    "all eigenvalues were close to zero, set to small value 1d-2";
inline constexpr std::string_view kCannotRepairText =
    "fix_positive_definite: no positive eigenvalue, the matrix is left unchanged";

// Default threshold of fix_positive_definite: 1e-5 in single precision.
inline constexpr double kDefaultRepairThreshold = static_cast<double>(1e-5f);

// Outcomes of fix_positive_definite.
inline constexpr int kRepairNotNeeded = 0;    // matrix left exactly as it was
inline constexpr int kRepairDone = 1;         // eigenvalues raised, matrix rebuilt
inline constexpr int kRepairImpossible = -1;  // no positive eigenvalue to scale from; matrix unchanged

// When the smallest eigenvalue of the symmetric matrix defined by the upper
// triangle of a (square; rows and columns that are entirely zero take no part
// and stay zero) is below `threshold` (default kDefaultRepairThreshold; a
// negative threshold acts as 0), every eigenvalue e with e/hi < threshold (hi
// the largest) becomes hi*threshold and the matrix is rebuilt, exactly
// symmetric. The repair is done and reported (`was_fixed` true, `message`
// written, status kRepairDone) only when it changes an eigenvalue; a matrix
// with no positive eigenvalue cannot be repaired: it is left unchanged, the
// kCannotRepairText line is written and kRepairImpossible returned.
// `show_eigenvalues` true prints "eigenvalues" and the eigenvalues (and, after
// a repair, "eigenvalues after" and the new ones). `was_fixed` is set false on
// entry. A failed decomposition stops the program (see lapack_drivers.h).
int fix_positive_definite(MatrixRef<double> a, std::optional<std::string_view> message = {},
                          std::optional<double> threshold = {}, bool* was_fixed = nullptr,
                          bool show_eigenvalues = false);

// Pulls every eigenvalue one hundredth of the way toward their mean (after
// setting all of them to 0.01 when none exceeds pivot_tolerance, with the
// kAllCloseToZeroText line) and rebuilds the matrix, exactly symmetric.
// `show_eigenvalues` true prints the eigenvalues before and after.
void shrink_eigenvalues(MatrixRef<double> a, bool show_eigenvalues = false);

}  // namespace orvex::dense
