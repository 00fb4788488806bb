// A dense symmetric matrix replaced in place by a generalized inverse through
// a Cholesky factor whose pivots below the caller's tolerance are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvex::singlestep {

inline constexpr std::string_view kGinvTolShortArray =
    "cholesky_ginv_tol_r8: array too short for the order and leading dimension; n, lda, elements:";

// The leading n x n part of `a` (column-major, leading dimension lda; only its
// lower triangle read) becomes the full symmetric generalized inverse; rank =
// the pivots kept. A pivot below `tol`, or not above 0 whatever `tol` is, is
// dropped: its row and column of the result are 0. Never stops on a negative
// pivot. n < 1: rank = n, `a` untouched. lda < n or an array shorter than
// lda (n - 1) + n stops with kGinvTolShortArray.
void cholesky_ginv_tol_r8(std::span<double> a, int32_t n, int32_t lda, double tol, int32_t& rank);

}  // namespace orvex::singlestep
