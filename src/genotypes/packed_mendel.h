// Mendelian conflicts between genotyped progeny and their genotyped parents on
// a packed genotype matrix, by duo (one parent at a time) or trio, a whole word
// of markers per step, with per-marker and per-animal conflict counts.
#pragma once

#include <cstdint>
#include <span>

#include "genotypes/packed_code.h"

namespace orvex::genotypes {

// Status values of the Mendelian checks.
inline constexpr int kMendelBadLayout = -1;  // layout letter not 'T'/'t'
inline constexpr int kMendelBadMode = -2;    // mode letter not 'T', 't', 'D', 'd'
inline constexpr int kMendelNoMemory = -3;   // scratch could not be allocated
inline constexpr int kMendelBadTable =
    -4;  // parents/mask/conflict tables too small or a parent outside 1..nanimals

// `parents` and `animal_conflicts` are 2 x nanimals, column-major: entries
// [2i] (sire, row 1) and [2i+1] (dam, row 2) of animal i (0-based column);
// parent entries are 1-based column numbers, 0 or below = not compared.
// marker_conflicts is cleared and receives, per marker, the comparisons in
// which it conflicts; `comparisons` the number of comparisons; the per-animal
// table is only added to. The animals run on runtime::team_size(nthreads)
// threads; the results do not depend on it. Returns 0 or a status above.
int CHECK_MENDEL_32(PackedView<const uint32_t> genotypes, char layout, char mode, std::span<const int32_t> parents,
                    std::span<const uint32_t> marker_mask, std::span<int32_t> animal_conflicts,
                    std::span<int32_t> marker_conflicts, int32_t& comparisons, int nthreads = 1);
int CHECK_MENDEL_64(PackedView<const uint64_t> genotypes, char layout, char mode, std::span<const int32_t> parents,
                    std::span<const uint64_t> marker_mask, std::span<int32_t> animal_conflicts,
                    std::span<int32_t> marker_conflicts, int32_t& comparisons, int nthreads = 1);

}  // namespace orvex::genotypes
