// Krylov solvers for A x = b on a densem or a sparse_hashm: preconditioned
// conjugate gradients (symmetric positive definite A), conjugate gradient squared
// and BiCGSTAB (general A). The preconditioner is the inverse diagonal (block size
// absent, 1 or below) or the inverse of A's diagonal blocks of that order through
// the sparse package (the last block is cut at n). Criterion, rounds, zero start
// and exact-residual interval come from sparse_settings_state().
//
// `status`, when given, receives kSolveConverged, kSolveRoundLimit or
// kSolveBreakdown. b = 0 gives x = 0 at once; a start that already solves the
// system is returned as it is; a zero divisor ends the loop with the method's
// line and leaves the last finite iterate in x.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sparse/iterative_status.h"
#include "sparse/storage_types.h"

namespace orvex::sparse {

// verbosity: 0 silent, 1 summary line, 2 (default) also a line per round;
// print_preconditioner writes the preconditioner after it is built.
void solve_densem_pcg(const densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<int32_t> block_size = {}, std::optional<int32_t> verbosity = {},
                      std::optional<bool> print_preconditioner = {}, int* status = nullptr);
void SOLVE_SPARSE_HASHM_PCG(const sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<int32_t> block_size = {}, std::optional<int32_t> verbosity = {},
                            std::optional<bool> print_preconditioner = {}, int* status = nullptr);

// x is overwritten (its incoming values are not read).
void SOLVE_DENSEM_CGS(const densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<int32_t> block_size = {}, int* status = nullptr);
void SOLVE_SPARSE_HASHM_CGS(const sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<int32_t> block_size = {}, int* status = nullptr);
void SOLVE_DENSEM_BiCGSTAB(const densem& A, std::span<const double> b, std::span<double> x,
                           std::optional<int32_t> block_size = {}, int* status = nullptr);
void SOLVE_SPARSE_HASHM_BiCGSTAB(const sparse_hashm& A, std::span<const double> b, std::span<double> x,
                                 std::optional<int32_t> block_size = {}, int* status = nullptr);

}  // namespace orvex::sparse
