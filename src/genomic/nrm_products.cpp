// Relationship products: one vector per animal goes through the shared
// single-vector Colleau product; interleaved vectors through the shared block
// product, with unknown parents mapped to one extra code whose relationship is
// 0 (so every animal has two parent codes and the Mendelian sampling variance
// keeps its unknown-parent terms).
#include "genomic/nrm_products.h"

#include <algorithm>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_version.h"
#include "pedigree/colleau_products.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

void check_nrm_w8_blocks(size_t ny, size_t nx, int32_t first, std::span<const int32_t> addresses, int32_t count,
                         int32_t v, int32_t n) {
  if (v < 1) rt::stop_with_list("NRM_times_w8: values per animal below 1:", v);
  if (first < 1 || static_cast<int64_t>(first) - 1 + count > static_cast<int64_t>(addresses.size()))
    rt::stop_with_list("NRM_times_w8: blocks outside the address vector; first, count, addresses:", first, count,
                       static_cast<int64_t>(addresses.size()));
  const int64_t limit = static_cast<int64_t>(std::min(nx, ny));
  for (int32_t c = first; c < first + count; ++c) {
    const int64_t o = addresses[static_cast<size_t>(c - 1)];
    if (o < 0 || static_cast<int64_t>(v) * (o + n) > limit)
      rt::stop_with_list("NRM_times_w8: block outside the vectors; offset, animals, values per animal:", o, n, v);
  }
}

void NRM_times_w8(std::span<double> y, std::span<const double> x, int32_t first, std::span<const int32_t> addresses,
                  int32_t count, int32_t v, std::optional<int32_t> msg, const reduced_pedigree* record,
                  int threads) {
  if (msg) genomic_options_state().msg = *msg;
  const GenomicPedigree& gp = genomic_pedigree();
  const rt::Matrix<int32_t>& ped = record ? record->ped : gp.ped;
  const std::vector<double>& f = record ? record->f : gp.f;
  const int32_t n = static_cast<int32_t>(ped.rows());
  if (f.size() != static_cast<size_t>(n) + 1)
    rt::stop_with_list("NRM_times_w8: size of F not match pedigree", static_cast<int32_t>(f.size()), n);
  if (count <= 0 || n == 0) return;
  check_nrm_w8_blocks(y.size(), x.size(), first, addresses, count, v, n);
  const size_t nn = static_cast<size_t>(n);
  if (v == 1) {
    // The product reads the parents straight from the pedigree's columns and
    // checks them as it goes: no table to build per call, and its scratch is
    // kept per thread, as the block product's below.
    thread_local std::vector<double> work;
    work.resize(nn);
    for (int32_t c = first; c < first + count; ++c) {
      const size_t o = static_cast<size_t>(addresses[static_cast<size_t>(c - 1)]);
      if (pedigree::colleau_a_times_vector_columns(n, sire_column(ped), dam_column(ped), f, y.subspan(o, nn),
                                                   x.subspan(o, nn), work) != pedigree::kColleauOk)
        parent_pairs("NRM_times_w8", sire_column(ped), dam_column(ped), true);  // stops, naming the animal
    }
    return;
  }
  const std::vector<int32_t> pairs = parent_pairs("NRM_times_w8", sire_column(ped), dam_column(ped), true);
  std::vector<double> D(nn);
  pedigree::colleau_mendelian_variances(n, pairs, f, D, false);
  std::vector<int32_t> table(pairs);
  for (int32_t& p : table)
    if (p == 0) p = n + 1;
  const std::vector<double> no_relationship = {0.0};
  const int team = rt::team_size(threads >= 0 ? threads : genomic_services_state().nthreads);
  const size_t width = static_cast<size_t>(v);
  // Scratch of the block product, kept per thread between calls: the products
  // run many times on one pedigree, and fresh pages for every call cost more
  // than the product itself on a busy machine.
  thread_local std::vector<double> X, Y;
  X.resize((nn + 1) * width);
  Y.resize((nn + 1) * width);
  for (int32_t c = first; c < first + count; ++c) {
    const size_t o = static_cast<size_t>(addresses[static_cast<size_t>(c - 1)]) * width;
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(o), x.begin() + static_cast<std::ptrdiff_t>(o + nn * width),
              X.begin());
    std::fill(X.begin() + static_cast<std::ptrdiff_t>(nn * width), X.end(), 0.0);
    pedigree::colleau_a_times_matrix_mf_parallel(n, table, D, v, Y, X, no_relationship, 1, team);
    std::copy(Y.begin(), Y.begin() + static_cast<std::ptrdiff_t>(nn * width),
              y.begin() + static_cast<std::ptrdiff_t>(o));
  }
}

}  // namespace orvex::genomic
