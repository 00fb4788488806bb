// New codes for the animals of a sire/dam table such that every parent comes
// before its progeny, and the renumbered table in those codes.
#pragma once

#include <cstdint>
#include <span>

#include "pedigree/subpedigree.h"

namespace orvex::pedigree {

// Renumbering codes.
inline constexpr int kRenumberByGeneration = 1;
inline constexpr int kRenumberWithinFamily = 2;
inline constexpr int kRenumberWithinFamilyLap = 3;

// Code 1: generation 0 first, each generation in ascending old code. Animals of
// generation -1 get no code (count stays below n).
void renumber_by_generation(int32_t n, PedigreeTable ped, std::span<const int32_t> generation,
                            std::span<int32_t> newid, int32_t& count);
// Code 2: in ascending old code, each animal right after its unnumbered ancestors.
void renumber_within_family(int32_t n, PedigreeTable ped, std::span<int32_t> newid, int32_t& count);
// Code 3: the same, taking animals from the highest generation down.
void renumber_within_family_lap(int32_t n, PedigreeTable ped, std::span<const int32_t> generation,
                                std::span<int32_t> newid, int32_t& count);
// Uncalled variant of code 3 without the sort: generations from the largest
// down, each in ascending old code.
void renumber_within_family_by_generation(int32_t n, PedigreeTable ped, std::span<const int32_t> generation,
                                          std::span<int32_t> newid, int32_t& count);

// Sorts keys[first-1 .. last-1] ascending (1-based positions first..last) and
// applies every exchange to `companion`. The order among equal keys is the one
// the partitions and the closing insertion sort leave (it fixes new codes).
void sort_keys_with_companion(int64_t first, int64_t last, std::span<int32_t> keys, std::span<int32_t> companion);

// Renumbered table (2 x n): column k = animal with new code k, parents outside 1..n become 0.
void apply_renumbering(int32_t n, std::span<const int32_t> newid, PedigreeTable ped, std::span<int32_t> rped);
// With metafounders (2 x (n+nmf)): columns 1..nmf the metafounders (parents 0),
// animal with new code k in column nmf+k; a parent p becomes nmf + newid(p) for
// an animal, p - n for a metafounder (p > n), 0 otherwise.
void apply_renumbering_mf(int32_t n, std::span<const int32_t> newid, PedigreeTable ped, std::span<int32_t> rped,
                          int32_t nmf);
// Uncalled variants: parents outside 1..n kept as they are (columns n+1..n+g
// stay 0); and the renumbered parents into two vectors.
void apply_renumbering_keep_groups(int32_t n, std::span<const int32_t> newid, PedigreeTable ped,
                                   std::span<int32_t> rped, int32_t ngroups);
void apply_renumbering_to_vectors(int32_t n, std::span<const int32_t> newid, PedigreeTable ped,
                                  std::span<int32_t> sires, std::span<int32_t> dams);

// Stand-alone renumbering without inbreeding. status: 1 loop, 2 incomplete;
// untouched on success (the caller presets it). nmf = number of metafounders.
void renumber_subpedigree(PedigreeTable ped, int& status, int verbosity, int method, std::span<int32_t> rped,
                          std::span<int32_t> newid, int32_t nmf = 0);

}  // namespace orvex::pedigree
