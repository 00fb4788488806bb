// The matrix of opposing-homozygote counts between every pair of animals of a
// genotype matrix (one animal 0, the other 2; heterozygotes and missing
// genotypes never count), from indicator matrices and one dense product.
#pragma once

#include <optional>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

inline constexpr const char* kOhmTransposedNote = "not available yet: calculate_omh_Mp";

// result(i, j) = markers at which animals i and j carry opposite homozygotes:
// exactly symmetric whole numbers, zero diagonal. Animals are the rows of
// `genotypes` (codes 0, 1, 2, 5 missing), or its columns with Mp true (the
// note line is printed first). result must be n_a x n_a. The indicators are
// built and multiplied in blocks of markers (the same counts, bounded memory).
// No animals, or no markers with Mp, stops in the BLAS argument check.
void CALCULATE_OHM(runtime::MatrixRef<const double> genotypes, runtime::MatrixRef<double> result,
                   std::optional<bool> Mp = std::nullopt);

}  // namespace orvex::genomic
