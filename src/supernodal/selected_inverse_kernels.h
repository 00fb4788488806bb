// Kernels of the selected inversion of the supernodal factor: the masking of
// zeroed equations around the supernode loop, the gathers of the inverse's
// block C on a supernode's rows below its diagonal block and the products
// Z2 = C T2 (C full, in packed panels or one panel-column at a time), the
// inversion of panel-packed root blocks, and the small per-supernode steps.
//
// Arrays are 1-based in meaning and stored from element 0; positions in
// ELNZ and in the position lists are 1-based. The structure comes through
// Sx2Factor (its b is the storage's panel size). No kernel checks its input
// or reads the solver's state; the BLAS and LAPACK routines are called
// directly.
#pragma once

#include <cstdint>

#include "supernodal/snll_factor.h"

namespace orvex::supernodal {

// Every zeroed equation (iszero) becomes an isolated unit row and column of
// the factor with diagonal a; entries of other columns in zeroed rows become 0.
void mask_zeroed_equations(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, double a);
// The diagonal entry of every zeroed equation becomes v.
void set_zeroed_diagonal(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, double v);

// Lower triangle of C (nr x nr, leading dimension nr): C(i', i) is the stored
// element (rows(i'), rows(i)) of ELNZ. EXIDIAG as find_diagonal_positions fills it.
void gather_inverse_block(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                          const int32_t* rows, double* C);
// The same into the packed-panel form of C, column i from position pos(i) down.
void gather_inverse_block_packed(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                                 const int32_t* rows, double* C, const int64_t* pos);
// Z2 (nr x w, leading dimension ldz) = C T2 with C symmetric, its lower
// triangle in packed panels (Zc panels of blksz, diagonal positions pos) and
// T2 nr x w with leading dimension nr.
void mult_c_t2_packed(int32_t nr, int32_t w, double* Z2, int64_t ldz, const double* C, const int64_t* pos,
                      int32_t Zc, int32_t blksz, const double* T2);
// The same product with C gathered from ELNZ one panel-column at a time into
// buffer (at least Zc blksz^2 values); Z2 has leading dimension nr.
void mult_c_t2_by_panels(const Sx2Factor& l, const double* ELNZ, int32_t w, int32_t nr, const int32_t* rows,
                         double* buffer, int32_t Zc, int32_t blksz, double* Z2, const double* T2);

// Panel-packed lower-triangular A of order n (Z panels of size b) := inv(A);
// work holds b*b values. Returns 0 or the first nonzero DTRTRI status (A is
// then partly processed).
int32_t trtri_panel_packed(int64_t n, double* A, int64_t Z, int64_t b, double* work);
// B (m x nb, leading dimension ldb) := alpha L B, L panel-packed of order m
// (Zq panels of size b); work holds b*nb values.
void trmm_panel_packed(int64_t m, int64_t nb, double alpha, const double* L, double* B, int64_t ldb, int64_t Zq,
                       int64_t b, double* work);
// The lower triangle of A'A in place; 0 or the first nonzero DLAUUM status.
int32_t lauum_panel_packed(int64_t n, double* A, int64_t Z, int64_t b);

// LDL' to Cholesky form in place: a positive diagonal d becomes sqrt(d) and
// the entries below it are scaled by sqrt(d); other columns stay.
void ldl_to_chol_panel(int64_t w, int64_t K, int64_t P, double* block);
void ldl_to_chol_dense(int64_t w, double* block);
// trtri_panel_packed, then lauum_panel_packed when it succeeded.
int32_t potri_sx2_panel(int64_t w, double* block, int64_t K, int64_t P, double* work);
// Length of the work array potri_sx2_panel needs over the factor: b * b when
// some supernode without rows below is wider than the panel size b (the only
// blocks inverted by panels), else 0. A panel size far above every supernode
// (a large setting, or a word read from a state file) then costs nothing.
int64_t panel_work_length(const Sx2Factor& l);

// Column recurrences of a supernode with rows below (M = -L_JJ, w x w):
// Z2(:, j) += Z2(:, j+1..w) M(j+1..w, j) for j = w-1 .. 1 (Z2 nb x w).
void adjust_z2(int64_t nb, int64_t w, const double* M, double* Z2);
// Z1(k, k) += 1/d(k) for positive d(k).
void add_inv_d(int64_t w, double* Z1, const double* d);
// The symmetric recurrence that turns Z1 into the full diagonal block.
void adjust_z1(int64_t w, const double* M, double* Z1);

}  // namespace orvex::supernodal
