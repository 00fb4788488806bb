// Q2 by tracing each listed animal and through the sub-pedigree. Both take
// their rows from one forward pass in which every ancestor's row is formed
// once from its parents' rows: the shares every line of descent would add,
// without the lines' exponential count, and an explicit stack that refuses
// loops instead of following them for ever.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/dense_a22_q2.h"
#include "genomic/group_share_products.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

void CALCULATE_Q2(pedigree::PedigreeTable ped, std::span<const int32_t> list, dense::MatrixRef<double> Q2,
                  std::optional<bool> parallel, int threads) {
  if (Q2.cols < 1) return;
  int team = 1;
  if (parallel.value_or(false)) team = threads >= 1 ? threads : runtime::caller_team();
  dense_q2_rows("CALCULATE_Q2", ped, list, Q2, team);
}

void subped_for_q2(pedigree::PedigreeTable ped, std::span<const int32_t> list, dense::MatrixRef<double> Q2) {
  const int64_t g = Q2.cols;
  if (g < 1) return;
  const int32_t n = pedigree::pedigree_size(ped);
  const int64_t m = static_cast<int64_t>(list.size());
  if (Q2.rows < m || Q2.data == nullptr) runtime::stop_with_list(kGiProductsMisfit);
  for (const int32_t code : list)
    if (code < 1 || code > n) runtime::stop_with_list(kSubpedQ2BadCode, code);
  pedigree::SUBPEDIGREE subp;
  if (pedigree::subpedigree_extract(list, ped, subp) != pedigree::kSubpedOk) runtime::stop_with_list(kSubpedQ2Loop);
  for (int64_t j = 0; j < g; ++j)
    for (int64_t i = 0; i < m; ++i) Q2(i, j) = 0.0;
  // The block holds every group the table codes, so that a group beyond Q2's
  // columns is seen rather than written past them.
  const int64_t nsub = subp.nsub;
  const int64_t width = std::max<int64_t>(g, subp.ngroups);
  std::vector<double> block(static_cast<size_t>(nsub) * static_cast<size_t>(width), 0.0);
  dense::MatrixRef<double> Q(block.data(), nsub, width);
  compute_dense_q2_subped(subp, Q);
  for (int64_t j = g; j < width; ++j)
    for (int64_t i = 0; i < nsub; ++i)
      if (Q(i, j) != 0.0) runtime::stop_with_list(kSubpedQ2GroupBeyond, static_cast<int32_t>(n + j + 1));
  for (int64_t k = 0; k < m; ++k) {
    const int64_t r = subp.rgenid[static_cast<size_t>(k)] - 1;
    for (int64_t j = 0; j < g; ++j) Q2(k, j) = Q(r, j);
  }
}

}  // namespace orvex::genomic
