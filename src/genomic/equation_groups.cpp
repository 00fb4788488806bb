// Checks of the effect groups and equations the genomic adders and products
// reach, made before anything is written so that a refused call changes nothing.
#include "genomic/equation_groups.h"

#include <algorithm>
#include <string>

#include "genomic/genotype_store.h"
#include "runtime/units.h"

namespace orvex::genomic {

// Bounds tests for a group of ne consecutive effects, in stages: check_effect_group covers the
// model arrays and level offsets, genotyped_code_range yields the span of animal codes, and
// check_equation_range tests the equation numbers a caller derives from them. The two readers at
// the top index m.G and m.eff_pos without a test of their own, so check_effect_group has to pass
// first for the same group.
double group_covariance(const model::model_parameters& m, int32_t ieff, int32_t e1, int32_t t1, int32_t e2,
                        int32_t t2) {
  const int64_t nt = m.ntrait;
  return m.G(ieff, e1 * nt + t1, e2 * nt + t2);
}

bool effect_present(const model::model_parameters& m, int32_t e, int32_t t) { return m.eff_pos(e, t) != 0; }

void check_effect_group(std::string_view routine, const model::model_parameters& m, int32_t ieff, int32_t ne,
                        int32_t ntr, std::span<const int32_t> offsets) {
  if (ne < 1) return;
  const std::string who(routine);
  // Widened before the sum, so a large ieff plus ne cannot wrap past the tests below.
  const int64_t last = static_cast<int64_t>(ieff) + ne - 1;
  if (ieff < 1 || last > m.neff || !m.eff_pos.allocated() || m.eff_pos.extent(0) < last)
    runtime::stop_with_list(who + ": effect outside the model description", ieff, ne);
  // Effect e uses entry e - 1, so ieff = 3 with ne = 2 needs four entries.
  if (last > static_cast<int64_t>(offsets.size()))
    runtime::stop_with_list(who + ": effect outside the level offsets", ieff, ne);
  for (int64_t e = ieff; e <= last; ++e)
    if (offsets[static_cast<size_t>(e - 1)] < 0)
      runtime::stop_with_list(who + ": negative level offset", offsets[static_cast<size_t>(e - 1)]);
  if (ntr > 0 && (ntr > m.ntrait || m.eff_pos.extent(1) < ntr))
    runtime::stop_with_list(who + ": trait outside the model description", ntr);
  // Highest row or column of G the group reaches. Effects are spaced by the model's trait count,
  // not by ntr: ne = 2, ntrait = 3, ntr = 2 gives 5.
  const int64_t corner = static_cast<int64_t>(ne - 1) * m.ntrait + ntr;
  if (ntr > 0 && (!m.G.allocated() || m.G.extent(0) < ieff || corner > m.G.extent(1) || corner > m.G.extent(2)))
    runtime::stop_with_list(who + ": covariance position outside the model description", corner);
}

void genotyped_code_range(std::string_view routine, int64_t n, int64_t& lowest, int64_t& highest) {
  // An empty range, which check_equation_range accepts.
  lowest = 1;
  highest = 0;
  if (n < 1) return;
  const auto& ids = genomic_genotype_store().GenId;
  if (n > static_cast<int64_t>(ids.size()))
    runtime::stop_with_list(std::string(routine) + ": more animals than genotyped animals", n,
                            static_cast<int64_t>(ids.size()));
  // The codes need not be sorted, so all n are scanned.
  const auto [lo, hi] = std::minmax_element(ids.begin(), ids.begin() + n);
  lowest = *lo;
  highest = *hi;
  // Only the low end is tested here; the upper limit depends on the caller's matrix.
  if (lowest < 1) runtime::stop_with_list(std::string(routine) + ": animal code outside the matrix", lowest);
}

void check_equation_range(std::string_view routine, int64_t lowest, int64_t highest, int64_t size) {
  if (lowest > highest) return;
  if (lowest < 1) runtime::stop_with_list(std::string(routine) + ": equation outside the matrix", lowest);
  if (highest > size) runtime::stop_with_list(std::string(routine) + ": equation outside the matrix", highest);
}

}  // namespace orvex::genomic
