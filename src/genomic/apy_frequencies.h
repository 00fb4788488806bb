// Allele frequencies of the counted allele and per-animal scaling
// denominators straight from a packed genotype matrix (words by animals).
//
// The counts behind both are whole numbers taken by the bit-sliced counts of
// the genotypes area, and each denominator is summed over its markers in
// order, so the results are the same bits on any team. Above 5,000 animals the
// work runs on the OpenMP default team, else on the calling thread. Only the
// first (nmark-1)/k + 1 words of a column are read (k = 16 or 32); a matrix or
// vector too small for the counts stops the run with a message.
#pragma once

#include <array>
#include <cstdint>

#include "genotypes/packed_code.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Animals above which the frequency and denominator loops use the team.
inline constexpr int64_t kApyCountsParallelAnimals = 5000;

// freq(j) = (sum of the called genotypes at marker j) * 0.5 / (their number),
// 0 for a marker called nowhere, j = 1..nmark; entries after nmark are left
// (32-bit) or set to 0 (64-bit, which clears the whole vector first). The
// words-per-animal argument is not read: the matrix view gives the layout.
void COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(int32_t nanim, int32_t nmark, int32_t nwords,
                                          genotypes::PackedView<const uint32_t> P, runtime::VectorRef<double> freq);
void COMPUTE_FREQ_WITH_PACKED_GENOTYPES64(int32_t nanim, int32_t nmark, int32_t nwords,
                                          genotypes::PackedView<const uint64_t> P, runtime::VectorRef<double> freq);

// denom is cleared over its whole length; denom(i), i = 1..nanim, is by
// method 1 the sum over the markers animal i has called of (2 p) (1 - p), by
// methods 2 to 5 their number, by any other method 0, and at least 1e-8.
// n_missing = missing genotypes of the whole matrix. The missing code and the
// panel's sum of 2pq are part of the calling sequence and not read.
void COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(int32_t nanim, int32_t nmark, int32_t nwords, int32_t missing_code,
                                            genotypes::PackedView<const uint32_t> P,
                                            runtime::VectorRef<const double> freq, runtime::VectorRef<double> denom,
                                            double sum2pq, int64_t& n_missing, int32_t method);
void COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64(int32_t nanim, int32_t nmark, int32_t nwords, int32_t missing_code,
                                            genotypes::PackedView<const uint64_t> P,
                                            runtime::VectorRef<const double> freq, runtime::VectorRef<double> denom,
                                            double sum2pq, int64_t& n_missing, int64_t method);

// values := (0, v, v, v).
void fill_four_values(std::array<double, 4>& values, double v);

}  // namespace orvex::genomic
