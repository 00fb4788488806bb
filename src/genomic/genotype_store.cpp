// The one genotype store of the genomic library.
#include "genomic/genotype_store.h"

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

}  // namespace orvex::genomic
