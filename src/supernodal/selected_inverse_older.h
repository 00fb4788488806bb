// Earlier forms of the selected inversion, kept as entries of their own: the
// older LDL' driver with its formula-addressed kernels and block-by-block
// root inversion, the driver for a factor in Cholesky form, and second
// entries of the current gathers.
#pragma once

#include <cstdint>

#include "supernodal/selected_inverse.h"
#include "supernodal/snll_factor.h"

namespace orvex::supernodal {

// status: 0 done; 1 the factor's form is not the one the driver inverts
// (invmf_older: not LDL'; invmf_chol: LDL'), nothing changed; 2 (invmf_chol
// and, when memory runs out, invmf_older) work storage not available, nothing
// changed; 3 a root block that LAPACK cannot invert (ELNZ partly inverted).
// ldl_flag is a logical word (lowest bit).
void invmf_older(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, int32_t ldl_flag,
                 const InvmfParameters& p, int32_t& status);
void invmf_chol(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, int32_t ldl_flag, const InvmfParameters& p,
                int32_t& status);

// Panel-packed lower-triangular A of order n (Z panels of size b, padding
// zero) := the lower triangle of inv(A)' inv(A), block by block. Returns 0 or
// the first nonzero DTRTRI status (A then partly processed).
int32_t trtri_step(int64_t n, int64_t Z, int64_t b, double* A);

// Supernode s (1-based) from Cholesky to LDL' form in place.
void chol_to_ldl_snode(const Sx2Factor& l, int32_t s, double* ELNZ);

// The gathers with panel-packed positions by formula (the owner's and C's).
void gather_inverse_block_older(const Sx2Factor& l, const double* ELNZ, int32_t nr, const int32_t* rows, double* C);
void gather_inverse_block_packed_older(const Sx2Factor& l, const double* ELNZ, int32_t nr, const int32_t* rows,
                                       double* C, int32_t Zc, int32_t blksz);
// mult_c_t2_packed with the panel-columns' starts by formula.
void mult_c_t2_packed_older(int32_t nr, int32_t w, double* Z2, int64_t ldz, const double* C, int32_t Zc,
                            int32_t blksz, const double* T2);

// Second entries of the current kernels.
void mult_c_t2_by_panels_b(const Sx2Factor& l, const double* ELNZ, int32_t w, int32_t nr, const int32_t* rows,
                           double* buffer, int32_t Zc, int32_t blksz, double* Z2, const double* T2);
void gather_inverse_block_b(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                            const int32_t* rows, double* C);
void gather_inverse_block_packed_b(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr,
                                   const int32_t* rows, double* C, const int64_t* pos);

int32_t get_one();

}  // namespace orvex::supernodal
