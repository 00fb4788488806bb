// Solutions with the supernodal factor: one right-hand side or a block of
// them, the loop and level-3 triangular-solve kernels over the sx2 storage,
// products with the factor and its inverses, and the log-determinant.
// Every kernel reads the factor through an Sx2Factor view and touches no
// process-wide state, so that several threads may solve with one factor.
#pragma once

#include <cstdint>

#include "runtime/matrix_ref.h"
#include "supernodal/sx2_factor.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

// A block of right-hand sides: row c (equation c, 1-based) holds nrhs values.
// trans false: n x nrhs, one right-hand side per column; trans true: nrhs x n.
struct rhs_block {
  double* X = nullptr;
  int64_t ldx = 0;
  int32_t nrhs = 0;
  bool trans = false;
};

// One right-hand side (status 0, 3, 4, 1, 13). rhs is only read; rhs and sol
// may be the same vector, and either may be strided.
void vurl_solve(runtime::VectorRef<const double> rhs, runtime::VectorRef<double> sol, int32_t& status);
// vurl_solve's work on a factor: sol(perm(k)) = the k-th entry of the
// solution in factor order for rhs taken as w(k) = rhs(perm(k)) (zero at the
// flagged equations when constrained). w is work storage of n values; sol
// may be rhs. build picks the instruction set, for tests (2 AVX-512, 1 AVX2,
// 0 none; -1 or one the processor lacks: the best it has); every build gives
// the same bits.
void solve_one_rhs(const Sx2Factor& f, const int32_t* perm, bool constrained, bool ldl_flag,
                   runtime::VectorRef<const double> rhs, runtime::VectorRef<double> sol, double* w, int build = -1);
// The single-vector steps, x in factor order, contiguous.
void vurl_solve_lower(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error);
void vurl_solve_diag(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error);
void vurl_solve_upper(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error);

// Several right-hand sides in X (rows x cols column-major, size values):
// status 0, 3, 4 (X does not hold n x nrhs values, or nrhs < 0), 1, 13.
// nrhs = 0 does nothing; a failed solve leaves X as given.
void vurl_msolve(bool trans, int32_t nrhs, double* X, int64_t size, int32_t& status, bool preperm = true,
                 bool postperm = true, int32_t verbose = 0);
void permute_rhs_block(bool trans, int32_t n, int64_t rows, int64_t cols, const int32_t* perm, const double* X,
                       double* W);
void permute_rhs_block_constrained(bool trans, int32_t n, int64_t rows, int64_t cols, const int32_t* perm,
                                   const double* X, double* W, const int32_t* iszero);
// Blocked steps on the transposed layout (nrhs x n, leading dimension nrhs).
void vurl_msolve_lower(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error);
void vurl_msolve_diag(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error);
void vurl_msolve_upper(const Sx2Factor& f, int32_t nrhs, double* X, bool ldl_flag, int32_t& kernel_error);

// Loop kernels. x contiguous, in factor order.
void solve_sx2_forward(const Sx2Factor& f, int32_t nrhs, double* x, bool ldl_flag, int32_t& kernel_error);
void solve_sx2_backward(const Sx2Factor& f, int32_t nrhs, double* x, bool ldl_flag, int32_t& kernel_error);
void solve_sx2_diagonal(const Sx2Factor& f, int32_t nrhs, double* x, bool ldl_flag, int32_t& kernel_error);
// Reads the panel-packed diagonals through f.EXIDIAG; exact zeros stay zero.
void solve_sx2_diagonal_nz(const Sx2Factor& f, double* x, bool ldl_flag, int32_t& kernel_error);
// x := rhs, then the (half-)solves from column startj (absent, < 1 or > n: 1).
void solve_sx2_forward_from(const Sx2Factor& f, int32_t nrhs, const double* rhs, double* x, bool ldl_flag,
                            int32_t& kernel_error, int32_t startj = 1);
void solve_sx2_backward_from(const Sx2Factor& f, int32_t nrhs, const double* rhs, double* x, bool ldl_flag,
                             int32_t& kernel_error, int32_t startj = 1);
void solve_sx2_forward_block(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error);
void solve_sx2_backward_block(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error);

// Level-3 kernels: panel-packed supernodes go through DTRSM/dtrsm_flagged and DGEMM.
void solve_sx2_forward_blocked(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error);
void solve_sx2_backward_blocked(const Sx2Factor& f, const rhs_block& X, bool ldl_flag, int32_t& kernel_error);
// DTRSM whose flagged pivots (flags[i] true) give zero unknowns that feed
// nothing; argument errors go to XERBLA as "DTRSM ".
void dtrsm_flagged(char side, char uplo, char transa, char diag, int32_t m, int32_t n, double alpha,
                   const double* A, int32_t lda, double* B, int32_t ldb, const int32_t* flags);
// C := alpha S B, S of order m held as K lower panels of width b.
void symm_sx2_panels(int32_t m, int32_t ncol, double alpha, const double* S, const double* B, int32_t ldb,
                     double* C, int32_t ldc, int32_t K, int32_t b);
