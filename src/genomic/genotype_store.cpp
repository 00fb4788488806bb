// The one genotype store of the genomic library.
#include "genomic/genotype_store.h"

#include <algorithm>
#include <string>

#include "genomic/parentage_checks.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

// The store is a function-local static, built on the first call. Each call returns the same
// object, so a reference held across a reset stays valid, but pointers into its vectors do not.
GenotypeStore& genomic_genotype_store() {
  static GenotypeStore state;
  return state;
}

// Only emptiness is tested here, so n_genotyped and n_snp must already describe the filled vector.
runtime::MatrixRef<double> GenotypeStore::genotypes_ref() {
  if (genotypes.empty()) return {};
  return runtime::MatrixRef<double>(genotypes.data(), n_genotyped, n_snp);
}

runtime::MatrixRef<double> GenotypeStore::genotypes_t_ref() {
  if (genotypes_t.empty()) return {};
  return runtime::MatrixRef<double>(genotypes_t.data(), n_snp, n_genotyped);
}

// Assigns a fresh store in place; the generation restarts at 0 and the null packed_source keeps
// packed_copy from matching.
void reset_genomic_genotype_store() { genomic_genotype_store() = GenotypeStore{}; }

// Exactly one of the two vectors must hold the full size while the other is empty. The product is
// taken in 64 bits: 100000 animals by 50000 markers is 5000000000, beyond int32_t.
const double* GenotypeStore::filled_reals() const {
  const int64_t want = static_cast<int64_t>(n_genotyped) * n_snp;
  if (n_genotyped < 0 || n_snp < 0 || want == 0) return nullptr;
  if (static_cast<int64_t>(genotypes.size()) == want && genotypes_t.empty()) return genotypes.data();
  if (static_cast<int64_t>(genotypes_t.size()) == want && genotypes.empty()) return genotypes_t.data();
  return nullptr;
}

ParentageWords parentage_words(int64_t nwords, int64_t ncols) {
  ParentageWords w;
  w.nwords = std::max<int64_t>(nwords, 0);
  w.ncols = std::max<int64_t>(ncols, 0);
  const size_t n = static_cast<size_t>(w.nwords * w.ncols);
  // Reserving comes before the resize so that the resize fills the block already set up for huge
  // pages.
  runtime::reserve_huge(w.words, n);
  w.words.resize(n);
  return w;
}

namespace {

void drop_packed_copy(GenotypeStore& gs) {
  gs.packed = ParentagePack{};
  gs.packed_source = nullptr;
  gs.packed_exact = false;
}

// The values an exact copy can stand for.
bool exact_slot_value(double v) { return v == 0.0 || v == 1.0 || v == 2.0 || v == 5.0; }

// Whether the copy has the store's extents, every word present.
bool copy_fits(const GenotypeStore& gs) {
  const ParentagePack& p = gs.packed;
  return p.n_snp == gs.n_snp && p.words.ncols == gs.n_genotyped &&
         p.words.nwords == genotypes::words_for<uint64_t>(gs.n_snp) &&
         static_cast<int64_t>(p.words.words.size()) == p.words.nwords * p.words.ncols;
}

}  // namespace

const ParentagePack* packed_copy() {
  const GenotypeStore& gs = genomic_genotype_store();
  const double* reals = gs.filled_reals();
  // The null test on the reals comes first, since a dropped copy also has a null packed_source and
  // the two would compare equal.
  if (reals == nullptr || gs.packed_source != reals || gs.packed_generation != gs.generation || !copy_fits(gs))
    return nullptr;
  return &gs.packed;
}

const ParentagePack* exact_packed_copy() {
  const ParentagePack* p = packed_copy();
  const GenotypeStore& gs = genomic_genotype_store();
  return p != nullptr && gs.packed_exact && !gs.real_genotypes ? p : nullptr;
}

void genotypes_changed() {
  GenotypeStore& gs = genomic_genotype_store();
  ++gs.generation;
  drop_packed_copy(gs);
}

void note_genotypes_written(const double* data) {
  if (data != nullptr && data == genomic_genotype_store().filled_reals()) genotypes_changed();
}

void note_genotype_snps_filled(const double* data, std::span<const int64_t> snps, double value, int team) {
  GenotypeStore& gs = genomic_genotype_store();
  if (data == nullptr || data != gs.filled_reals()) return;
  // Must be asked before the generation is bumped, because packed_copy compares generations and
  // would then always answer null.
  const bool follow = packed_copy() != nullptr;
  ++gs.generation;
  if (!follow) {
    drop_packed_copy(gs);
    return;
  }
  // Exactness is only ever lost here: a fill of 1.5 clears it, and a later fill of 2 does not
  // bring it back.
  if (!exact_slot_value(value)) gs.packed_exact = false;
  const uint64_t code = genotypes::genotype_code(parentage_code(value));
  ParentageWords& w = gs.packed.words;
  const int64_t na = w.ncols, ns = gs.n_snp;
#pragma omp parallel for schedule(static) num_threads(std::max(team, 1))
  // Each thread writes whole animal columns, so no two threads update the same word.
  for (int64_t k = 0; k < na; ++k) {
    if (k == 0) runtime::note_team("packed copy fill");
    uint64_t* col = w.column(k);
    for (const int64_t i : snps) {
      if (i < 0 || i >= ns) continue;
      // Marker 37 lies in word 1 at shift 10; both its bits are cleared before the new code is
      // set, leaving the other 31 markers alone.
      const int shift = static_cast<int>(2 * (i % 32));
      col[i / 32] = (col[i / 32] & ~(uint64_t{3} << shift)) | (code << shift);
    }
  }
  // Stamping the new generation makes the updated copy current again.
  gs.packed_generation = gs.generation;
}

// packed_source stays null, so packed_copy hands out nothing until adopt_packed_copy runs.
ParentagePack& start_packed_copy() {
  GenotypeStore& gs = genomic_genotype_store();
  drop_packed_copy(gs);
  gs.packed.n_snp = std::max(gs.n_snp, 0);
  gs.packed.words = parentage_words(genotypes::words_for<uint64_t>(gs.packed.n_snp), gs.n_genotyped);
  return gs.packed;
}

void adopt_packed_copy() {
  GenotypeStore& gs = genomic_genotype_store();
  if (!copy_fits(gs)) {
    drop_packed_copy(gs);
    return;
  }
  // The address and generation are recorded as they are now, so the reals must be in their final
  // place and real_genotypes set beforehand.
  gs.packed_source = gs.filled_reals();
  gs.packed_generation = gs.generation;
  gs.packed_exact = !gs.real_genotypes;
}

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
  // A view into GenId, not a copy: it ends with any reallocation or reset of the store.
  return {gs.GenId.data(), static_cast<size_t>(ngen)};
}

}  // namespace orvex::genomic
