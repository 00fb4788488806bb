// Building blocks for factorization schemes that form whole update matrices
// and add them into later supernodes, and the update cases of the
// left-looking walk as separate kernels.
//
// All indices are 1-based in meaning; arrays are stored from element 0.
// Storage forms of an update U of order m (lower triangle used):
//   dense        m x m, leading dimension m;
//   packed       by columns, column i holding rows i..m, one column after another;
//   panel        panel-packed with np panels of size pb (see panel_offset);
//   colptr       column i from its diagonal down at ptr(i) (1-based position).
// Three-block target of a supernode with nt columns and nb rows below: D (nt x
// nt, ld nt), B (nb x nt, ld nb) and its update matrix C (order nb, dense with
// ld nb, panel-packed, or by diagonal positions dpC). A relative index ridx
// names a frontal position: 1..nt its columns, nt + k its k-th row below.
// Every scatter adds U(j, i), j >= i, into F(ridx(j), ridx(i)) column by
// column and sets the consumed value to zero.
#pragma once

#include <cstdint>

#include "runtime/matrix_ref.h"

namespace orvex::supernodal {

// ---- scatter kernels ----
void add_update_packed_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* U);
void add_update_packed_dbc_split(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m,
                                 const int32_t* ridx, double* U);
void add_update_dense_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                          double* U);
void add_update_panel_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t np, int32_t pb,
                          int32_t m, const int32_t* ridx, double* U);
void add_update_colptr_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* U, const int64_t* ptrU);
void add_update_packed_dbc_panel(int32_t nt, int32_t nb, int32_t npC, int32_t pbC, double* D, double* B, double* C,
                                 int32_t m, const int32_t* ridx, double* U);
void add_update_panel_dbc_panel(int32_t nt, int32_t nb, int32_t np, int32_t pb, double* D, double* B, double* C,
                                int32_t m, const int32_t* ridx, double* U);
void add_update_packed_dbc_diagpos(int32_t nt, int32_t nb, double* D, double* B, double* C, const int64_t* dpC,
                                   int32_t m, const int32_t* ridx, double* U);
void add_update_packed_dbc_diagpos_split(int32_t nt, int32_t nb, double* D, double* B, double* C,
                                         const int64_t* dpC, int32_t m, const int32_t* ridx, double* U);
void add_update_packed_panel(int32_t np, int32_t pb, double* T, int32_t m, const int32_t* ridx, double* U);
void add_update_dense_panel(int32_t np, int32_t pb, double* T, int32_t m, const int32_t* ridx, double* U);
void add_update_panel_panel(int32_t npT, int32_t pbT, double* T, int32_t m, int32_t npU, int32_t pbU,
                            const int32_t* ridx, double* U);
void add_update_packed_diagpos(double* T, const int64_t* dp, int32_t m, const int32_t* ridx, double* U);
void add_update_colptr_diagpos(double* T, const int64_t* dp, int32_t m, const int32_t* ridx, double* U,
                               const int64_t* ptrU);

// ---- the update stack ----
// Entry e (0 .. K) of the stack: target supernode, first and last position of
// its relative indices and of its packed values (1-based). Entry 0 is zero.
struct UpdateStackEntry {
  int64_t target = 0, i0 = 0, i1 = 0, v0 = 0, v1 = 0;
};
// Pops every entry of `target` on top of the stack into the three blocks (or
// a panel-packed block), zeroing the consumed values.
void pop_update_stack_dbc(int32_t nt, int32_t nb, int64_t& top, const UpdateStackEntry* stack,
                          const int32_t* stack_indices, double* stack_values, int32_t target, double* D, double* B,
                          double* C);
void pop_update_stack_pp(int64_t& top, const UpdateStackEntry* stack, const int32_t* stack_indices,
                         double* stack_values, int32_t target, int32_t np, int32_t pb, double* T);
// The same run of entries summed by sorting their keys: one addition per
// position. Values and keys are only reordered.
void pop_update_stack_sorted(int32_t nt, int32_t nb, int64_t& top, const UpdateStackEntry* stack,
                             double* stack_values, int64_t* keys, int32_t target, double* D, double* B, double* C);
// Ascending by key, each value moving with its key (not stable).
void sort_keys_values(int64_t count, int64_t* keys, double* values);
// Adds sorted (key, value) runs into the three blocks in the order signed keys sort.
void add_sorted_updates_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int64_t count,
                            const int64_t* keys, const double* values);
// Keys of an update's packed positions: the code (c-1)(2N-c)/2 + r of F(r, c),
// negated inside D; update_keys: (c-1)(2a-c+2)/2 + r, never negated.
void update_keys_signed(int32_t m, int32_t N, int32_t nt, const int32_t* ridx, int64_t* keys);
void update_keys(int32_t m, int32_t a, const int32_t* ridx, int64_t* keys);

// ---- gathers into packed-by-columns storage (order n, columns first..n) ----
void pack_dense_lower(int32_t n, double* S, double* P);                                        // clears S
void pack_diagpos_columns(int32_t first, int32_t n, double* S, const int64_t* dp, double* P);  // clears S
void copy_dense_columns_packed(int32_t first, int32_t n, const double* S, double* P);
void copy_dense_columns_packed_blas(int32_t first, int32_t n, const double* S, double* P);
void copy_panel_columns_packed(int32_t first, int32_t n, int32_t np, int32_t pb, const double* S, double* P);
void copy_diagpos_columns_packed_blas(int32_t first, int32_t n, const double* S, const int64_t* dp, double* P);
// (row, column) of every position of the lower triangle of order x + y, by columns.
void lower_pair_table(int32_t x, int32_t y, int32_t* pairs);

