// Packed genotype columns decoded into the centred, scaled, optionally
// weighted real columns that the APY products multiply: one animal's row, a
// block of consecutive animals on the calling thread, or the first ncols
// animals on a team; with the sums the statistics of G are built from (each
// column's sum of squares and, for every marker, the sum over the decoded
// animals).
//
// Decoded value of marker j with 2-bit code k: z(j) = (V(k) - c(j)) * F(k),
// weighted zw(j) = ((V(k) - c(j)) * F(k)) * w(j), with the value table
// V = (0, 2, 0, 1) (copies of the counted allele, 0 for missing) and the
// caller's factor table F; the block and team decoders use F = (0, f, f, f),
// so a missing genotype decodes to 0 whatever its centre. Every sum is taken
// in a fixed order, so the results do not depend on the team.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "genotypes/packed_code.h"
#include "runtime/matrix_ref.h"

namespace orvex::genotypes {

// Copies of the counted allele by 2-bit code.
inline constexpr std::array<double, 4> kDecodeValueTable = {0.0, 2.0, 0.0, 1.0};

// Status of the routines below: a vector or matrix smaller than the counts,
// a packed column outside the matrix (nothing written).
inline constexpr int kDecodeBadSize = -2;

// Optional marker weights: absent, or at least nMarkers values.
using MarkerWeights = std::optional<std::span<const double>>;

// ---- one animal's row (the word count is not read) ----------------------
// z(1..n) decoded through F and the centres c; sum_squares := sum of z(j)^2
// (0 for n <= 0). 0 or -1 (nothing written) when a vector is short.
int decode_row32(VectorRef<const uint32_t> words, int32_t nwords, int32_t n, const std::array<double, 4>& F,
                 VectorRef<const double> c, VectorRef<double> z, double& sum_squares);
int decode_row32_weighted(VectorRef<const uint32_t> words, int32_t nwords, int32_t n,
                          const std::array<double, 4>& F, VectorRef<const double> c, VectorRef<const double> w,
                          VectorRef<double> zw, double& sum_squares);
int decode_row64(VectorRef<const uint64_t> words, int32_t nwords, int32_t n, const std::array<double, 4>& F,
                 VectorRef<const double> c, VectorRef<double> z, double& sum_squares);
int decode_row64_weighted(VectorRef<const uint64_t> words, int32_t nwords, int32_t n,
                          const std::array<double, 4>& F, VectorRef<const double> c, VectorRef<const double> w,
                          VectorRef<double> zw, double& sum_squares);
// genotypes(1..n) := 5, 2, 0, 1 by code (8-bit); n <= 0 writes nothing.
int unpack_genotypes32_i1(VectorRef<const uint32_t> words, int32_t nwords, VectorRef<int8_t> genotypes, int32_t n);

// ---- a block of animals, on the calling thread ----------------------------
// For k = 1..width, packed column a = offset + first + k - 1 (1-based) with
// F = (0, f(a), f(a), f(a)): Z column k := the decoded column, whose sum of
// squares is s; r(j) += Z(j, k); diag(first + k - 1) := alpha s + beta
// diag(first + k - 1); total += alpha s. Weights absent: exactly the
// unweighted form. Returns 0 or kDecodeBadSize.
int decode_zp_block(int64_t first, int64_t width, int64_t offset, int64_t n_markers, int64_t nwords,
                    PackedView<const uint32_t> P, double alpha, std::span<const double> f,
                    std::span<const double> c, runtime::MatrixRef<double> Z, double beta, VectorRef<double> diag,
                    std::span<double> r, double& total);
int decode_zp_block_weighted(int64_t first, int64_t width, int64_t offset, int64_t n_markers, int64_t nwords,
                             PackedView<const uint32_t> P, double alpha, std::span<const double> f,
                             std::span<const double> c, runtime::MatrixRef<double> Z, double beta,
                             VectorRef<double> diag, std::span<double> r, double& total, MarkerWeights w);

// ---- the first ncols animals, on a team -----------------------------------
// Z column i := decoded packed column i (F = (0, f(i), f(i), f(i))) for
// i = 1..ncols; r(1..n_markers) := the row sums of Z (0 when ncols is 0);
// total += the sum of squares of every value of Z. A count below 2 runs on
// the calling thread, else on exactly that many threads; the results are the
// same bits on any team. Returns 0 or kDecodeBadSize.
int DO_DECODE_ZP(int nthreads, int64_t ncols, int64_t n_markers, int64_t nwords, PackedView<const uint32_t> P,
                 std::span<const double> f, std::span<const double> c, runtime::MatrixRef<double> Z,
                 std::span<double> r, double& total, MarkerWeights w = std::nullopt);

}  // namespace orvex::genotypes
