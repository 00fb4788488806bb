// The one genotype store of the genomic library.
#include "genomic/genotype_store.h"

#include <string>

#include "runtime/units.h"

namespace orvex::genomic {

GenotypeStore& genomic_genotype_store() {
  static GenotypeStore state;
  return state;
}

runtime::MatrixRef<double> GenotypeStore::genotypes_ref() {
  if (genotypes.empty()) return {};
  return runtime::MatrixRef<double>(genotypes.data(), n_genotyped, n_snp);
}

runtime::MatrixRef<double> GenotypeStore::genotypes_t_ref() {
  if (genotypes_t.empty()) return {};
  return runtime::MatrixRef<double>(genotypes_t.data(), n_snp, n_genotyped);
}

void reset_genomic_genotype_store() { genomic_genotype_store() = GenotypeStore{}; }

std::span<const int32_t> checked_genotyped_codes(std::string_view who, int32_t n) {
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t ngen = gs.n_genotyped;
  if (ngen < 0 || gs.GenId.size() < static_cast<size_t>(ngen))
    runtime::stop_with_list(std::string(who) + ": fewer genotyped codes than genotyped animals:",
                            static_cast<int64_t>(gs.GenId.size()), ngen);
  for (int32_t i = 1; i <= ngen; ++i) {
    const int32_t a = gs.GenId[static_cast<size_t>(i - 1)];
    // A code of 0 stands for no animal: its row and column of A22 are zero.
    if (a < 0 || a > n)
      runtime::stop_with_list(std::string(who) + ": genotyped animal outside the pedigree:", i, a);
  }
  return {gs.GenId.data(), static_cast<size_t>(ngen)};
}

}  // namespace orvex::genomic
