// Successive over-relaxation (Gauss-Seidel with the relaxation factor 1) for
// A x = b: five entries on the storage types and five twins on plain arrays. The
// dense forms use whole rows; the sparse forms (triples, compressed rows) hold the
// upper triangle of a symmetric matrix and carry the lower triangle's part in a
// running right-hand side. Settings (criterion, rounds, factor, zero start,
// verbosity) come from sparse_settings_state() at every call.
//
// x is updated in place. `status`, when given, receives kSolveConverged,
// kSolveRoundLimit or kSolveZeroDiagonal (a row with a zero diagonal was skipped).
// b = 0 gives x = 0 at once. b or x shorter than the order stops with a message.
#pragma once

#include <cstdint>
#include <span>

#include "sparse/iterative_status.h"
#include "sparse/storage_types.h"

namespace orvex::sparse {

void solve_densem_sor(const densem& A, std::span<const double> b, std::span<double> x, int* status = nullptr);
void solve_dense_symm_sor(const dense_symm& A, std::span<const double> b, std::span<double> x,
                          int* status = nullptr);
// Packs and sorts the table by row and column on the first solve (status 1 -> 2).
void SOLVE_SPARSE_HASHM(sparse_hashm& A, std::span<const double> b, std::span<double> x, int* status = nullptr);
void solve_ija_sor(const ija& A, std::span<const double> b, std::span<double> x, int* status = nullptr);
void solve_ija8_sor(const ija8& A, std::span<const double> b, std::span<double> x, int* status = nullptr);

// Plain-array twins: the caller's x is the starting point.
// a: n x n column-major.
void sor_dense_arrays(int32_t n, std::span<const double> a, std::span<const double> b, std::span<double> x,
                      int* status = nullptr);
// ap: the upper triangle packed by rows, n(n+1)/2 values.
void sor_dense_symm_arrays(int32_t n, std::span<const double> ap, std::span<const double> b, std::span<double> x,
                           int* status = nullptr);
// t: columns of (row, column, value), columns 1..nel in ascending row order.
void sor_hash_arrays(int32_t n, std::span<const double> t, std::span<const double> b, std::span<double> x,
                     int64_t nel, int* status = nullptr);
void sor_ija_arrays(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                    std::span<const double> b, std::span<double> x, int* status = nullptr);
void sor_ija8_arrays(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                     std::span<const double> b, std::span<double> x, int* status = nullptr);

}  // namespace orvex::sparse
