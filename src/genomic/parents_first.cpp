// The numbering walks each animal's ancestry on an explicit stack (the shared
// family numbering), so a line of ancestors of any length costs memory rather
// than call depth, and a loop is recognised exactly: as an animal met again
// while still on the path of its own walk.
#include "genomic/parents_first.h"

#include <algorithm>
#include <vector>

#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/reduced_pedigree.h"
#include "pedigree/subpedigree.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Numbers animal a after its unnumbered ancestors, sire line first; false
// when the ancestry loops (a then stays unnumbered, as does every animal of
// the walk's open path).
bool number_parents_first(int32_t a, std::span<const int32_t> pairs, int32_t n, std::span<int32_t> newpos,
                          int32_t& next) {
  return pedigree::number_ancestors(a, pairs, n, newpos, next);
}

}  // namespace

void RenumParenFirst(std::span<int32_t> perm) {
  const GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  if (perm.size() != static_cast<size_t>(n)) rt::stop_with_list(kRenumSizeMismatch);
  std::fill(perm.begin(), perm.end(), 0);
  if (genomic_options_state().msg > 0) rt::write_list(rt::kStdoutUnit, kRenumParentsFirst);
  std::vector<int32_t> pairs(2 * static_cast<size_t>(n));
  for (int32_t a = 1; a <= n; ++a) {
    pairs[2 * static_cast<size_t>(a - 1)] = gp.sire(a);
    pairs[2 * static_cast<size_t>(a - 1) + 1] = gp.dam(a);
  }
  // 0 marks an animal without a number yet.
  std::vector<int32_t> newpos(static_cast<size_t>(n), 0);
  int32_t next = 0;
  for (int32_t a = 1; a <= n; ++a) {
    // Every smaller code has its number by now, so the first animal whose walk
    // fails is the first that can never be numbered.
    if (number_parents_first(a, pairs, n, newpos, next)) continue;
    rt::stop_with_list(a, gp.ped(a - 1, 0), gp.ped(a - 1, 1), gp.ped(a - 1, 2), gp.ped(a - 1, 3),
                       kAnimalNotRenumbered);
  }
  for (int32_t a = 1; a <= n; ++a) perm[static_cast<size_t>(newpos[static_cast<size_t>(a - 1)] - 1)] = a;
}

void inbreeding_parents_first(std::span<double> F) {
  const int32_t n = genomic_pedigree().n();
  if (F.size() != static_cast<size_t>(n) + 1)
    rt::stop_with_list("inbreeding_parents_first: inbreeding vector and pedigree sizes differ:",
                       static_cast<int64_t>(F.size()), n);
  std::vector<int32_t> perm(static_cast<size_t>(n)), iperm(static_cast<size_t>(n));
  RenumParenFirst(perm);
  for (int32_t k = 1; k <= n; ++k) iperm[static_cast<size_t>(perm[static_cast<size_t>(k - 1)] - 1)] = k;
  std::vector<int32_t> sire(static_cast<size_t>(n), 0), dam(static_cast<size_t>(n), 0);
  {
    const GenomicPedigree& gp = genomic_pedigree();
    for (int32_t r = 1; r <= n; ++r) {
      // A row whose animal code lies outside the table keeps its own row number.
      const int32_t a = gp.ped(r - 1, 0);
      const int32_t k = iperm[static_cast<size_t>((a >= 1 && a <= n ? a : r) - 1)];
      const int32_t s = gp.sire(r), d = gp.dam(r);
      if (s >= 1 && s <= n) sire[static_cast<size_t>(k - 1)] = iperm[static_cast<size_t>(s - 1)];
      if (d >= 1 && d <= n) dam[static_cast<size_t>(k - 1)] = iperm[static_cast<size_t>(d - 1)];
    }
  }
  reset_inbreeding_array(0.0);
  inbreeding_meuwissen_luo(sire, dam);
  const std::vector<double>& f = genomic_pedigree().f;
  F[0] = 0.0;
  for (int32_t k = 1; k <= n; ++k)
    F[static_cast<size_t>(perm[static_cast<size_t>(k - 1)])] = f[static_cast<size_t>(k)];
  reset_inbreeding_array(0.0);
}

}  // namespace orvex::genomic
