// Per-marker call, allele and heterozygote counts and per-animal call counts
// and weighted call sums taken straight from packed words, never unpacking a
// genotype; the per-marker counts run bit-sliced over many animals at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "genotypes/packed_code.h"

namespace orvex::genotypes {

// Status values of the packed counts.
inline constexpr int kCountsBadLetter = -1;  // layout letter other than 'T', 't', 'N', 'n'
inline constexpr int kCountsLayoutN = -2;    // layout 'N' or 'n' (packed matrices are always 'T')

// The per-marker counts run in AVX-512 or AVX2 builds where the processor
// has them, else in a plain one; all give the same counts. The process-wide
// choice, for tests that compare the builds: the plain build only, or AVX2 at
// most. packed_counts_build() is the build taken now (2, 1 or 0).
struct PackedCountsState {
  bool plain_only = false;
  bool avx2_only = false;
};
PackedCountsState& packed_counts_state();
void reset_packed_counts_state();
int packed_counts_build();

// Per-marker vectors: entry i-1 holds marker i; the marker count m is the
// length of the per-marker vectors (the shorter one when a call's vectors
// differ). Markers beyond the slots of the matrix receive 0.
// The work runs on runtime::team_size(nthreads) threads; the counts and the status do
// not depend on it. No columns (or no selected animal): status 0, counts 0.

// called[i] = animals with marker i called; allele[i] = sum of their genotypes.
int ALLELE_COUNTS_32(PackedView<const uint32_t> P, char layout, std::span<int32_t> called,
                     std::span<int32_t> allele, int nthreads = 1);
int ALLELE_COUNTS_64(PackedView<const uint64_t> P, char layout, std::span<int32_t> called,
                     std::span<int32_t> allele, int nthreads = 1);
// The same over the selected markers and animals only (markers not selected get 0).
int ALLELE_COUNTS2_32(PackedView<const uint32_t> P, char layout, FlagsRef marker_selection,
                      FlagsRef animal_selection, std::span<int32_t> called, std::span<int32_t> allele,
                      int nthreads = 1);
int ALLELE_COUNTS2_64(PackedView<const uint64_t> P, char layout, FlagsRef marker_selection,
                      FlagsRef animal_selection, std::span<int32_t> called, std::span<int32_t> allele,
                      int nthreads = 1);
// ALLELE_COUNTS_32 and HETEROZYGOSITY_COUNTS_32 from one pass over the words
// (the same counts; the marker count is the shortest of the three vectors).
int allele_and_het_counts32(PackedView<const uint32_t> P, char layout, std::span<int32_t> called,
                            std::span<int32_t> allele, std::span<int32_t> het, int nthreads = 1);
// het[i] = animals heterozygous at marker i.
int HETEROZYGOSITY_COUNTS_32(PackedView<const uint32_t> P, char layout, std::span<int32_t> het, int nthreads = 1);
int HETEROZYGOSITY_COUNTS_64(PackedView<const uint64_t> P, char layout, std::span<int32_t> het, int nthreads = 1);

// Column kernels: add one column's contribution (never clear).
int allele_counts_kernel32(std::span<const uint32_t> column, char layout, std::span<int32_t> called,
                           std::span<int32_t> allele);
int allele_counts_kernel64(std::span<const uint64_t> column, char layout, std::span<int32_t> called,
                           std::span<int32_t> allele);
int heterozygosity_counts_kernel32(std::span<const uint32_t> column, char layout, std::span<int32_t> het);
int heterozygosity_counts_kernel64(std::span<const uint64_t> column, char layout, std::span<int32_t> het);

// counts[j] = called slots of column j (overwritten). counts shorter than the
// number of columns: status kCountsTooShort, nothing written.
inline constexpr int kCountsTooShort = -3;
int count_called_per_row32(PackedView<const uint32_t> P, char layout, std::span<int32_t> counts, int nthreads = 1);
int count_called_per_row64(PackedView<const uint64_t> P, char layout, std::span<int32_t> counts, int nthreads = 1);

// total = sum of w(m) over the called markers of one packed row (markers past
// w's length are not counted).
int sum_weights_called32(std::span<const uint32_t> v, char layout, std::span<const double> w, double& total);
int sum_weights_called64(std::span<const uint64_t> v, char layout, std::span<const double> w, double& total);
// sums[j] = the same for column j; sums is cleared first whatever the letter
// (kCountsTooShort when it has fewer entries than columns). Eight columns go
// side by side, each summed in marker order as the one-row form sums it, on
// runtime::team_size(nthreads) threads: the same bits on any team and build.
int sum_weights_called_per_row32(PackedView<const uint32_t> P, char layout, std::span<const double> w,
                                 std::span<double> sums, int nthreads = 1);
int sum_weights_called_per_row64(PackedView<const uint64_t> P, char layout, std::span<const double> w,
                                 std::span<double> sums, int nthreads = 1);
// Both of the above from one pass over the words: counts[j] as
// count_called_per_row gives it, sums[j] as sum_weights_called_per_row gives
// it (the same bits). sums is cleared first whatever the letter;
// kCountsTooShort (counts untouched) when counts or sums has fewer entries
// than columns.
int count_called_and_weights_per_row32(PackedView<const uint32_t> P, char layout, std::span<const double> w,
                                       std::span<int32_t> counts, std::span<double> sums, int nthreads = 1);
int count_called_and_weights_per_row64(PackedView<const uint64_t> P, char layout, std::span<const double> w,
                                       std::span<int32_t> counts, std::span<double> sums, int nthreads = 1);

// v(i) = sqrt(1 / max(v(i), tol)); tol defaults to 1e-5 in single precision.
void inv_sqrt_floor(std::span<double> v, std::optional<double> tol = std::nullopt);

// ---- keep masks -------------------------------------------------------------
// Mask of w words: slot 00 for a dropped marker (drop flag true) and for the
// slots after marker m, 11 otherwise (markers past the w words have no slot).
// Returns 0, or -1 (mask untouched) when the flags hold fewer than m entries
// or the mask fewer than w words.
int make_packed_mask32(int64_t m, FlagsRef drop, int64_t w, std::span<uint32_t> mask);
int make_packed_mask64(int64_t m, FlagsRef drop, int64_t w, std::span<uint64_t> mask);
// ANDs the mask into every column, on runtime::team_size(nthreads) threads
// (words whose mask keeps every slot are left as they are). Status 0, -1 for
// a layout letter other than 'T'/'t' or a mask shorter than a column (matrix
// unchanged).
int apply_packed_mask32(PackedView<uint32_t> P, char layout, std::span<const uint32_t> mask, int nthreads = 1);
int apply_packed_mask64(PackedView<uint64_t> P, char layout, std::span<const uint64_t> mask, int nthreads = 1);
// apply_packed_mask32, and from the same pass counts[j] = called slots of
// column j (as it is after the mask) whose slot in `keep` is 11. The same
// statuses; counts shorter than the columns: kCountsTooShort, nothing done.
// The team is noted as the masking's and, when count_label is given, as the
// counting step's under that label too.
int apply_packed_mask_and_count32(PackedView<uint32_t> P, char layout, std::span<const uint32_t> mask,
                                  std::span<const uint32_t> keep, std::span<int32_t> counts, int nthreads = 1,
                                  const char* count_label = nullptr);

}  // namespace orvex::genotypes
