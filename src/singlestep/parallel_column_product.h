// C += L R with the columns of C split into contiguous chunks, one per thread
// of the given team, each element summed with k ascending by fused
// multiply-adds: the same bits for any team and processor build, so dense H
// blocks built with it do not depend on the thread count.
// L is either a stored matrix or gathered through two animal code lists from
// a dense matrix over all animals (rows of the non-genotyped animals, columns
// of the genotyped ones).
#pragma once

#include <cstdint>
#include <span>

#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

// C(r, j) := fma(L(r, k), R(k, j), C(r, j)) for k = 0..K-1 in increasing
// order, with C of L.rows by R.cols and K = L.cols = R.rows (the caller
// guarantees the shapes; nothing is checked). Runs on team_size(threads)
// threads with a static schedule over the columns of C; no column is shared.
void parallel_column_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                             runtime::MatrixRef<double> C, int threads);

// The same for a C whose elements may be unset on entry: C := L R, the bits
// of parallel_column_product on a C of zeros. Each column is first written
// by the thread that owns it, so fresh room is touched by the whole team.
void parallel_column_product_into(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                                  runtime::MatrixRef<double> C, int threads);

// The same with L gathered: L(r, k) = A(row_codes[r] - 1, col_codes[k] - 1),
// the codes 1-based animal codes (rows of L: row_codes.size(), K:
// col_codes.size() = R.rows). The caller guarantees every code lies in A.
// With `fresh` C may be unset on entry and receives L R, as
// parallel_column_product_into gives it.
void parallel_column_product_gathered(runtime::MatrixRef<const double> A, std::span<const int32_t> row_codes,
                                      std::span<const int32_t> col_codes, runtime::MatrixRef<const double> R,
                                      runtime::MatrixRef<double> C, int threads, bool fresh = false);

}  // namespace orvex::singlestep
