// Dense inverses of a relationship matrix of the genotyped animals by method
// number (3 and 4 generalized inverses with their rank, 5 Gauss-Jordan, 6 and
// 9 Cholesky, 7 LU), and the dense product used for M = A22i (G - A22) A22i.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// True for the methods the direct dispatch serves: 3, 4, 5, 6, 7 and 9.
bool is_direct_inverse_method(int32_t method);
// A (n x n) := its inverse by `method` (one of the direct methods), with the
// pivot tolerance of methods 3 and 4; methods 3 and 4 print the rank line and
// return the rank, the others return 0. An array that is not n x n, or
// another method, stops the run with a message.
int32_t invert_by_direct_method(runtime::MatrixRef<double> a, int32_t method, double tolerance,
                                std::string_view who);
// The matrix of the genotyped animals (order: the genotype store's count) :=
// its inverse by `method`, with the tolerance tol_ginv; wall-time lines
// around it when the message level is positive. Method 8 and every method
// outside the direct ones stop the run.
void create_inverse_direct(runtime::MatrixRef<double> matrix, int32_t method);

// C = A·B as a new array (rows of A x columns of B). B with another row count
// than A's columns stops the run with a message.
runtime::Matrix<double> dense_times_dense(runtime::MatrixRef<const double> A, runtime::MatrixRef<const double> B);

namespace direct_inverse_msg {
inline constexpr std::string_view kWrongOption = "Wrong option Create Inverse in create_inverse_direct()";
inline constexpr std::string_view kRank = "   rank: ";
inline constexpr std::string_view kExtents =
    ": the matrix does not have the order it is inverted with; rows, columns, order:";
inline constexpr std::string_view kProductShapes =
    "dense_times_dense: the rows of B differ from the columns of A; rows of A, columns of A, rows of B:";
}  // namespace direct_inverse_msg

}  // namespace orvex::genomic
