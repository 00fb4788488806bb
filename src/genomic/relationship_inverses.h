// The inverse of a dense relationship matrix (A22 or G) by the method number
// of its record, the sparse-package inverse among those methods, and the
// check of an inverse against the identity.
#pragma once

#include <cstdint>
#include <string_view>

#include "genomic/matrix_info.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// Xinv := X, then Xinv inverted in place by method `which` (1 Cholesky
// generalized inverse, 2 general solve, 3 and 4 generalized inverses with
// their rank line, 5 Gauss-Jordan, 6 and 9 Cholesky, 7 LU, 8 the sparse
// package). Every method inverts a matrix of X's own order. Another method
// number, or an X whose array is not of its order, stops the run.
void create_inverse(sparse::densem& Xinv, const sparse::densem& X, int32_t which);
// M := its inverse through the sparse package interface, one solve per row
// with one factorization; the interface is reset afterwards.
void sparse_package_inverse(sparse::densem& M);
// Prints how far Xinv·X is from the identity, under the record's title.
void TESTINVERSE(const sparse::densem& X, const sparse::densem& Xinv, const matrix_info& record);

namespace inverse_msg {
inline constexpr std::string_view kWrongOption = "Wrong option Create Inverse";
inline constexpr std::string_view kQordaInverse = "QORDA inverse";
inline constexpr std::string_view kCheckTitle = " Check Inverse as Xinv*X=I of ";
inline constexpr std::string_view kMaxval = "              maxval: ";
inline constexpr std::string_view kMinval = "              minval: ";
inline constexpr std::string_view kTrace = "               trace: ";
inline constexpr std::string_view kOffDiagonal = "    sum off-diagonal: ";
inline constexpr std::string_view kMaxDeviation = "  max[abs(Xinv*X-I)]: ";
inline constexpr std::string_view kBadArray =
    "create_inverse: the array of the matrix does not have its order; rows, columns, order:";
inline constexpr std::string_view kCheckShapes =
    "TESTINVERSE: the matrix and its inverse differ in order or array; orders:";
}  // namespace inverse_msg

}  // namespace orvex::genomic