// 1-based position and leading dimension of block row i of panel j (0, 0 when i < j).
void sx2_panel_block_position(int64_t K, int64_t b, int64_t i, int64_t j, int64_t& position, int64_t& ld);
void gather_rows(int64_t ldx, int32_t nrows, const int32_t* idx, int32_t ncols, const double* X, double* Y);
void scatter_rows(int64_t ldx, int32_t nrows, const int32_t* idx, int32_t ncols, double* X, const double* Y);
void gather_cols(int32_t ncols, const int32_t* idx, int64_t nrows, const double* X, double* Y);
void scatter_cols(int32_t ncols, const int32_t* idx, int64_t nrows, double* X, const double* Y);

// Several right-hand sides, from rhs into sol (same extents; plain: at least
// n rows and nrhs columns, transposed: at least nrhs rows and n columns), in
// slices of right-hand sides on the run's threads (solve_chunks.h); the same
// results for any thread count. status 0, 3, 5 (extents), 1, 13 (n < 1, sol
// untouched); nrhs = 0 does nothing. Unused parts of sol come back zero.
// rhs and sol may be the same block (solved in place).
void vurl_msolve_b(bool trans, int32_t nrhs, runtime::MatrixRef<const double> rhs, runtime::MatrixRef<double> sol,
                   int32_t& status, int32_t verbosity = 0);
// Into factor order: column i of W (nrhs values, leading dimension ld) holds
// equation perm(i) of rhs (plain or transposed), for the first n equations
// and nrhs right-hand sides. The constrained form puts zeros at the flagged positions.
void msolve_b_prepermute(bool trans, int32_t n, int32_t nrhs, const int32_t* perm,
                         runtime::MatrixRef<const double> rhs, double* W, int64_t ld);
void msolve_b_prepermute_constrained(bool trans, int32_t n, int32_t nrhs, const int32_t* perm,
                                     runtime::MatrixRef<const double> rhs, double* W, int64_t ld,
                                     const int32_t* iszero);
// The three passes of vurl_msolve_b (info 1 when n < 1 or nrhs < 1).
void msolve_b_lower(const Sx2Factor& f, const rhs_block& W, bool ldl, int32_t& info);
void msolve_b_diagonal(const Sx2Factor& f, const rhs_block& W, bool ldl, int32_t& info);
void msolve_b_upper(const Sx2Factor& f, const rhs_block& W, bool ldl, int32_t& info);

// B (nrhs rows, an equation per column, any strides) := inv(F) B, F the factor
// with A = F F'. Only the product with the inverse is built: the other forms
// print "Not implemented yet." and give status 4. status 0, 3, 4 (also B not
// nrhs x at least n), 1, 13 (n < 1 or nrhs < 1); B is untouched on failure.
void vurl_mult_block_perm(int32_t nrhs, runtime::MatrixRef<double> B, int32_t& status, bool inverse = false,
                          bool transposed = false, bool prepermute = true, bool postpermute = true,
                          int32_t verbosity = 0);
// W(1..nrhs, i) = B(1..nrhs, perm(i)) for i = 1..n.
void permute_block_columns(int32_t n, int32_t nrhs, const int32_t* perm, runtime::MatrixRef<const double> B,
                           double* W);
// B := inv(C) B on a contiguous nrhs x n block, C = L D^(1/2) for an LDL form.
void mult_sx2_inv_block(const Sx2Factor& f, int32_t nrhs, double* B, bool ldl, int32_t& info);

// Products: y = L x, inv(L) x or inv(L)' x (status 0, 3, 4, 1, 13).
void vurl_mult_inv_factor(runtime::VectorRef<const double> x, runtime::VectorRef<double> y, int32_t& status,
                          bool inv = false, bool trans = false, bool preperm = true, bool postperm = true,
                          int32_t startj = 1, int32_t verbose = 0);
void mult_sx2_fact(const Sx2Factor& f, int32_t nrhs, const double* w, double* y, bool ldl_flag,
                   int32_t& kernel_error);
// trans false: y = inv(L) w from column startj; true: y = inv(L)' w.
void mult_sx2_inv_LT(const Sx2Factor& f, int32_t nrhs, const double* w, double* y, bool ldl_flag,
                     int32_t& kernel_error, bool trans, int32_t startj = 1);
// The sweeps' inner loops in their three builds (2 AVX-512, 1 AVX2, 0
// baseline; -1, or one the processor lacks: the best it has); every build
// gives the same bits. dot: the sum of a[k] * b[k]; axpy: t[k] -= l[k] * y;
// axpy4: the same for four columns in order.
namespace solve_kernels {
int best_build();
double dot(const double* a, const double* b, int64_t len, int build);
// s[q] = the dot of l[q] and t, four columns at once (eight partial sums each).
void dot4(const double* const* l, const double* t, int64_t len, double* s, int build);
void axpy(double* t, const double* l, double y, int64_t len, int build);
void axpy4(double* t, const double* const* l, const double* y, int64_t len, int build);
// The single-vector sweeps over the columns from start on in a given build:
// mode 0 Cholesky, 1 unit, 2 half-solves of an LDL form, 3 unit with the
// values leaving the forward sweep divided by their pivots; skip_zero: exact
// zeros feed nothing.
void forward_sweep(const Sx2Factor& f, double* x, int mode, bool skip_zero, int32_t start, int build);
void backward_sweep(const Sx2Factor& f, double* x, int mode, int32_t start, int build);
}  // namespace solve_kernels

// Status 0 or 3 (logdet then unwritten).
void vurl_logdet(double& logdet, int32_t& status);

}  // namespace orvex::supernodal
