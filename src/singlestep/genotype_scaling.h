// Genotype input and genomic scaling for the single-step blocks: genotypes of
// a PLINK .bed or text marker file into the packed 32-bit form (optionally into
// chosen columns), allele frequencies, the sum of 2p(1-p) with per-animal
// scales for missing genotypes, and the tuning coefficients alpha and beta of
// alpha + beta G.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genotypes/packed_code.h"

namespace orvex::singlestep {

// status 0 read; -1 neither a .bed nor a text marker file; 1 a text file whose
// first line does not hold n_markers codes; 2 the text reader failed; 11 the
// .bed reader failed. Line (individual) i goes to column column_of_line(i)
// when given, else to column i; the first n_animals lines are read.
void read_genotypes_for_blocks(std::string_view file_name, int32_t n_markers, int32_t n_animals,
                               genotypes::PackedView<uint32_t> genotypes, int32_t& status,
                               std::optional<std::span<const int32_t>> column_of_line = std::nullopt);

// freq(i) = 0.5 * (sum of the called codes at marker i) / (animals called), 0
// where none is called. status 0; -1 refused (freq shorter than n_markers, or
// no work vectors) with freq untouched; else the counting kernel's status.
// The counts run on runtime::team_size(num_threads) threads (the same counts).
void allele_frequencies_packed32(int32_t n_markers, genotypes::PackedView<const uint32_t> genotypes,
                                 std::span<double> freq, int32_t& status, int32_t num_threads = 1);

// sum_2pq = sum of 2 freq (1 - freq) in marker order; scales(j) =
// sqrt(sum_2pq / d(j)), d(j) = max(1e-8, sum of 2pq over the markers animal j
// has called); mean_denominator the mean of d (0 without animals). status 0;
// -1 refused (vectors or matrix too small for the counts) with the outputs untouched.
void missing_genotype_scales(int32_t n_markers, int32_t n_animals, genotypes::PackedView<const uint32_t> genotypes,
                             std::span<const double> freq, double& sum_2pq, std::span<double> scales,
                             int32_t& status, double* mean_denominator = nullptr);

// allele_frequencies_packed32 and then missing_genotype_scales with those
// frequencies: freq, sum_2pq, scales, mean_denominator and status as the two
// calls give them (the same bits), the first call's status when it is not 0
// (and nothing more written). The work runs on runtime::team_size(num_threads)
// threads, the denominators' pass too (the second call takes the default
// team there).
void allele_frequencies_and_scales_packed32(int32_t n_markers, int32_t n_animals,
                                            genotypes::PackedView<const uint32_t> genotypes, std::span<double> freq,
                                            double& sum_2pq, std::span<double> scales, int32_t& status,
                                            double* mean_denominator = nullptr, int32_t num_threads = 1);

// alpha and beta of alpha + beta G by method 1 (mean diagonal 1, off-diagonal
// 0), 2 (A22's two means), 3 or 4 (A22's overall mean); any other method gives
// alpha 0, beta 1. A division by zero (dg equal to og for methods 1 and 2,
// n_gen below 1 for 3 and 4) is refused: status 1 with alpha and beta
// unchanged, or, without a status, a stop with kTuningRefused. status 0 otherwise.
void tuning_coefficients(int32_t method, int32_t n_gen, double mean_diag_g, double mean_offdiag_g,
                         double mean_diag_a22, double mean_offdiag_a22, double& alpha, double& beta,
                         int32_t* status = nullptr);
inline constexpr const char* kTuningRefused = "tuning_coefficients: no coefficients without a division by zero";

}  // namespace orvex::singlestep
