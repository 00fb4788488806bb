// The quality-control checks that remove SNPs carrying the same information
// as others: pairs whose genotypes agree or mirror each other (high
// correlation), pairs in linkage disequilibrium (r² over SNP pairs, with the
// "ld_results" report), and SNPs that share a chromosome position.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "genomic/genotype_passes.h"

namespace orvex::genomic {

inline constexpr std::string_view kHighCorrelationFile = "high_correlated_snps";
inline constexpr std::string_view kLdResultsFile = "ld_results";

namespace redundancy_msg {
inline constexpr std::string_view kHighCorrTitle = " Quality Control - High Correlations SNPs";
inline constexpr std::string_view kHighCorrDeleted = "Quality Control - High Correlations SNPs - deleted: ";
inline constexpr std::string_view kHighCorrPair = "SNPs HIGH Correlation i,j,n allele freqs";
inline constexpr std::string_view kHighCorrCheck = "SNPs HIGH Correlation i,j,n allele freqs - CHECK";
inline constexpr std::string_view kCalculating = "Calculating LD";
inline constexpr std::string_view kVariances = "    Getting variances";
inline constexpr std::string_view kGettingR2 = "     Getting R2";
inline constexpr std::string_view kLdDone = "LD done";
inline constexpr std::string_view kLdStored = "LD information stored in file: ld_results";
// A map whose first column repeats or skips ranks cannot order the pairs.
inline constexpr std::string_view kOrderNotPermutation =
    "CALCULATELD: map order index is not a permutation of 1..nSNP; SNP, order index, nSNP:";
inline constexpr std::string_view kSizes = "ERROR: SNP codes or frequencies differ from the number of SNPs:";
inline constexpr std::string_view kMapRows = "ERROR: map table rows differ from the number of SNPs:";
inline constexpr std::string_view kNoMapSamePosition =
    "Map file not given, no information to check same position of SNPS";
inline constexpr std::string_view kChrPos = "chr_pos";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kSamePosition = "SNP at same position";
inline constexpr std::string_view kRemovedSamePosition = " Removed SNP at same position: ";
}  // namespace redundancy_msg

// Removes the later SNP of every pair in use whose allele frequencies differ
// by at most the option's x and whose genotypes agree (or agree with the
// homozygotes swapped) for a share of at least y of the animals genotyped for
// both: code 7 and every genotype of it set to missing. Writes
// "high_correlated_snps" when asked (always at message level 11 or more).
// Returns the number of SNPs removed.
int32_t qc_high_correlation(const GenotypeMatrixView& g, std::span<const double> freq_qc,
                            std::span<int8_t> snpflag);

// r² of each listed SNP (from 0) with each SNP of `partners`, by the
// kernels of CALCULATELD (rows in tiles as there): the Pearson correlation
// over the animals genotyped for both, summed as the correlation helpers sum
// it (the same bits), squared; 0 when a variance of the non-missing
// genotypes is exactly 0.
std::vector<std::vector<double>> ld_rows_r2(const GenotypeMatrixView& g, std::span<const int32_t> rows,
                                            std::span<const int32_t> partners);

// r² of the SNP pairs in use (all pairs, same chromosome or within a window
// by the options) on `team` threads; the pairs above the output threshold
// go to "ld_results" in ascending map rank of the later SNP, then of the
// earlier one, and with the LD filter the earlier SNP of a pair above its
// threshold gets code 9 in rank order. The file and the codes are the same on
// any team. Without a map every SNP is placed at chromosome 1, position 1.
// The pairs wait for the pass in rank order in blocks of rows of about
// `block_pairs` candidate pairs, which bounds the memory they take.
inline constexpr int64_t kLdBlockPairs = int64_t{1} << 24;
void CALCULATELD(const GenotypeMatrixView& g, std::span<int8_t> snpflag, int team,
                 int64_t block_pairs = kLdBlockPairs);

// Code 8 for every SNP in use that shares its chromosome and position with
// another SNP of the map; stops without a map. Returns the number flagged.
int32_t qc_same_position(std::span<int8_t> snpflag);

}  // namespace orvex::genomic
