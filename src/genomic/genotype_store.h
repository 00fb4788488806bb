// The genotyped animals of the genomic library: their count, their pedigree
// codes in cross-reference order, the animals without genotypes and the
// per-animal flags. The genotype readers fill it; it lives for the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

struct GenotypeStore {
  int32_t n_genotyped = 0;      // lines of the cross-reference file
  int32_t n_non_genotyped = 0;  // pedigree animals without genotypes
  int32_t n_snp = 0;
  bool real_genotypes = false;    // the marker file holds real values
  std::vector<int32_t> GenId;     // pedigree code of the i-th genotyped animal (i from 0)
  std::vector<int32_t> NonGenId;  // codes of the animals without genotypes, ascending
  std::vector<int32_t> GenFlag;   // animal flag of each genotyped animal, 0 "OK"

  // The genotypes as reals, column-major: `genotypes` n_genotyped x n_snp
  // (one row per animal) or `genotypes_t` n_snp x n_genotyped (markers in
  // rows); at most one of them is filled by a reading.
  runtime::ZeroedVector<double> genotypes;
  runtime::ZeroedVector<double> genotypes_t;
  // One bit per element of the filled store, in its column-major order (bit
  // e of word e / 64): set where the genotype read was the missing code. The
  // centring that follows turns missing genotypes into 0 like any genotype
  // equal to 2p; this tells them apart.
  runtime::UnsetVector<uint64_t> missing_mask;
  // Per-marker allele frequencies of the library (n_snp entries once created).
  std::vector<double> allele_freq;
  // Processor seconds the set-up measures its reading time from; the reading
  // sets it once the markers are counted.
  float reading_mark = 0.0f;

  // The filled store as a matrix (empty when none is).
  runtime::MatrixRef<double> genotypes_ref();
  runtime::MatrixRef<double> genotypes_t_ref();
};
GenotypeStore& genomic_genotype_store();
void reset_genomic_genotype_store();

// The genotyped animals' codes, each 0 (no animal) or 1..n; a stop naming
// `who` when the store holds fewer codes than animals or a code outside 0..n.
std::span<const int32_t> checked_genotyped_codes(std::string_view who, int32_t n);

}  // namespace orvex::genomic