// ---- update cases of the left-looking walk ----
// X's pending rows j = 1..al, its columns t = 1..nupd: S(j, t) =
// S[pos - 1 + (j-1) + (t-1) ld]; m of them fall into the target's columns.
// The local column of pending row j is nrel - rel_index(j).
void update_consecutive_diagpos(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t nrel, int32_t ld,
                                const int64_t* dpos, const double* S, double* T, const int32_t* rel_index);
void update_consecutive_panel(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t nrel, int32_t ld,
                              const double* S, double* T, int32_t np, int32_t b, const int32_t* rel_index);
void update_consecutive_trapezoid(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t ld, double alpha2,
                                  const double* S, double* trapezoid, int64_t length, double* scratch);
void update_scatter_panel(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t nrel, int32_t ld,
                          const int64_t* dpos, const double* S, double* T, const int32_t* rel_index,
                          double* scratch);
void update_scatter_trapezoid(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t w, int32_t r, int32_t ld,
                              const double* S, double* trapezoid, const int32_t* rel_index, double* scratch);
// T of a column-block target (w columns, r rows below) minus the packed
// trapezoid, which is cleared.
void subtract_update_trapezoid(int32_t w, int32_t r, double* T, double* trapezoid);
// result(i) = map(index_list(first + i - 1)), i = 1..count, any strides.
void gather_relative_indices(int64_t first, int32_t count, runtime::VectorRef<const int32_t> index_list,
                             runtime::VectorRef<const int32_t> map, runtime::VectorRef<int32_t> result);
// Column-by-column left-looking update through start positions P and stored lengths Q.
void update_columns_by_positions(int32_t tc, int32_t sc, int32_t len1, int32_t nsrc, int32_t ncols,
                                 const int32_t* P, double* V, const int32_t* Q);
// Unblocked Kachman column Cholesky of the n x n block; count and info set.
void chol_diag_block_unblocked(int32_t n, double* A, int32_t lda, double abs_tol, double rel_tol, int32_t& count,
                               const double* a, int32_t* flags, int32_t& info);
// Diagonal entries of flagged columns set to zero.
void zero_flagged_diagonal(int32_t n, double* A, int32_t lda, const int32_t* flags);

// ---- update-block assembly ----
// Adds the whole update U (order n, dense or packed with column starts ptrU)
// into the three-block target (C dense or by diagonal positions ptrC) or,
// with single_array and column_pointer, into one array through ptrF. Returns
// 0, or 1 for single_array without column_pointer, which would address
// overlapping regions of one array (nothing is done).
int32_t extend_add_update_block(bool single_array, bool column_pointer, bool packed_C, bool packed_U, int32_t nt,
                                int32_t nb, double* F1, double* F2, double* F3, const int64_t* ptrF,
                                const int64_t* ptrC, int32_t n, double* U, const int32_t* ridx,
                                const int64_t* ptrU);
// sizes(1, s) = first(s+1) - first(s), sizes(2, s) = start(s+1) - start(s).
void find_snode_block_sizes(int32_t ns, runtime::VectorRef<const int32_t> first,
                            runtime::VectorRef<const int64_t> start, int32_t* sizes);

}  // namespace orvex::supernodal

namespace orvex::supernodal {

// ---- the named steps of the forwarded-update factorizations ----
// The pending update P of order m (dense, or by its diagonal positions dpP)
// added into D, B and C (dense with ld r, or by its diagonal positions dpU),
// or into a panel-packed block through the diagonal positions dp of its
// columns; P is zeroed.
void add_pending_update_dd(int32_t w, int32_t r, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* P);
void add_pending_update_pd(int32_t w, int32_t r, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* P, const int64_t* dpP);
void add_pending_update_dp(int32_t w, int32_t r, double* D, double* B, double* C, const int64_t* dpU, int32_t m,
                           const int32_t* ridx, double* P);
void add_pending_update_pp(int32_t w, int32_t r, double* D, double* B, double* C, const int64_t* dpU, int32_t m,
                           const int32_t* ridx, double* P, const int64_t* dpP);
void add_pending_update_panel_d(double* block, const int64_t* dp, int32_t m, const int32_t* ridx, double* P);
void add_pending_update_panel_p(double* block, const int64_t* dp, int32_t m, const int32_t* ridx, double* P,
                                const int64_t* dpP);
// Stack pops into D, B and a dense C, a C by diagonal positions, or a panel-packed block.
void pop_update_stack_d(int32_t w, int32_t r, int64_t& top, const UpdateStackEntry* stack,
                        const int32_t* stack_indices, double* stack_values, int32_t s, double* D, double* B,
                        double* C);
void pop_update_stack_p(int32_t w, int32_t r, int64_t& top, const UpdateStackEntry* stack,
                        const int32_t* stack_indices, double* stack_values, int32_t s, double* D, double* B,
                        double* C, const int64_t* dpU);
void pop_update_stack_panel(int64_t& top, const UpdateStackEntry* stack, const int32_t* stack_indices,
                            double* stack_values, int32_t s, double* block, const int64_t* dp);
// C (dense, or by diagonal positions) packed by columns into out and zeroed.
void pack_update_d(int32_t m, double* C, double* out);
void pack_update_p(int32_t m, double* C, const int64_t* dpU, double* out);
// The w diagonal entries of a panel-packed block (k panels of size b).
void copy_panel_diagonal(int32_t w, const double* block, double* out, int32_t k, int32_t b);
void swap_int8(int64_t& x, int64_t& y);

}  // namespace orvex::supernodal
