// Right-hand-side adjustment of one level of mixed-model equations by a
// symmetric matrix block times a small dense matrix v (the block enters the
// coefficients as its Kronecker product with v): six members by storage and
// order of operations, which agree to rounding.
//
// Levels hold ntr = rows of v consecutive equations: level L owns entries
// ntr (L-1) .. ntr L - 1 of rhs and sol (from 0). Row i of the block belongs
// to level row_offset + i, column j to level col_offset + j; a call adjusts
// level `level` by its row i = level - row_offset:
//   rhs_block(level) -= sum over the row's elements of mat(i,j) v sol_block(col_offset + j).
// The compressed members visit the stored positions of row i (both triangles
// must be stored for the whole product); the dense member uses column i.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

inline constexpr std::string_view kAdjustOffsetsTooLarge = "ADJUST_RHS_BLOCK: matrix with offsets too large";
inline constexpr std::string_view kAdjustDiagDimensions = "ADJUST_RHS_BLOCK: v and diag have different dimensions";
inline constexpr std::string_view kAdjustVNotSquare = "ADJUST_RHS_BLOCK: v is not square; rows, columns:";
inline constexpr std::string_view kAdjustColumnOutside =
    "ADJUST_RHS_BLOCK: element outside the matrix; row, column:";

// Every member returns unchanged when level <= row_offset or level >
// row_offset + n; then stops with kAdjustOffsetsTooLarge when sol holds fewer
// than ntr (row_offset + n) or ntr (col_offset + n) entries or rhs fewer than
// ntr level; with kAdjustVNotSquare for a v that is not square; the
// compressed members with kAdjustColumnOutside for a stored column outside
// 1..n or row pointers outside the arrays.

// Per stored position, zero values included: s = v sol_block(Lc) column by
// column, rhs_block(level) -= a s; where Lc = level, diag += a v. A diag of
// another shape than v stops with kAdjustDiagDimensions.
void ADJUST_RHS_BLOCK(int32_t level, const sparse::ija& mat, runtime::MatrixRef<const double> v,
                      std::span<double> rhs, std::span<const double> sol, runtime::MatrixRef<double> diag,
                      int32_t row_offset, int32_t col_offset);
// Per stored position whose value is not exactly 0: ntr dot products of the
// rows of v with sol_block(Lc).
void adjust_rhs_block_ija_byelement(int32_t level, const sparse::ija& mat, runtime::MatrixRef<const double> v,
                                    std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                    int32_t col_offset);
void adjust_rhs_block_ija8_byelement(int32_t level, const sparse::ija8& mat, runtime::MatrixRef<const double> v,
                                     std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                     int32_t col_offset);
// The row's weighted sum of solution blocks first, then one product with v.
void adjust_rhs_block_ija_rowsum(int32_t level, const sparse::ija& mat, runtime::MatrixRef<const double> v,
                                 std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                 int32_t col_offset);
void adjust_rhs_block_ija8_rowsum(int32_t level, const sparse::ija8& mat, runtime::MatrixRef<const double> v,
                                  std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                  int32_t col_offset);
// W = v B (DGEMM; column j of B is sol_block(col_offset + j)), then the
// combination of W's columns with column i of mat (ntr = 1: one dot product).
void adjust_rhs_block_dense(int32_t level, const sparse::densem& mat, runtime::MatrixRef<const double> v,
                            std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                            int32_t col_offset);

}  // namespace orvex::singlestep
