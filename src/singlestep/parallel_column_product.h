// C += L R with the columns of C split into contiguous chunks, one per thread
// of the given team, each element summed with k ascending by fused
// multiply-adds: the same bits for any team and processor build, so dense H
// blocks built with it do not depend on the thread count.
// L is either a stored matrix or gathered through two animal code lists from
// a dense matrix over all animals (rows of the non-genotyped animals, columns
// of the genotyped ones).
//
// The BLAS form splits C's columns the same way and gives each thread's run
// to a one-thread DGEMM: a column of C then takes its sums in the one order
// the library's kernel gives it whatever the team, because every run starts
// at a multiple of the grain below, a multiple of the column tile of every
// DGEMM kernel, so the kernel meets the same tiles of columns on any team.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include "runtime/matrix_ref.h"
#include "runtime/threads.h"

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

// Every run of columns a thread takes starts at a multiple of this many.
inline constexpr int64_t kBlasColumnGrain = 24;

// The run [j0, j1) of thread `id` of `nt` over ncol columns: whole grains,
// as evenly as they go, the last run holding the partial grain.
inline std::pair<int64_t, int64_t> blas_column_run(int64_t ncol, int nt, int id) {
  const int64_t grains = (ncol + kBlasColumnGrain - 1) / kBlasColumnGrain;
  return {std::min(ncol, grains * id / nt * kBlasColumnGrain),
          std::min(ncol, grains * (id + 1) / nt * kBlasColumnGrain)};
}

// Runs body(j0, j1) for each thread's run of ncol columns on team_size(threads)
// threads (label: the region's name for the team hook); a DGEMM inside body
// runs on the calling thread alone.
template <class Body>
void for_each_blas_column_run(int64_t ncol, int threads, const char* label, Body body) {
  const int team = runtime::team_size(threads);
  // One thread per DGEMM: the default team below is one (and the OpenMP
  // library runs the BLAS alone inside an active region anyway).
  runtime::TeamScope scope;
  scope.set(1);
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    runtime::note_team(label);
    const auto [j0, j1] = blas_column_run(ncol, omp_get_num_threads(), omp_get_thread_num());
    if (j1 > j0) body(j0, j1);
  }
}

// Runs body(tile, thread) for every tile in [0, tiles) on team_size(threads)
// threads, each tile taken in order by whichever thread is free (thread: its
// number in the team), so that a slow core holds up no other; a DGEMM inside
// body runs on the calling thread alone. Tiles cut at whole grains give a
// result the same bits on any team, as for the runs above.
template <class Body>
void for_each_blas_tile(int64_t tiles, int threads, const char* label, Body body) {
  const int team = runtime::team_size(threads);
  std::atomic<int64_t> next{0};
  runtime::TeamScope scope;
  scope.set(1);
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    runtime::note_team(label);
    const int thread = omp_get_thread_num();
    for (int64_t tile = next.fetch_add(1); tile < tiles; tile = next.fetch_add(1)) body(tile, thread);
  }
}

// C := L R (C's elements may be unset on entry) by one-thread DGEMM calls on
// each thread's run of C's columns: the same bits on any team (rounding as
// the BLAS kernel gives it). L and C are stored by columns (row stride 1);
// R by columns or by rows (a transposed view, column stride 1). K = 0 gives
// zeros.
void blas_column_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                         runtime::MatrixRef<double> C, int threads);

// The same split over C's rows instead: each thread forms its run of rows
// (whole grains again) from its rows of L and the whole of R, so that a
// thread packs only its part of a large L. The same bits on any team.
void blas_row_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                      runtime::MatrixRef<double> C, int threads);

// Rows [i0, i1) of C := L R by one one-thread DGEMM call, as each thread of
// blas_row_product forms them.
void blas_row_run(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                  runtime::MatrixRef<double> C, int64_t i0, int64_t i1);

}  // namespace orvex::singlestep
