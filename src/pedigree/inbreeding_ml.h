// Inbreeding by the method of Meuwissen and Luo (1992), and the dense tabular
// relationship matrix that serves as the reference for every method.
#pragma once

#include <cstdint>
#include <span>

namespace orvex::pedigree {

// rped: 2 x n renumbered table (parents before progeny, 0 unknown, no codes
// above n); each column is overwritten with (larger parent, smaller parent).
// F: positions 0..n; F[i] receives the coefficient of animal i, F[0] = 0 on
// return. flag: 0. threads: the team (team_size); F is the same on any team.
void subped_inbreeding_ml(int32_t n, std::span<int32_t> rped, std::span<double> F, int& flag, int threads = 1);
// The same for the animals that are a parent in rped only; every other F[i]
// is 0. A trace reads no one's D but an ancestor's, so the parents' values
// have the bits of the whole computation.
void subped_inbreeding_ml_parents(int32_t n, std::span<int32_t> rped, std::span<double> F, int threads = 1);
// The same for the parents of the listed animals and of their ancestors only
// (list codes outside 1..n bring none); every other F[i] is 0 and rped is not
// changed. They are traced on the table cut to those animals, whose
// traces visit the same ancestors in the same order: the bits of the whole
// computation. A table out of parents-first order is traced whole.
void subped_inbreeding_ml_ancestors(int32_t n, std::span<const int32_t> rped, std::span<const int32_t> list,
                                    std::span<double> F, int threads = 1);

// On a parents-first table each trace reads either every word of codes from
// the animal down to its lowest ancestor, or only the words its ancestors
// use; every word when that span is small beside the visits of the thread's
// last trace. Both visit the same ancestors in the same order, so F never
// depends on the choice. Tests force one form; kByRule (or
// reset_pedigree_states) restores the rule.
enum class MlTraceForm { kByRule, kEveryWord, kWordsInUse };
void force_ml_trace_form(MlTraceForm form);

// Traces the ancestors of animal i (columns already ordered larger, smaller
// parent) and returns its coefficient: the sum of squared contributions times
// Mendelian sampling variances D, minus 1. F must hold -1 at position 0 and the
// final values of every ancestor; link and L are work vectors (0..n) that are
// all zero on entry and on return.
double trace_ancestors_ml(int32_t i, std::span<const int32_t> rped, std::span<const double> D,
                          std::span<int32_t> link, std::span<double> L);

// Full additive relationship matrix A ((n+g) x (n+g), column-major, leading
// dimension lda >= n+g) of a table whose parents precede progeny. Without gamma
// parents outside 1..n are unknown; with gamma (g x g, column-major) parents
// n+1..n+g are metafounders.
void tabular_relationship_matrix(std::span<const int32_t> ped, std::span<double> A, int64_t lda,
                                 std::span<const double> gamma = {}, int32_t g = 0);

}  // namespace orvex::pedigree
