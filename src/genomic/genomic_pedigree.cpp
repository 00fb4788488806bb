// The one pedigree of the genomic library.
#include "genomic/genomic_pedigree.h"

#include <algorithm>
#include <string>

#include "runtime/units.h"

namespace orvex::genomic {

// Keeps one process-wide pedigree, built on first use, and offers helpers that work on columns
// passed in by the caller. The column functions give views into a pedigree matrix, and such views
// can feed the function that checks and interleaves parents.
GenomicPedigree& genomic_pedigree() {
  static GenomicPedigree state;
  return state;
}

void reset_genomic_pedigree() { genomic_pedigree() = GenomicPedigree{}; }

std::vector<int32_t> parent_pairs(std::string_view who, std::span<const int32_t> sire, std::span<const int32_t> dam,
                                  bool parents_first) {
  const int32_t n = static_cast<int32_t>(std::min(sire.size(), dam.size()));
  std::vector<int32_t> pairs(2 * static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t s = sire[k - 1], d = dam[k - 1];
    // With parents first, animal 1 can only have parents 0, and animal 5 codes 0 to 4.
    const int32_t top = parents_first ? k - 1 : n;
    if (s < 0 || s > top || d < 0 || d > top) {
      runtime::stop_with_list(
          std::string(who) + (parents_first ? ": parent not before its progeny; animal, sire, dam:"
                                            : ": parent code outside 0 .. n; animal, sire, dam:"),
          k, s, d);
    }
    // Animal 3 fills elements 4 (sire) and 5 (dam).
    pairs[2 * static_cast<size_t>(k - 1)] = s;
    pairs[2 * static_cast<size_t>(k - 1) + 1] = d;
  }
  return pairs;
}

std::span<const int32_t> sire_column(const runtime::Matrix<int32_t>& ped) {
  if (ped.cols() < 3) return {};
  // Storage is column by column: with 5 rows, sires start at element 5. The view borrows the
  // matrix's memory.
  return {ped.data() + ped.rows(), static_cast<size_t>(ped.rows())};
}

std::span<const int32_t> dam_column(const runtime::Matrix<int32_t>& ped) {
  if (ped.cols() < 3) return {};
  return {ped.data() + 2 * ped.rows(), static_cast<size_t>(ped.rows())};
}

}  // namespace orvex::genomic
