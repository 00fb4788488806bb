// The cross-reference loader of the genotyped animals. Codes are checked at
// both ends of the pedigree: a code below 1 has no row in the table any more
// than one above its last animal.
#include "genomic/genotyped_animals.h"

#include <algorithm>
#include <vector>

#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// The table has the genotype column: a pedigree read with fewer columns gets
// one of zeros.
void require_position_column(GenomicPedigree& gp) {
  if (gp.ped.cols() >= 4) return;
  runtime::Matrix<int32_t> wide(gp.ped.rows(), 4);
  for (int64_t c = 0; c < gp.ped.cols(); ++c)
    for (int64_t r = 0; r < gp.ped.rows(); ++r) wide(r, c) = gp.ped(r, c);
  gp.ped = std::move(wide);
}

}  // namespace

void load_genotyped_animals(int xref_unit, GenotypedLoader caller, bool make_lists) {
  GenomicPedigree& gp = genomic_pedigree();
  GenotypeStore& store = genomic_genotype_store();
  require_position_column(gp);
  const int32_t n = gp.n();
  for (int32_t k = 0; k < n; ++k) gp.ped(k, 3) = 0;

  int64_t duplicates = 0;
  while (true) {
    int32_t code = 0;
    if (rt::read_list(xref_unit, code) != rt::kIostatOk) break;
    store.n_genotyped += 1;
    if (code > n || code < 1) {
      rt::write_list(rt::kStdoutUnit, kXrefIdTooLarge);
      rt::stop_with_list(caller == GenotypedLoader::main_setup ? kXrefIdInconststent : kXrefIdInconsistent);
    }
    int32_t& position = gp.ped(code - 1, 3);
    if (position != 0) {
      rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,1X,I0,1X)", kGenotypeRepeated, code, kGenotypeRepeatedCount,
                    store.n_genotyped, position);
      ++duplicates;
    } else {
      position = store.n_genotyped;
    }
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kGenotypedCount, store.n_genotyped);
  if (duplicates > 0) rt::stop_with_list(kDuplicatedGenotypes, duplicates);

  store.n_non_genotyped = n - store.n_genotyped;
  if (caller == GenotypedLoader::gamma_setup)
    rt::write_list(rt::kStdoutUnit, kNonGenotypedCount, store.n_non_genotyped);
  store.GenId.assign(static_cast<size_t>(std::max(store.n_genotyped, 0)), 0);
  store.NonGenId.assign(static_cast<size_t>(std::max(store.n_non_genotyped, 0)), 0);
  store.GenFlag.assign(static_cast<size_t>(std::max(store.n_genotyped, 0)), 0);
  if (make_lists) list_genotyped_animals();
}

void list_genotyped_animals() {
  const GenomicPedigree& gp = genomic_pedigree();
  GenotypeStore& store = genomic_genotype_store();
  const int32_t n = gp.ped.cols() >= 4 ? gp.n() : 0;
  std::vector<int32_t> non_genotyped;
  non_genotyped.reserve(static_cast<size_t>(std::max(store.n_non_genotyped, 0)));
  store.GenId.resize(static_cast<size_t>(std::max(store.n_genotyped, 0)), 0);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t p = gp.genotype_position(k);
    // Positions past the store's count belong to no line of this loading.
    if (p >= 1 && p <= store.n_genotyped) {
      store.GenId[static_cast<size_t>(p - 1)] = k;
    } else if (p == 0) {
      non_genotyped.push_back(k);
    }
  }
  store.NonGenId = std::move(non_genotyped);
}

}  // namespace orvex::genomic
