// Euclidean distance matrices between the genotype vectors of animals, and
// their Gaussian and exponential kernels, through one Z Z' product (as MMP
// forms it) or by direct loops.
#pragma once

#include <cstdint>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

inline constexpr std::string_view kEdmInvalidText = "Error. EDM which not valid";

// D := squared distances s(i) + s(j) - 2 z_i.z_j, s(i) the squared length of
// animal i's genotypes. D must be zero on entry (its content is added to Z Z'
// before the expansion). OPTDIST (Z stored 'N') prints MMP's timing line for the
// product; OPTDIST_MP (Z stored 'T') prints nothing.
void OPTDIST(MatrixRef<double> d, MatrixRef<const double> z);
void OPTDIST_MP(MatrixRef<double> d, MatrixRef<const double> z);
// The squared distances, clamped at 0 with an exactly zero diagonal, turned
// into a kernel: type 1 exp(-D / (4 m h^2)), type 2 exp(-(D / mean of D) / h); a
// distance of 0 gives 1 also where m or the mean is 0. Any other type writes
// "Error. EDM which not valid" and the type, and stops the program.
void EDM(MatrixRef<double> d, MatrixRef<const double> z, double h, int32_t type);
void EDM_MP(MatrixRef<double> d, MatrixRef<const double> z, double h, int32_t type);

// Euclidean distance between rows i and j (1-based) of X; 0 when X has no columns.
double row_distance(MatrixRef<const double> x, int64_t i, int64_t j);
// D (n x n) := Euclidean distances between the rows of X (n x m), zero diagonal.
void distance_matrix_direct(MatrixRef<double> d, MatrixRef<const double> x);

}  // namespace orvex::dense
