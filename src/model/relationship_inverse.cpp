// Henderson's rules with inbreeding and groups: one animal at a time, each
// adding its delta-scaled pattern over itself and its known parents.
#include "model/relationship_inverse.h"

#include "sparse/hash_matrix.h"

namespace orvex::model {

void add_henderson_terms(int32_t animal_eq, int32_t sire_eq, int32_t dam_eq, double scale,
                         sparse::sparse_hashm& h) {
  for_each_henderson_term(animal_eq, sire_eq, dam_eq, scale,
                          [&h](double value, int32_t i, int32_t j) { sparse::hashm_add(value, i, j, h); });
}

void add_relationship_inverse(std::span<const int32_t> ped, std::span<const double> inbreeding, double lambda,
                              int32_t offset, bool groups_unknown, sparse::sparse_hashm& h) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  for (int32_t k = 1; k <= n; ++k) {
    int32_t eq[2] = {0, 0};
    double term[2] = {2.0, 2.0};
    for (int r = 0; r < 2; ++r) {
      const int32_t p = ped[2 * static_cast<size_t>(k - 1) + r];
      if (p < 1 || (p > n && groups_unknown)) continue;
      const double f = inbreeding_at(inbreeding, p);
      term[r] = p <= n ? 1.0 - f : 2.0 * (1.0 - f);
      eq[r] = offset + p;
    }
    add_henderson_terms(offset + k, eq[0], eq[1], lambda * 4.0 / (term[0] + term[1]), h);
  }
}

}  // namespace orvex::model
