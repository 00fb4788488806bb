// Genotype-level primitives of the parentage checks: opposing homozygotes of
// two animals, the trio table, the conflict threshold, and the packed copy of
// the genotype store that the checks count on.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "genomic/genomic_options.h"
#include "genomic/parentage_checks.h"
#include "genotypes/packed_compare.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Truncates toward zero, so 1.9 gives 1 and -128.5 gives -128, both within int8_t. The range test
// is written negated so that a NaN, which fails both comparisons, also ends as 6. Code 6 is
// neither 0 nor 2 and lies outside the trio table, so it can't count as a conflict.
int8_t parentage_code(double g) {
  if (!(g > -129.0 && g < 128.0)) return 6;
  return static_cast<int8_t>(g);
}

ParentageState& parentage_state() {
  static ParentageState state;
  return state;
}

// Assigns over the one shared object, so references already taken from parentage_state() stay
// valid but see the default values, thresholds included.
void reset_parentage_state() { parentage_state() = ParentageState{}; }

void build_trio_conflict_table() {
  ParentageState& s = parentage_state();
  // The table is filled once per state; later calls return here. Neither the flag nor the fill is
  // locked, so the first call must finish before other threads read the table.
  if (!s.trio_table_pending) return;
  s.trio_table_pending = false;
  rt::write_list(rt::kStdoutUnit, parentage_msg::kSetTrioTable);
  s.trio_conflict_table.fill(0);
  // (p1, p2, progeny) triples a progeny cannot come from.
  static constexpr int kImpossible[12][3] = {{2, 2, 0}, {2, 1, 0}, {2, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 1},
                                             {2, 2, 1}, {0, 0, 2}, {0, 1, 2}, {0, 2, 2}, {1, 0, 2}, {2, 0, 2}};
  // p1 varies fastest, then p2, then the progeny: {2, 1, 0} sets entry 2 + 6 + 0 = 8 and {1, 0, 2}
  // sets 1 + 0 + 72 = 73. trio_conflict must use the same formula.
  for (const auto& t : kImpossible) s.trio_conflict_table[static_cast<size_t>(t[0] + 6 * t[1] + 36 * t[2])] = 1;
}

// Reads the table as it stands and does not build it, so build_trio_conflict_table has to run
// first. Codes 3 to 5 have entries of their own, but these stay 0 because no listed triple uses
// them.
int32_t trio_conflict(int p1, int p2, int c) {
  // Codes outside the table never conflict.
  if (p1 < 0 || p1 > 5 || p2 < 0 || p2 > 5 || c < 0 || c > 5) return 0;
  return parentage_state().trio_conflict_table[static_cast<size_t>(p1 + 6 * p2 + 36 * c)];
}

namespace {

bool opposing_codes(int8_t a, int8_t b) { return (a == 0 && b == 2) || (a == 2 && b == 0); }

// Optional vectors are absent when empty; a given one shorter than the first
// vector would be read past its end.
void require_parentage_length(size_t need, size_t have, std::string_view what) {
  // Only a shorter vector stops the program; surplus entries at the end are accepted and not
  // compared.
  if (have < need)
    rt::stop_with_list(parentage_msg::kShortVector, what, static_cast<int64_t>(need), static_cast<int64_t>(have));
}

}  // namespace

// A position counts only when one animal has 0 and the other 2; a 1 or a missing code on either
// side adds nothing. For x = 0 1 2 0 and y = 2 2 0 0 the result is 2.
int32_t count_opposing_homozygotes(std::span<const int8_t> x, std::span<const int8_t> y) {
  require_parentage_length(x.size(), y.size(), "y");
  int32_t n = 0;
  for (size_t i = 0; i < x.size(); ++i) n += opposing_codes(x[i], y[i]) ? 1 : 0;
  return n;
}

// The count goes both to n, which is overwritten, and to the return value. A nonzero mask entry
// leaves that SNP out, and an empty mask or per_snp means it was not given.
int32_t count_pair_conflicts(std::span<const int8_t> x, std::span<const int8_t> y, int32_t& n,
                             std::span<int32_t> per_snp, std::span<const int8_t> mask) {
  require_parentage_length(x.size(), y.size(), "y");
  if (!mask.empty()) require_parentage_length(x.size(), mask.size(), "mask");
  if (!per_snp.empty()) {
    require_parentage_length(x.size(), per_snp.size(), "per_snp");
    // Cleared up front because the loop writes only the conflicting SNPs; masked and matching ones
    // rely on this zero.
    std::fill(per_snp.begin(), per_snp.end(), 0);
  }
  n = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!mask.empty() && mask[i] != 0) continue;
    if (!opposing_codes(x[i], y[i])) continue;
    ++n;
    if (!per_snp.empty()) per_snp[i] = 1;
  }
  return n;
}

