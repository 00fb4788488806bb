// Debug prints of the sparse-matrix tools on standard output (one line per
// row, a caller's edit descriptor or (100F10.5)), and the conversion of a dense
// array to the compressed rows of its upper part.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

using OptText = std::optional<std::string_view>;

// Rows 1..n of A over all its columns; one write per row (100 values a line).
void print_matrix_rows(int n, runtime::MatrixRef<const double> A, OptText title = {}, OptText descriptor = {});
void print_square_matrix(int n, const double* A, OptText title = {}, OptText descriptor = {});
// The lower triangle packed by columns, zeros right of the diagonal.
void print_packed_lower(int n, const double* P, OptText title = {}, OptText descriptor = {});
// A panel-packed lower triangle of K panels of size b; every row on one line.
void print_panel_packed(int n, const double* P, int K, int b, OptText title = {}, OptText descriptor = {});
// The full symmetric matrix whose upper triangle ia, ja, a hold.
void print_ija_full(int n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                    runtime::VectorRef<const double> a, OptText title = {}, OptText descriptor = {});
void print_ija8_full(int n, runtime::VectorRef<const int64_t> ia, runtime::VectorRef<const int32_t> ja,
                     runtime::VectorRef<const double> a, OptText title = {}, OptText descriptor = {});
// All n values on one line, or one per line with the column flag.
void print_vector(int n, runtime::VectorRef<const double> x, OptText title = {}, OptText descriptor = {},
                  std::optional<bool> column = {});

// Entries A(j, i), j >= i, that the conversion keeps (non-zero, or a zero
// diagonal with keep_diagonal).
int32_t count_dense_upper_nonzeros(runtime::MatrixRef<const double> A, std::optional<bool> keep_diagonal = {});
// Compressed rows of the upper part: row i is column i of A from the diagonal
// down. status 0; -1 not square; -2 ia shorter than n+1 or ja/a shorter than the count.
void dense_to_ija_upper(runtime::MatrixRef<const double> A, runtime::VectorRef<int32_t> ia,
                        runtime::VectorRef<int32_t> ja, runtime::VectorRef<double> a, int32_t& status,
                        std::optional<bool> keep_diagonal = {});
void dense_to_ija8_upper(runtime::MatrixRef<const double> A, runtime::VectorRef<int64_t> ia,
                         runtime::VectorRef<int32_t> ja, runtime::VectorRef<double> a, int32_t& status,
                         std::optional<bool> keep_diagonal = {});
// Rows of the full symmetric (upper-stored) matrix, a dense array or a vector,
// in the order of perm when given.
void print_ija_dense_perm(int n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                          runtime::VectorRef<const double> a,
                          std::optional<runtime::VectorRef<const int32_t>> perm = {}, OptText title = {},
                          OptText descriptor = {});
void print_ija8_dense_perm(int n, runtime::VectorRef<const int64_t> ia, runtime::VectorRef<const int32_t> ja,
                           runtime::VectorRef<const double> a,
                           std::optional<runtime::VectorRef<const int32_t>> perm = {}, OptText title = {},
                           OptText descriptor = {});
void print_dense_perm(int n, runtime::MatrixRef<const double> A,
                      std::optional<runtime::VectorRef<const int32_t>> perm = {}, OptText title = {},
                      OptText descriptor = {});
void print_vector_perm(int n, runtime::VectorRef<const double> v,
                       std::optional<runtime::VectorRef<const int32_t>> perm = {}, OptText title = {},
                       OptText descriptor = {});

}  // namespace orvex::sparse
