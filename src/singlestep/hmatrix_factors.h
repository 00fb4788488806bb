// Cholesky factors of the H-matrix module (HMATRIX: the hmatrix_* files of
// this area), each made in place in the record that holds the matrix: a
// dense symmetric matrix, the APY genomic matrix (core block, core by
// non-core block, non-core diagonal) and the APY G-inverse in the block form
// the APY inverse kernels and files leave.
//
// APY factor of G, in APY order (core first): L = [Lpp, 0; B', diag(s)] with
// Lpp in the lower triangle of Gpp, B = inv(Lpp) Gpy in Gpy and s in Gyy.
// APY factor of G-inverse, in non-core-first order: R = [diag(d), 0; B, Lpp]
// with d in Gyy, B in Gpy and Lpp in the lower triangle of Gpp. Neither form
// writes the strict upper triangle of Gpp, and neither ever forms the
// non-core by non-core block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "genomic/apy_structure.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

inline constexpr std::string_view kApyGiTooSmallGyy = "cholesky_ApyGi: too small Gyy - stop.";

// The line of a zero, negative or not-a-number Mendelian sampling term of
// non-core animal j (1-based): the text, j in I10 and m in ES12.4.
std::string apyg_mendelian_line(int64_t j, double m);

// DPOTRF ("L") of mat.a, status into info; then, whatever info is, zeros
// above the diagonal. Order 0 is refused by LAPACK's argument check (stop).
void cholesky_densem(sparse::densem& mat, int32_t& info);

// The APY G blocks become the APY factor of G. info is DPOTRF's status on the
// core block; when it is not 0 the three blocks are returned as they were at
// the call. The Mendelian sampling terms run on team_size(num_threads)
// threads, each term summed in one fixed order; a term that is not positive
// (or not a number) writes apyg_mendelian_line for the first such animal and
// stops.
void CHOLESKY_APYG(genomic::apy_structure& apy, int32_t& info, int32_t num_threads = 1);

// The APY G-inverse blocks become the APY factor of G-inverse. A Gyy entry
// that is not positive and finite writes kApyGiTooSmallGyy and stops before
// anything changes. info is DPOTRF's status on the core update; when it is
// not 0 the three blocks are returned as they were at the call.
void cholesky_ApyGi(genomic::apy_structure& apy, int32_t& info);

}  // namespace orvex::singlestep