void set_trio_conflict_table(std::span<const int8_t> p1, std::span<const int8_t> p2, std::span<const int8_t> c,
                             int32_t& n, std::span<int32_t> per_snp, std::span<const int8_t> mask) {
  // Has to come before the loop, since trio_conflict only looks entries up.
  build_trio_conflict_table();
  require_parentage_length(c.size(), p1.size(), "p1");
  require_parentage_length(c.size(), p2.size(), "p2");
  if (!mask.empty()) require_parentage_length(c.size(), mask.size(), "mask");
  if (!per_snp.empty()) {
    require_parentage_length(c.size(), per_snp.size(), "per_snp");
    std::fill(per_snp.begin(), per_snp.end(), 0);
  }
  // n starts afresh on each call, so a caller adding up several calls must keep its own sum. The
  // length of c decides how many positions are read.
  n = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (!mask.empty() && mask[i] != 0) continue;
    const int32_t t = trio_conflict(p1[i], p2[i], c[i]);
    n += t;
    if (!per_snp.empty()) per_snp[i] = t;
  }
}

int32_t count_trio_conflicts(std::span<const int8_t> p1, std::span<const int8_t> p2, std::span<const int8_t> c) {
  int32_t n = 0;
  set_trio_conflict_table(p1, p2, c, n);
  return n;
}

namespace {

bool exceeds_with(int32_t n_conflicts, int32_t n_snp, int32_t threshold_nb, double threshold) {
  // With this option on, the count alone decides and n_snp is not used. Both comparisons are
  // strict, so a value equal to its threshold does not exceed it.
  if (genomic_options_state().use_exclusion_threshold_nb) return n_conflicts > threshold_nb;
  // The single-precision quotient is widened for the comparison, which settles near ties: 1 of 100
  // becomes about 0.00999999978 and is not above 0.01, while 1 of 10 becomes about 0.1000000015
  // and is above 0.1. With n_snp 0, no conflicts give NaN and so false.
  const float rate = static_cast<float>(n_conflicts) / static_cast<float>(n_snp);
  return static_cast<double>(rate) > threshold;
}

}  // namespace

bool exceeds_conflict_threshold(int32_t n_conflicts, int32_t n_snp) {
  const GenomicOptions& o = genomic_options_state();
  return exceeds_with(n_conflicts, n_snp, o.exclusion_threshold_nb, o.exclusion_threshold);
}

// Looks only at the first character of kind: an 'f' selects the alternative pair of thresholds,
// anything else or an empty kind the ordinary pair. Whether count or rate is compared still
// follows the shared option in both cases.
bool exceeds_conflict_threshold_alt(int32_t n_conflicts, int32_t n_snp, std::string_view kind) {
  if (!kind.empty() && kind.front() == 'f') {
    const ParentageState& s = parentage_state();
    return exceeds_with(n_conflicts, n_snp, s.alt_threshold_nb, s.alt_threshold);
  }
  return exceeds_conflict_threshold(n_conflicts, n_snp);
}

namespace {

// Packed code of a stored genotype; every code outside 0..2 is missing.
uint64_t packed_slot(double g) { return genotypes::genotype_code(parentage_code(g)); }

// Animals per unit of work when the store has one column per SNP. Each output column belongs to
// exactly one block, so threads can OR into their words without locking.
constexpr int64_t kPackAnimalBlock = 64;

// Packed codes of the bytes of an integer file: 0..5 as genotypes, the rest missing.
constexpr std::array<uint8_t, 256> kCodeSlots = [] {
  // Indexed by the byte read as unsigned, so a stored -1 looks up entry 255.
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(genotypes::genotype_code(v));
  return t;
}();

}  // namespace

namespace {

// n values as words of 32 two-bit slots, slot(i) giving value i's.
template <class Slot>
void pack_slots(int64_t n, uint64_t* out, Slot slot) {
  // Value 0 takes the lowest two bits of the first word. The last word may be partly filled, with
  // zeros above: n = 33 writes two words, the second using bits 0 and 1 only. out needs room for n
  // / 32 rounded up.
  for (int64_t i0 = 0; i0 < n; i0 += 32) {
    const int64_t m = std::min<int64_t>(32, n - i0);
    uint64_t word = 0;
    for (int64_t j = 0; j < m; ++j) word |= slot(i0 + j) << (2 * j);
    out[i0 / 32] = word;
  }
}

}  // namespace

void pack_parentage_line(const double* g, int64_t n, uint64_t* out) {
  pack_slots(n, out, [g](int64_t i) { return packed_slot(g[i]); });
}

void pack_parentage_line(const int8_t* codes, int64_t n, uint64_t* out) {
  pack_slots(n, out, [codes](int64_t i) { return uint64_t{kCodeSlots[static_cast<uint8_t>(codes[i])]}; });
}

