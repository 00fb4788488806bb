// Symmetric fills of a dense square matrix: expansion of a packed triangle and
// completion of one triangle masked by the other.
#pragma once

#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::sparse {

// The full symmetric matrix of a packed upper triangle.
void convert_dense_symm_densem(densem& target, const dense_symm& source);
// uplo "U": the upper triangle holds the values, the lower the pattern ("L"
// the reverse): pattern zeros zero both sides, elsewhere the value is mirrored.
// Any other first character stops with "Wrong uplo parameter makeitspinv".
void makeitspinv(std::string_view uplo, densem& A);

}  // namespace orvex::sparse
