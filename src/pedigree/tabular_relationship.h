// Relationships between two animals by the tabular rules, evaluated on demand
// without storing the matrix, and the inbreeding methods built on them.
#pragma once

#include <cstdint>
#include <span>

namespace orvex::pedigree {

// a(a, b) of a parents-first table (codes below 1 unknown).
double tabular_relationship(int32_t a, int32_t b, std::span<const int32_t> ped);
// The same where codes above m = ped.size()/2 are groups whose relationships
// are given by M (g x g, column-major).
double tabular_relationship_with_groups(int32_t a, int32_t b, std::span<const int32_t> ped,
                                        std::span<const double> M, int32_t g);
// The same with the inbreeding of animal k memoised in F[k] (codes 0..n,
// F[0] = 0): an entry of -1 is not known yet; every self-relationship the
// rules reach is taken as 1 + F[k] when known, else formed and stored as
// F[k] = a(sire, dam)/2. Codes above n are unknown parents.
double tabular_relationship_memo(int32_t a, int32_t b, std::span<const int32_t> ped, std::span<double> F);
// The relationship when every animal k carries t[k-1] generations of selfing:
// a(x, x) = 2 - 0.5^t(x) (1 - a(sire, dam)/2), 0.5^t formed in single precision.
double tabular_relationship_self(int32_t a, int32_t b, std::span<const int32_t> ped, std::span<const int32_t> t);

// F[i] = a(sire, dam)/2 for animals with both parents known, else 0. status 0.
// Prints "(I10,A)" i " animals done." after every 100000th animal.
void subped_inbreeding_recursive_tabular(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status);
// With t generations of selfing per animal; parents' relationship per animal out.
void subped_inbreeding_recursive_self(int32_t n, std::span<const int32_t> ped, std::span<double> F,
                                      std::span<const int32_t> t, std::span<double> parents_relationship,
                                      int& status);
// Uncalled variant: parent codes above n are metafounders with relationships gamma (g x g).
// status 1 (F untouched) when F or the table is shorter than n animals need, or
// a parent is neither earlier than its progeny nor (with gamma) in n+1..n+g.
void subped_inbreeding_recursive_mf(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status,
                                    std::span<const double> gamma = {}, int32_t g = 0);

// Reciprocal of the Mendelian sampling variance of animal i in thousandths
// (rounded) and as a rounded whole number.
int32_t inverse_coefficient_code(int32_t i, int32_t n, std::span<const int32_t> ped, std::span<const double> F);
double inverse_coefficient(int32_t i, int32_t n, std::span<const int32_t> ped, std::span<const double> F);

}  // namespace orvex::pedigree
