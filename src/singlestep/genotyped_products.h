// y := y + B applied to the genotyped animals' equations of x, for a matrix B
// over the genotyped animals held dense, packed upper or as a hash matrix, for
// every effect of a run of consecutive effects and every trait, with the same
// B: entries of different effects or traits never mix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

// Every (i, j) of B: y(eq(code(i))) += B(i, j)·x(eq(code(j))) over effects
// ieff..ieff+ne-1 (start holds entry e-1 for effect e) and traits 1..ntrait of
// the model, eq(a) = ntr·(start(e) + a − 1) + m. `msg`, when given, becomes
// the library's message level. Order 0 prints "ADelta_times_y_densem: n=0"
// and stops; an equation outside x or y stops naming the routine. A large B
// is read on the OpenMP default team, rows of y split over it; the sums do
// not depend on the team.
void ADelta_times_y_densem(const sparse::densem& B, runtime::VectorRef<double> y,
                           runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                           int32_t ne, int32_t ntr, std::optional<int32_t> msg = std::nullopt);
// The same for B held as a square view (the library's dense A22-inverse).
// A view that is not square stops naming the routine.
void ADelta_times_y_densem(runtime::MatrixRef<const double> B, runtime::VectorRef<double> y,
                           runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                           int32_t ne, int32_t ntr, std::optional<int32_t> msg = std::nullopt);
// The same for B's packed upper triangle, each off-diagonal element applied
// to both triangles.
void ADelta_times_y_dense_symm(const sparse::dense_symm& B, runtime::VectorRef<double> y,
                               runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                               int32_t ne, int32_t ntr, std::optional<int32_t> msg = std::nullopt);
// Every slot of the table, read as the upper triangle of a symmetric matrix
// whose rows and columns are animal codes (slots below the diagonal add
// nothing); traits 1..ntr.
void ADelta_times_y_sparse_hashm(const sparse::sparse_hashm& B, runtime::VectorRef<double> y,
                                 runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                                 int32_t ne, int32_t ntr, std::optional<int32_t> msg = std::nullopt);

}  // namespace orvex::singlestep
