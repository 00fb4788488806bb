// The genotyped animals of the genomic library: their count, their pedigree
// codes in cross-reference order, the animals without genotypes and the
// per-animal flags. The genotype readers fill it; it lives for the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "genotypes/packed_code.h"
#include "runtime/big_alloc.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Truncated genotype codes of the genotyped animals packed 32 SNPs to a word
// (codes outside 0..2 missing), one column per genotyped position (from 0).
// The words start as zero pages: the threads that pack the columns touch
// them first.
using ParentageWords = genotypes::PackedMatrix<genotypes::PackedWord64, runtime::ZeroedAllocator<uint64_t>>;
struct ParentagePack {
  ParentageWords words;
  int64_t n_snp = 0;
};
// Zero words of nwords x ncols, huge pages advised as for the other large
// stores: the small-page faults of a quarter gigabyte cost more than packing it.
ParentageWords parentage_words(int64_t nwords, int64_t ncols);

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
  // Bumped by every change to the reals (genotypes_changed and the fill
  // notes below); the packed copy holds the value it was made at.
  uint64_t generation = 0;
  // The reals as two-bit codes for the parentage checks, made by the reading
  // when the check is asked for. Only packed_copy() hands it out: it is
  // stale once the generation, the extents or the reals' address move on.
  ParentagePack packed;
  uint64_t packed_generation = 0;
  const double* packed_source = nullptr;  // the reals it was made from; null: none
  // Every real the copy stands for is exactly its slot's genotype, 0, 1 or
  // 2, or 5 where the slot is missing: true for a whole-number store as read
  // (the readers keep only those codes) until a fill of another value.
  bool packed_exact = false;
  // Processor seconds the set-up measures its reading time from; the reading
  // sets it once the markers are counted.
  float reading_mark = 0.0f;

  // The filled store as a matrix (empty when none is).
  runtime::MatrixRef<double> genotypes_ref();
  runtime::MatrixRef<double> genotypes_t_ref();
  // The filled reals (genotypes or genotypes_t), null when neither holds
  // n_genotyped x n_snp values.
  const double* filled_reals() const;
};
GenotypeStore& genomic_genotype_store();
void reset_genomic_genotype_store();

// The packed copy of the store's reals when it still matches them, else null.
const ParentagePack* packed_copy();
// The packed copy when it matches the reals and every real is exactly 0, 1,
// 2 or 5 (slot 00 = 5): writers of genotype text may read it instead of the
// reals. Else null.
const ParentagePack* exact_packed_copy();
// Every change to the reals calls one of these. genotypes_changed drops the
// packed copy; the notes take the matrix written at `data` and act only when
// it is the store's reals: a write of any kind drops the copy, while every
// genotype of the SNPs `snps` set to `value` is set in the copy as well.
void genotypes_changed();
void note_genotypes_written(const double* data);
void note_genotype_snps_filled(const double* data, std::span<const int64_t> snps, double value, int team = 1);
// A copy of n_genotyped x n_snp, every slot missing, for a reading that packs
// each animal's genotypes as it stores them; adopt_packed_copy then ties it
// to the reals as they stand (call it once every animal is packed). The
// copy of a whole-number store is exact (the readers keep only 0, 1, 2 and
// 5 there); of a real store, not.
ParentagePack& start_packed_copy();
void adopt_packed_copy();

// The genotyped animals' codes, each 0 (no animal) or 1..n; a stop naming
// `who` when the store holds fewer codes than animals or a code outside 0..n.
std::span<const int32_t> checked_genotyped_codes(std::string_view who, int32_t n);

}  // namespace orvex::genomic
