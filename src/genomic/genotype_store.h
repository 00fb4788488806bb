// The genotyped animals of the genomic library: their count, their pedigree
// codes in cross-reference order, the animals without genotypes and the
// per-animal flags. The genotype readers fill it; it lives for the process.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::genomic {

struct GenotypeStore {
  int32_t n_genotyped = 0;      // lines of the cross-reference file
  int32_t n_non_genotyped = 0;  // pedigree animals without genotypes
  int32_t n_snp = 0;
  bool real_genotypes = false;   // the marker file holds real values
  std::vector<int32_t> GenId;     // pedigree code of the i-th genotyped animal (i from 0)
  std::vector<int32_t> NonGenId;  // codes of the animals without genotypes, ascending
  std::vector<int32_t> GenFlag;   // animal flag of each genotyped animal, 0 "OK"
};
GenotypeStore& genomic_genotype_store();
void reset_genomic_genotype_store();

}  // namespace orvex::genomic
