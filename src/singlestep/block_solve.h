// One block of a block Gauss-Seidel sweep over a symmetric system in
// compressed rows: "solve" solves the block with the unknowns outside it at
// their current values, "update" takes the block's new solution out of the
// right-hand sides of the equations after it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

inline constexpr std::string_view kBlockOutside =
    "block_solve_update: block outside the system; first, last, equations:";
inline constexpr std::string_view kBlockColumnOutside =
    "block_solve_update: column outside the system; row, column:";

// Equations first..last (1-based, inclusive) of mat x = rhs; rhs and sol hold
// equation e at [e-1]. keyword "solve" (trailing blanks ignored): work (order
// last - first + 1) := the block, both triangles; rhs(i) -= a(i,c) sol(c) for
// the row's columns outside the block; sol(first..last) := the Cholesky solve
// of the block (pivots below 1e-10 give 0; a negative pivot stops the run).
// "update": rhs(c) -= a(i,c) sol(i) for the row's columns after last. Any
// other keyword does nothing. A block or a column outside the matrix, rhs or
// sol, or a work matrix of another order, stops the run with a message.
void block_solve_update(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first,
                        int32_t last, runtime::MatrixRef<double> work, std::string_view keyword);

}  // namespace orvex::singlestep
