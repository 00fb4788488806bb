// Relationship and inbreeding coefficients of the genomic pedigree by the
// tabular (recursive) rules, with inbreeding memoised in its f (-1 marks a
// value not computed yet), and a pedigree-completeness index from counts of
// known ancestors per generation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr std::string_view kCffaNoF = "CFFA: not allocated f";

// a(a, b) of the genomic pedigree (parents first, parent codes 0..n); sets f
// of every animal whose self-relationship it forms. Codes 0 give 0.0. Each
// call checks the table once (linear in its size) before the recursion.
double CFFA(int32_t a, int32_t b);
// Inbreeding of animal a; may set f of its parents, never f(a).
double cffa_inbreeding(int32_t a);
// f(1..n) of the genomic pedigree by the rules, with progress and the mean
// over the n animals.
void inbreeding_recursive();
// target = relationships among the genotyped animals (genotype order); a
// genotyped code of 0 gives a zero row and column. f keeps what it computed
// and -1 for animals never reached.
void create_a22_cffa(sparse::densem& target);

// pc[i-1] = mean over generations g = 1..G of (known ancestor slots of
// generation g) / 2^g, for animals i = 1..n; codes outside 1..n are unknown.
// G must lie in 1..30.
void pedigree_completeness(int32_t n, std::span<const int32_t> sire, std::span<const int32_t> dam, int32_t G,
                           std::span<double> pc);
// Adds the known ancestors of animal i to cnt[0..G-1] (generation g at
// [g-1]); `unused` is not read.
void count_known_ancestors(int32_t i, int32_t n, int32_t unused, int32_t G, std::span<const int32_t> sire,
                           std::span<const int32_t> dam, std::span<int32_t> cnt);
// Adds the known parents of a to cnt[g-1] and their ancestors to the later
// generations up to G.
void count_known_ancestors_gen(int32_t a, int32_t n, int32_t g, int32_t G, std::span<const int32_t> sire,
                               std::span<const int32_t> dam, std::span<int32_t> cnt);

}  // namespace orvex::genomic
