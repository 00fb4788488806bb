// The blocks of the genomic relationship matrix that the APY inverse needs,
// straight from packed genotypes, without ever forming G: the core block Gpp
// (lower triangle) by one symmetric rank-k update, the core by non-core block
// Gpy by one product per block of non-core columns, and the diagonal Gyy of
// the non-core block from the columns' sums of squares; with the block sums
// that the later APY steps use. The core genotypes are decoded once, the
// non-core ones a block of columns at a time, so the working storage is
// markers x (core + block width) reals whatever the number of non-core
// animals.
//
// Every builder adds into the blocks it is given (factor 1 on the old
// contents): callers zero them for a fresh G. The decoding and the sums are
// the same bits on any team; the products are the BLAS's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "genomic/apy_structure.h"
#include "genotypes/packed_code.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Non-core columns per block of the in-memory builders on the APY record.
inline constexpr int32_t kApyGBlockColumns = 1024;
// Block width of COMPUTE_DENSE_APYG when it is given 0 or less.
inline constexpr int32_t kDenseApygDefaultWidth = 2048;

// The packed genotypes of the APY record as a matrix view (words by animals).
genotypes::PackedView<const uint32_t> packed_view(const runtime::Matrix<int32_t>& Mp);

// ---- on the APY record -----------------------------------------------------
// The record holds nGen = nCore + nYoung, nSNP, Mp, freq, denomY, wjj, sum2pq,
// g_scale and the blocks Gpp (nCore x nCore), Gpy (nCore x nYoung) and Gyy
// (nYoung), allocated; a field that is absent or too small for the counts
// stops the run with a message.

// Gpp, Gpy and Gyy += g_scale Z'Z blocks, Z the centred genotypes times wjj
// (missing genotypes 0), in blocks of 1024 non-core columns; stores sum_all_G
// and sumG and prints the block statistics.
void compute_apy_g_blocks_stats(apy_structure& apy);
// The same with every value times snp_weights (1 where it is absent); prints
// only the first line of the statistics and stores the same sums.
void compute_apy_g_blocks_weighted(apy_structure& apy);
// Replaces the diagonal of Gpp and every Gyy by the unified additive
// relationship diagonal, 1 + (sum over the called genotypes g of animal i of
// s^2 (g^2 - (1 + 2p) g + 2p^2)) / denomY(i), s = snp_weights (1 where it is
// absent): a heterozygote at p = 0.5 adds its term; only missing genotypes
// add nothing. The off-diagonal elements are left as they are.
void rescale_apy_g_diagonals(apy_structure& apy);
// The form that takes the frequencies p (nSNP), the denominators d (nGen), the
// missing code and a numerator: it allocates the blocks that are absent,
// takes alpha = numerator / S and the factors sqrt(S / d(i)), S the sum of
// 2p(1-p), decodes with the genotypes equal to the missing code (low 8 bits)
// and the missing genotypes of the packed code as 0, works in blocks of blksize
// non-core columns (2048 when blksize is 0 or less) and prints alpha and sum_G.
void compute_apy_g_blocks(apy_structure& apy, std::span<const double> p, std::span<const double> d,
                          int32_t missing_code, double numerator);

// ---- on the caller's arrays ------------------------------------------------

// The optional arguments of COMPUTE_DENSE_APYG; absent ones are not written.
struct DenseApygExtras {
  std::optional<std::span<const double>> weights;  // nMarkers marker weights
  double* mean_diag = nullptr;                     // mean diagonal element of this call's part of G
  double* mean_offd = nullptr;                     // mean off-diagonal element
  std::array<double, 3>* diag_sums = nullptr;      // (pp, py, yy)
  std::array<double, 3>* offd_sums = nullptr;      // (pp, py, yy)
  std::optional<int32_t> verbosity;                // 1 when absent
  std::optional<int32_t> threads;                  // 1 when absent
};

// Gpp (lower triangle), Gpy and the Gyy diagonal += alpha Z'Z blocks from the
// packed genotypes (core columns 1..nCore first), with the factors f (one per
// packed column), the centres 2p and, given weights, every value times its
// marker's weight; the non-core animals are taken R columns at a time (2048
// when R is 0 or less). The statistics cover only what this call adds. The
// decoding of the core genotypes runs on min(threads, the default team)
// threads; a size that does not fit stops the run with a message.
void COMPUTE_DENSE_APYG(int32_t nCore, int32_t nYoung, int32_t nMarkers, int32_t nWords,
                        genotypes::PackedView<const uint32_t> packed, std::span<const double> p, double alpha,
                        std::span<const double> f, int32_t R, runtime::MatrixRef<double> Gpp,
                        runtime::MatrixRef<double> Gpy, std::span<double> Gyy, const DenseApygExtras& extras = {});

// The same blocks kept in three block files of raw doubles (Gpp nCore x
// nCore by columns, Gpy nCore x nYoung by columns, the Gyy diagonal), on
// units the caller connected for unformatted stream access. The new form
// writes this call's contribution at the units' positions (Gpp with zeros
// above the diagonal); the update rewinds the units, reads the stored blocks,
// and rewrites them as alpha Z'Z + beta (old), the Gpy blocks in place at
// their byte positions (the upper triangle of Gpp keeps the values read). A
// file that cannot be read or written stops the run with a message.
void COMPUTE_NEWFILE_APYG(int32_t nCore, int32_t nYoung, int32_t nMarkers, int32_t nWords,
                          genotypes::PackedView<const uint32_t> packed, std::span<const double> p, double alpha,
                          std::span<const double> f, int32_t R, int32_t gpp_unit, int32_t gpy_unit,
                          int32_t gyy_unit, const DenseApygExtras& extras = {});
void COMPUTE_UPDATEDFILE_APYG(int32_t nCore, int32_t nYoung, int32_t nMarkers, int32_t nWords,
                              genotypes::PackedView<const uint32_t> packed, std::span<const double> p, double alpha,
                              std::span<const double> f, int32_t R, double beta, int32_t gpp_unit, int32_t gpy_unit,
                              int32_t gyy_unit, const DenseApygExtras& extras = {});
int32_t compute_newfile_apyg_threads(int32_t requested);
int32_t compute_updatedfile_apyg_threads(int32_t requested);

// The team the core decoding of COMPUTE_DENSE_APYG takes: the requested count,
// at most the team of a default parallel region.
int32_t compute_dense_apyg_threads(int32_t requested);

// First columns (1-based) of the blocks of at most `width` columns that cover
// n columns: 1, 1 + width, 1 + 2 width, ... (none for n <= 0; width >= 1).
std::vector<int64_t> column_block_starts(int64_t n, int64_t width);

// Seconds between two counts of the 4-byte system clock, one wrap allowed.
double elapsed_seconds_apyg(int32_t count1, int32_t count2);

}  // namespace orvex::genomic
