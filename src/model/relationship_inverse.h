// The inverse of the pedigree relationship matrix by Henderson's rules, with
// the parents' inbreeding and unknown parent groups, added into a hash matrix
// of mixed-model equations. Every builder of equations that needs the
// relationship inverse (gene-content test, A22 inverse, single-step) uses it.
#pragma once

#include <cstdint>
#include <span>

#include "sparse/storage_types.h"

namespace orvex::model {

// Henderson's contributions of one animal: v = (1, -1/2 per known parent)
// over the equations (animal, sire, dam); add(scale * v_a * v_b, eq_a, eq_b)
// on every pair, both orders, animal first. An equation below 1 (an unknown
// parent) takes no element. Callers that split the inverse into blocks route
// each element through `add`.
template <class Add>
void for_each_henderson_term(int32_t animal_eq, int32_t sire_eq, int32_t dam_eq, double scale, Add&& add) {
  const int32_t eq[3] = {animal_eq, sire_eq, dam_eq};
  const double v[3] = {1.0, -0.5, -0.5};
  for (int a = 0; a < 3; ++a) {
    if (eq[a] < 1) continue;
    for (int b = 0; b < 3; ++b) {
      if (eq[b] < 1) continue;
      add(scale * v[a] * v[b], eq[a], eq[b]);
    }
  }
}

// The same terms added into one hash matrix.
void add_henderson_terms(int32_t animal_eq, int32_t sire_eq, int32_t dam_eq, double scale, sparse::sparse_hashm& h);

// c (1 - F) of one parent in the denominator of an animal's delta: 1 - F of a
// known animal, 2 for an unknown parent.
inline double henderson_parent_term(bool known, double f) { return known ? 1.0 - f : 2.0; }

// delta = 4 / (the two parents' terms).
inline double henderson_delta(double sire_term, double dam_term) { return 4.0 / (sire_term + dam_term); }

// The inbreeding value at position i (0 outside the vector).
inline double inbreeding_at(std::span<const double> f, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(f.size()) ? f[static_cast<size_t>(i)] : 0.0;
}

// Adds lambda times the relationship inverse of the sire/dam table (2 x n')
// with animal k at equation offset + k. A parent code below 1 is unknown. A
// code above n' is a group: unknown with groups_unknown, else an equation
// offset + code whose term is 2 (1 - F) with F = inbreeding[code]. Known
// animals' F are inbreeding[code]; inbreeding holds positions 0 .. n' + groups.
// Each animal adds lambda * 4 / (sum of terms) times Henderson's pattern.
void add_relationship_inverse(std::span<const int32_t> ped, std::span<const double> inbreeding, double lambda,
                              int32_t offset, bool groups_unknown, sparse::sparse_hashm& h);

}  // namespace orvex::model