ParentagePack pack_parentage_genotypes(const GenotypeMatrixView& g, std::span<const uint8_t> wanted, int team) {
  ParentagePack p;
  p.n_snp = g.n_snp();
  const int64_t na = g.n_anim(), ns = p.n_snp;
  const int64_t nwords = genotypes::words_for<uint64_t>(ns);
  // The per-SNP branch below only ORs bits in, so it depends on these words starting at zero.
  p.words = parentage_words(nwords, na);
  // Animals past the end of wanted count as not wanted, so an empty list packs nobody.
  auto want = [&](int64_t k) {
    return static_cast<size_t>(k) < wanted.size() && wanted[static_cast<size_t>(k)] != 0;
  };
  const rt::MatrixRef<double> m = g.m;
  if (g.snp_rows) {
    // Each animal's genotypes lie in one column of the store.
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(team, 1))
    for (int64_t k = 0; k < na; ++k) {
      if (k == 0) rt::note_team("parentage packing");
      if (!want(k)) continue;
      const double* col = m.data + k * m.col_stride;
      uint64_t* out = p.words.column(k);
      // Each word is put together in a local variable and stored once, with the same slot order as
      // pack_slots.
      for (int64_t w = 0; w < nwords; ++w) {
        const int64_t i0 = w * 32, i1 = std::min(ns, i0 + 32);
        uint64_t word = 0;
        for (int64_t i = i0; i < i1; ++i) word |= packed_slot(col[i * m.row_stride]) << (2 * (i - i0));
        out[w] = word;
      }
    }
  } else {
    // Each SNP's genotypes lie in one column: a block of animals is read a
    // short contiguous run per SNP.
    const int64_t nb = (na + kPackAnimalBlock - 1) / kPackAnimalBlock;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(team, 1))
    // With 130 animals there are three blocks: 0 to 63, 64 to 127, and 128 to 129.
    for (int64_t b = 0; b < nb; ++b) {
      if (b == 0) rt::note_team("parentage packing");
      const int64_t k0 = b * kPackAnimalBlock, k1 = std::min(na, k0 + kPackAnimalBlock);
      bool any = false;
      for (int64_t k = k0; k < k1; ++k) any = any || want(k);
      if (!any) continue;
      for (int64_t i = 0; i < ns; ++i) {
        const double* col = m.data + i * m.col_stride;
        // SNP 37 goes to word 1 at shift 10.
        const int64_t w = i / 32, shift = 2 * (i % 32);
        for (int64_t k = k0; k < k1; ++k) p.words(w, k) |= packed_slot(col[k * m.row_stride]) << shift;
      }
      // The inner loop packs every animal of a block without testing want; the columns of those
      // not asked for are cleared again here.
      for (int64_t k = k0; k < k1; ++k)
        if (!want(k)) std::fill(p.words.column(k), p.words.column(k) + nwords, uint64_t{0});
    }
  }
  return p;
}

// A flag of 0 means usable and sets both bits of the SNP's slot, lining the mask up with the
// packed genotypes. Flags 0 1 0 give the word 51 (binary 110011) and m = 2.
std::vector<uint64_t> usable_snp_mask(std::span<const int8_t> snpflag, int64_t nwords, int32_t& m) {
  std::vector<uint64_t> mask(static_cast<size_t>(std::max<int64_t>(nwords, 0)), 0);
  m = 0;
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(snpflag.size()), 32 * nwords);
  for (int64_t i = 0; i < n; ++i) {
    if (snpflag[static_cast<size_t>(i)] != 0) continue;
    mask[static_cast<size_t>(i / 32)] |= uint64_t{3} << (2 * (i % 32));
    ++m;
  }
  // SNPs beyond the packed copy are counted as usable but hold no genotype.
  for (int64_t i = n; i < static_cast<int64_t>(snpflag.size()); ++i) m += snpflag[static_cast<size_t>(i)] == 0;
  return mask;
}

// a and b are zero-based columns and must both have been wanted when the pack was made, or their
// columns hold no genotypes. Words beyond the shorter of pack and mask are left out of the count.
int32_t packed_opposing_count(const ParentagePack& pack, std::span<const uint64_t> mask, int64_t a, int64_t b) {
  const uint64_t* x = pack.words.column(a);
  const uint64_t* y = pack.words.column(b);
  const int64_t nw = std::min<int64_t>(pack.words.nwords, static_cast<int64_t>(mask.size()));
  int32_t n = 0;
  for (int64_t w = 0; w < nw; ++w)
    n += genotypes::count_opposing_homozygotes_masked64(x[w], y[w], mask[static_cast<size_t>(w)]);
  return n;
}

}  // namespace orvex::genomic
