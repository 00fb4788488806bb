// Algorithms over the storage types: square blocks cut from a matrix, bilinear
// and quadratic forms x'Ay, traces of products with a block of a second matrix
// and traces of products of two matrices. The sparse forms treat a matrix as
// symmetric and held by its upper triangle: each stored off-diagonal element
// stands for both of its positions. Ranges that are not square, vectors of the
// wrong length, steps below 1 and blocks reaching outside the source print their
// message and stop the run.
//
// Threads: QUADR_IJA and the six block traces with a compressed-row first matrix
// split their rows over `threads` threads from the settings' element threshold
// on (runtime::team_size: a count below 1 is one thread), with per-thread partial sums added in
// thread order; below the threshold they run on the calling thread.
#pragma once

#include <cstdint>
#include <span>

#include "sparse/storage_types.h"

namespace orvex::sparse {

// ---- square blocks: rows i1..i2 and columns j1..j2 with step s ----
densem BLOCK_DENSEM(const densem& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s = 1);
sparse_hashm BLOCK_HASHM(const sparse_hashm& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s = 1);
ija BLOCK_IJA(const ija& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s = 1);
ija8 block_ija8(const ija8& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s = 1);

// ---- x'Ay ----
double QUADR_DENSEM(std::span<const double> x, const densem& A, std::span<const double> y);
double QUADR_HASHM(std::span<const double> x, const sparse_hashm& A, std::span<const double> y);
// Prints its thread line on every call.
double QUADR_IJA(std::span<const double> x, const ija& A, std::span<const double> y, int threads = 1);
double quadr_ija8(std::span<const double> x, const ija8& A, std::span<const double> y);
double quadr_ija8_by_product(std::span<const double> x, const ija8& A, std::span<const double> y);

// ---- trace(A B), B the block of M at rows i1.., columns j1.. with step s ----
double TRACEBLOCK_IJA_DENSE(const ija& A, const densem& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                            int32_t s = 1, int threads = 1);
double TRACEBLOCK_IJA8_DENSE(const ija8& A, const densem& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                             int32_t s = 1, int threads = 1);
double TRACEBLOCK_IJA_HASHM(const ija& A, const sparse_hashm& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                            int32_t s = 1, int threads = 1);
double TRACEBLOCK_IJA8_HASHM(const ija8& A, const sparse_hashm& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                             int32_t s = 1, int threads = 1);
double TRACEBLOCK_IJA(const ija& A, const ija& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s = 1,
                      int threads = 1);
double TRACEBLOCK_IJA8(const ija8& A, const ija8& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s = 1,
                       int threads = 1);
double traceblock_hashm(const sparse_hashm& A, const sparse_hashm& M, int32_t i1, int32_t i2, int32_t j1,
                        int32_t j2, int32_t s = 1);
double traceblock_densem(const densem& A, const densem& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                         int32_t s = 1);

// ---- trace(A B) of two matrices of one type ----
double TRACE_DENSEM(const densem& A, const densem& B);
double TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B);
// Warns and returns the running total when the lower and upper parts disagree.
double TRACE_IJA(const ija& A, const ija& B);
double trace_ija8(const ija8& A, const ija8& B);
// |x - y| / max(|x|, |y|), 0 when both are 0.
double relative_difference(double x, double y);

}  // namespace orvex::sparse
