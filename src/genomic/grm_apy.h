// The APY road from packed genotypes: the frequencies, scale and per-animal
// factors that the block builders need without quality control of the
// genotypes, the APY G blocks of methods 1 and 3, and the drivers that turn
// the blocks (or a whole G) into the APY G-inverse, with the file "Pmatrix"
// of P = inv(Gpp) Gpy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "genomic/apy_structure.h"
#include "genomic/genomic_qc.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// Texts of the APY road, as printed.
namespace grm_apy_msg {
inline constexpr std::string_view kMinimalOptions = "This routine supports minimal options and no quality control.";
inline constexpr std::string_view kUnsupportedMethod = "unsupported G_method in APY";
inline constexpr std::string_view kCalculatingG = " Calculating G Matrix with APY";
inline constexpr std::string_view kFreqFileName = "freqdata.count_apy";
inline constexpr std::string_view kPmatrixName = "Pmatrix";
inline constexpr std::string_view kPmatrixHeader = "ii    jj  ID_ii   ID_jj   val";
// Stops and notes of our own: a scale of 0 would make every block 1/0, and a
// zero Mendelian term leaves P undefined for that animal.
inline constexpr std::string_view kZeroSum2pq =
    "ERROR: APY G method 1: the sum of 2p(1-p) over the markers is not positive; G cannot be scaled by it";
inline constexpr std::string_view kPmatrixZeroGyy =
    " Pmatrix: non-core animals with Gyy 0 (P column written as 0): ";
inline constexpr std::string_view kPmatrixRecord =
    "ERROR: PRINTPMATRIX: the APY record does not hold the inverse blocks:";
}  // namespace grm_apy_msg

// The core block as it was before the inversion and its inverse, kept for
// the marker effects of APY (both full symmetric nCore x nCore on return of
// create_apy_gi_with_pmatrix with snpapy on).
struct ApyCoreMatrices {
  sparse::densem Gpp;
  sparse::densem Gppi;
};
ApyCoreMatrices& apy_core_matrices_state();
void reset_apy_core_matrices_state();

// Prepares the APY record for the block builders from its packed genotypes
// alone: computed frequencies (written to "freqdata.count_apy" and
// summarised), the centring and scaling frequencies of whichfreq and the
// option whichfreqScale (a frequency file read when either is 0), sum2pq, the
// per-animal denominators and factors (freq, denomY, wjj), the marker
// multipliers snp_weights (method 3 and weights), and the driver's arrays in
// `work` (centring_freq, scaling_freq, snp_weight = marker variances,
// animal_denominator, allele_freq, and the marker weights D).
// `input_status` is the status of the last frequency or weights record read.
// Methods other than 1 and 3, bad options and bad files stop the run.
void calculate_g_apy_minimal(apy_structure& apy, int32_t which_g, int32_t whichfreq, GenomicSetupState& work,
                             int32_t& input_status);

// The APY G blocks Gpp, Gpy and Gyy of method 1 or 3 into the record's
// (allocated, zeroed) blocks, and the scale written to "sum2pq". Methods 2, 4
// and 5 stop with "unsupported G_method in APY", others with "G method not
// implemented".
void calculate_g_apy(apy_structure& apy, int32_t which_g);

// The blocks of the record become the blocks of the APY G-inverse in place,
// by the plain kernel (no block size) or the blocked one; keeps the core block
// and its inverse (apy_core_matrices_state) with the option snpapy, and
// writes "Pmatrix" with savePmatrix.
void create_apy_gi_with_pmatrix(apy_structure& apy, int32_t verbosity,
                                std::optional<int32_t> block_size = std::nullopt,
                                std::optional<int32_t> negative_diag_method = std::nullopt,
                                std::optional<double> negative_diag_value = std::nullopt);

// Writes "Pmatrix" from the inverse blocks of the record: P(i, j) =
// -Gpy(i, j) / Gyy(j), with the animals' codes through iperm and GenId.
void PRINTPMATRIX(const apy_structure& apy);

// The Cholesky variant between wall-time lines (it stops the run).
void apy_gi_cholesky_timed(apy_structure& apy, int32_t verbosity);

// Gi := the APY inverse of the whole G (order n_genotyped), between wall-time
// lines.
void apy_gi_from_g_timed(sparse::densem& Gi, const sparse::densem& G, const apy_structure& apy, int32_t verbosity);

}  // namespace orvex::genomic
