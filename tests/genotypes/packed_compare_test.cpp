// Row comparisons, trio rules and Mendelian conflict counts on packed words
// against plain loops over the genotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "genotypes/packed_compare.h"
#include "genotypes/packed_counts.h"
#include "genotypes/packed_mendel.h"
#include "packed_reference.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genotypes {
namespace {

using testref::is_missing;
using testref::pack_reference;
using testref::random_genotypes;
using testref::words_needed;

// Trio rule on genotypes: the progeny called and excluded by a called parent.
bool trio_conflict(int p, int q, int r, bool both_parents) {
  // A progeny that is not called can never be excluded, so this test comes before any look at the
  // parents. The parents are tested for a call only under the stricter rule.
  if (is_missing(r)) return false;
  if (both_parents && (is_missing(p) || is_missing(q))) return false;
  // A missing parent needs no test of its own here, because its value is neither 0 nor 2 and so
  // excludes nothing. With p missing, q = 2 and r = 0 the result is still a conflict, from q
  // alone.
  if (r == 0) return p == 2 || q == 2;
  if (r == 2) return p == 0 || q == 0;
  // A heterozygous progeny needs one copy of each allele, so one parent alone can never exclude
  // it. Only two parents homozygous for the same allele do, such as 0 and 0.
  return (p == 0 && q == 0) || (p == 2 && q == 2);
}
// Rule for one parent and its progeny, symmetric in its arguments: only opposite homozygotes, 0
// against 2, conflict. A 1 on either side fits any genotype on the other.
bool duo_conflict(int a, int b) {
  return !is_missing(a) && !is_missing(b) && ((a == 0 && b == 2) || (a == 2 && b == 0));
}

TEST(PackedCompare, MismatchLimitAgreesWithACountOverCodes) {
  // Rows of 2-bit codes (00 not called) of many lengths, including ones that
  // are not a multiple of the eight-word step; both forms must say whether the
  // slots called in both with different codes exceed the limit.
  std::mt19937_64 rng(41);
  // The lengths sit on both sides of the step: 7 words never fill one, 8 fill exactly one, 9 leave
  // one word over, and 63 and 65 do the same around eight steps. Zero words must give a count of
  // 0.
  for (size_t words :
       {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{63}, size_t{64}, size_t{65}}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint64_t> a(words), b(words);
      for (size_t k = 0; k < words; ++k) {
        // Each row is random in all its bits, so a quarter of the slots on average hold code 0 and
        // drop out of the comparison.
        a[k] = rng();
        // Mostly equal rows, so that counts near the limits occur.
        b[k] = trial % 2 ? rng() : a[k] ^ (rng() & rng() & rng() & rng());
      }
      int64_t count = 0;
      for (size_t k = 0; k < words; ++k)
        for (int s = 0; s < 32; ++s) {
          // Slot s occupies bits 2s and 2s+1, so the shift brings its code down to the two lowest
          // bits.
          const uint64_t x = (a[k] >> (2 * s)) & 3u, y = (b[k] >> (2 * s)) & 3u;
          if (x != 0 && y != 0 && x != y) ++count;
        }
      // The comparison is strict: a limit equal to the count is not exceeded, while count - 1 is.
      // A limit of -1 is exceeded even by equal or empty rows, and 2 to the power 40 checks that a
      // limit too wide for 32 bits is not cut short.
      for (int64_t limit : {int64_t{-1}, int64_t{0}, count - 1, count, count + 1, int64_t{1} << 40}) {
        EXPECT_EQ(mismatches_exceed64(a, b, limit), count > limit) << words << " " << limit;
        EXPECT_EQ(mismatches_exceed64_scalar(a, b, limit), count > limit) << words << " " << limit;
      }
    }
  }
}

TEST(PackedCompare, PlaneRowMismatchLimitAgreesOnEveryBuild) {
  // Rows of 2-bit codes laid out in bit planes, of whole steps and with
  // slots left empty at the end, mostly equal so that counts near the limit
  // occur; every build this processor runs must say whether the slots called
  // in both with different codes exceed the limit, as a count over the codes.
  std::mt19937_64 rng(43);
  // Slot counts fall just below and on 256, and 700 and 2048 cover longer rows. With 0 slots both
  // rows hold no calls, so only the limit of -1 is exceeded.
  for (int64_t slots : {int64_t{0}, int64_t{1}, int64_t{255}, int64_t{256}, int64_t{700}, int64_t{2048}}) {
    for (int trial = 0; trial < 20; ++trial) {
      const int64_t words = plane_row_words(slots);
      ASSERT_EQ(words % kPlaneStepWords, 0);
      // Both rows start at zero because the slots after the last one written must read as not
      // called. Anything left there could add mismatches that the count below does not know of.
      std::vector<uint64_t> a(static_cast<size_t>(words), 0), b(static_cast<size_t>(words), 0);
      int64_t count = 0;
      for (int64_t s = 0; s < slots; ++s) {
        const uint64_t x = rng() % 4;
        // The condition covers both tests before the question mark: odd trials redraw every code,
        // even trials about one in eight. On even trials about 3 slots in 64 then differ with both
        // called, since a redrawn pair does so with chance 6/16.
        const uint64_t y = trial % 2 || rng() % 8 == 0 ? rng() % 4 : x;
        set_plane_code(a.data(), s, x);
        set_plane_code(b.data(), s, y);
        if (x != 0 && y != 0 && x != y) ++count;
      }
      for (int cap : {0, 1, 2}) {
        // The cap is state outside the rows and outlives this loop, so it is put back to its
        // default after the three caps and before the next trial.
        runtime::cpu_state().build_cap = cap;
        for (int64_t limit : {int64_t{-1}, int64_t{0}, count - 1, count, count + 1, int64_t{1} << 40})
          EXPECT_EQ(mismatches_exceed_planes(a, b, limit), count > limit)
              << slots << " " << limit << " cap " << cap;
      }
      runtime::reset_cpu_state();
    }
  }
}

// Pins the lookup tables to literal lists. The index is 16 * first parent + 4 * second parent +
// progeny, in 2-bit codes where 0 is not called, 1 and 2 are the two homozygotes and 3 is the
// heterozygote. Entry 22 is thus 1, 1, 2: two like parents with the opposite homozygote as
// progeny.
TEST(PackedCompare, TrioTables) {
  const std::vector<int> ones = {6, 9, 18, 22, 23, 25, 26, 30, 33, 37, 38, 41, 43, 45, 54, 57};
  // The same list without 6, 9, 18 and 33, the four entries in which one parent has code 0. Entry
  // 6 is 0, 1, 2: a conflict by the second parent alone, which does not count when both parents
  // must be called.
  const std::vector<int> both = {22, 23, 25, 26, 30, 37, 38, 41, 43, 45, 54, 57};
  for (int i = 0; i < 64; ++i) {
    const bool in1 = std::find(ones.begin(), ones.end(), i) != ones.end();
    const bool in2 = std::find(both.begin(), both.end(), i) != both.end();
    EXPECT_EQ(packed_trio_table[static_cast<size_t>(i)], in1 ? 1 : 0) << i;
    EXPECT_EQ(packed_trio_table64[static_cast<size_t>(i)], in1 ? 1 : 0) << i;
    EXPECT_EQ(packed_trio_table_both_parents[static_cast<size_t>(i)], in2 ? 1 : 0) << i;
    EXPECT_EQ(packed_trio_table_both_parents64[static_cast<size_t>(i)], in2 ? 1 : 0) << i;
  }
}

// The word forms of every rule against the 64-entry tables slot by slot.
TEST(PackedCompare, WordRulesMatchTablesSlotBySlot) {
  // Random words reach the code combinations without listing them, and the fixed seed makes a
  // failure repeat with the same words.
  std::mt19937_64 rng(11);
  for (int t = 0; t < 3000; ++t) {
    const uint64_t p = rng(), q = rng(), r = rng(), m = rng();
    int trio = 0, trio_m = 0, both = 0, both_m = 0, opp = 0, eq = 0, bc = 0, oppm = 0;
    uint64_t flags = 0;
    for (int s = 0; s < 32; ++s) {
      const unsigned cp = (p >> (2 * s)) & 3, cq = (q >> (2 * s)) & 3, cr = (r >> (2 * s)) & 3;
      // Random bits give 01 and 10 as well, which are no valid slot masks. They are folded to 00
      // here and again when the mask word is built below, and the two places must agree or the
      // expected counts belong to another mask.
      const unsigned cm = ((m >> (2 * s)) & 3) == 3 ? 3 : 0;  // slot masks are 11 or 00
      trio += packed_trio_table[16 * cp + 4 * cq + cr];
      both += packed_trio_table_both_parents[16 * cp + 4 * cq + cr];
      // Masking the progeny code alone is enough to drop a slot, since code 0 for the progeny
      // gives 0 in both tables whatever the parents are.
      const int tm = packed_trio_table[16 * cp + 4 * cq + (cr & cm)];
      trio_m += tm;
      // A flag goes into the lower bit of its slot and leaves the upper bit clear. A conflict in
      // slot 5 sets bit 10, so counting the set bits of a flag word counts its conflicts.
      flags |= static_cast<uint64_t>(tm) << (2 * s);
      both_m += packed_trio_table_both_parents[16 * cp + 4 * cq + (cr & cm)];
      // The duo rule works on genotypes, not codes, so the codes are decoded first. Code 0 has to
      // decode to a missing value for the rule to pass over it.
      const int gp = kDecodeTable[cp], gq = kDecodeTable[cq];
      bc += cp != 0 && cq != 0;
      eq += cp != 0 && cq != 0 && cp == cq;
      opp += duo_conflict(gp, gq);
      oppm += cm == 3 && duo_conflict(gp, gq);
    }
    // The word forms take a mask made of whole slots, so only slots that drew 11 are kept, about
    // one in four.
    uint64_t mask = 0;
    for (int s = 0; s < 32; ++s)
      if (((m >> (2 * s)) & 3) == 3) mask |= uint64_t{3} << (2 * s);
    EXPECT_EQ(count_trio_conflicts64(p, q, r), trio);
    EXPECT_EQ(count_trio_conflicts_both_parents64(p, q, r), both);
    EXPECT_EQ(count_trio_conflicts_masked64(p, q, r, mask), trio_m);
    EXPECT_EQ(count_trio_conflicts_both_parents_masked64(p, q, r, mask), both_m);
    EXPECT_EQ(flag_trio_conflicts_masked64(p, q, r, mask), flags);
    EXPECT_EQ(count_both_called64(p, q), bc);
    EXPECT_EQ(count_equal_called64(p, q), eq);
    EXPECT_EQ(count_opposing_homozygotes64(p, q), opp);
    EXPECT_EQ(count_opposing_homozygotes_masked64(p, q, mask), oppm);
    // The 32-bit forms on the low halves.
    const auto lo = [](uint64_t x) { return static_cast<uint32_t>(x); };
    // The low 32 bits hold slots 0 to 15 of the same words, so the expected count is taken again
    // over those slots, while the expected flags are simply the low half of the 64-bit ones.
    int trio32 = 0;
    for (int s = 0; s < 16; ++s) {
      const unsigned cp = (p >> (2 * s)) & 3, cq = (q >> (2 * s)) & 3, cr = (r >> (2 * s)) & 3;
      trio32 += packed_trio_table[16 * cp + 4 * cq + cr];
    }
    EXPECT_EQ(count_trio_conflicts32(lo(p), lo(q), lo(r)), trio32);
    EXPECT_EQ(flag_trio_conflicts_masked32(lo(p), lo(q), lo(r), lo(mask)), lo(flags));
    // The 32-bit form is held against the low half of the 64-bit form here, not against a loop, so
    // this line shows that the two widths agree.
    EXPECT_EQ(flag_opposing_homozygotes_masked32(lo(p), lo(q), lo(mask)),
              lo(flag_opposing_homozygotes_masked64(p, q, mask)));
  }
}

// Checks the first and last slot of a 32-bit word. Both parents are 0 everywhere, so progeny 2 in
// slot 0 and progeny 1 in slot 15 conflict and the other slots, all 0, do not. The flags land on
// bits 0 and 30.
TEST(PackedCompare, TrioFlagSlots0And15) {
  std::vector<int8_t> sire(16, 0), dam(16, 0), prog(16, 0);
  prog[0] = 2;
  prog[15] = 1;
  std::vector<uint32_t> s(1), d(1), r(1);
  pack_genotypes32(16, sire, 1, s);
  pack_genotypes32(16, dam, 1, d);
  pack_genotypes32(16, prog, 1, r);
  EXPECT_EQ(flag_trio_conflicts_masked32(s[0], d[0], r[0], 0xFFFFFFFFu), (1u << 0) | (1u << 30));
}

// Compares each ordered pair among six random rows, packed in words of type W, with a loop over
// the genotypes. The pairs include a row with itself, where the equal count must match the called
// count and no homozygotes oppose.
template <class W>
void check_rows(int64_t n) {
  auto g = random_genotypes(n, 6, 0.25, static_cast<uint32_t>(n * 7 + sizeof(W)));
  const int64_t nw = words_needed<W>(n);
  auto P = pack_reference<W>(g, n, nw);
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      int32_t eq = 0, both = 0, opp = 0, both2 = 0;
      int32_t req = 0, rboth = 0, ropp = 0;
      for (int64_t i = 0; i < n; ++i) {
        const int x = g[static_cast<size_t>(a)][static_cast<size_t>(i)],
                  y = g[static_cast<size_t>(b)][static_cast<size_t>(i)];
        // The three expected counts share one rule: a marker where either animal is missing counts
        // in none of them.
        if (is_missing(x) || is_missing(y)) continue;
        ++rboth;
        req += x == y;
        ropp += duo_conflict(x, y);
      }
      // The functions have a name per word size, so the choice is made at compile time and the
      // branch for the other width is not instantiated. Both functions also return the number of
      // slots called in both, and each of the two results is checked.
      if constexpr (sizeof(W) == 4) {
        compare_rows32(P.col(a), P.col(b), eq, both);
        compare_rows_opposing32(P.col(a), P.col(b), opp, both2);
      } else {
        compare_rows64(P.col(a), P.col(b), eq, both);
        compare_rows_opposing64(P.col(a), P.col(b), opp, both2);
      }
      EXPECT_EQ(eq, req) << n;
      EXPECT_EQ(both, rboth) << n;
      EXPECT_EQ(both2, rboth) << n;
      EXPECT_EQ(opp, ropp) << n;
    }
}

TEST(PackedCompare, RowsAgainstPlainLoop) {
  // Lengths lie around the edges of a word, 16 markers for 32 bits and 32 for 64 bits. With 17
  // markers the second 32-bit word holds a single marker, and its other slots must not count.
  for (int64_t n : {1, 15, 16, 17, 31, 32, 33, 48, 64, 65, 1000, 1001}) {
    check_rows<uint32_t>(n);
    check_rows<uint64_t>(n);
  }
  std::vector<uint32_t> none;
  // Starting at 9 shows that empty rows still write their results, zeros here, instead of leaving
  // the caller's values in place.
  int32_t e = 9, b = 9;
  compare_rows32(none, none, e, b);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(b, 0);
}

// ---- Mendelian conflicts -------------------------------------------------

struct MendelRef {
  // Expected results of one check. A trio conflict adds one to its marker but one to each of the
  // animal's two parent entries, so the totals of the two tables need not match.
  std::vector<int32_t> per_marker;
  std::vector<int32_t> per_animal;  // 2 x na
  int32_t comparisons = 0;
};

// Plain version of the whole check. Parents come in pairs per animal, sire then dam, as column
// numbers counted from 1; zero or a negative number means no known parent. Markers with a zero in
// sel are passed over.
MendelRef mendel_reference(const std::vector<std::vector<int8_t>>& g, int64_t n,
                           const std::vector<int32_t>& parents, const std::vector<uint8_t>& sel, bool trio,
                           int64_t nmarkers) {
  MendelRef r;
  const int64_t na = static_cast<int64_t>(g.size());
  r.per_marker.assign(static_cast<size_t>(nmarkers), 0);
  r.per_animal.assign(static_cast<size_t>(2 * na), 0);
  auto geno = [&](int64_t j, int64_t i) {
    return static_cast<int>(g[static_cast<size_t>(j)][static_cast<size_t>(i)]);
  };
  for (int64_t j = 0; j < na; ++j) {
    const int32_t s = parents[static_cast<size_t>(2 * j)], d = parents[static_cast<size_t>(2 * j + 1)];
    // Tests one parent; row 0 is the sire entry and row 1 the dam entry of animal j. The
    // comparison is counted once per pair, even when no marker conflicts.
    auto duo = [&](int32_t p, int row) {
      ++r.comparisons;
      for (int64_t i = 0; i < n; ++i) {
        if (!sel[static_cast<size_t>(i)]) continue;
        if (duo_conflict(geno(j, i), geno(p - 1, i))) {
          ++r.per_animal[static_cast<size_t>(2 * j + row)];
          if (i < nmarkers) ++r.per_marker[static_cast<size_t>(i)];
        }
      }
    };
    // The trio rule needs both parents known. An animal with sire 1 and dam 2 then makes one
    // comparison in trio mode but two in duo mode.
    if (s > 0 && d > 0 && trio) {
      ++r.comparisons;
      for (int64_t i = 0; i < n; ++i) {
        if (!sel[static_cast<size_t>(i)]) continue;
        if (trio_conflict(geno(s - 1, i), geno(d - 1, i), geno(j, i), false)) {
          ++r.per_animal[static_cast<size_t>(2 * j)];
          ++r.per_animal[static_cast<size_t>(2 * j + 1)];
          if (i < nmarkers) ++r.per_marker[static_cast<size_t>(i)];
        }
      }
      // Without this jump an animal tested as a trio would go on to the two duo tests and be
      // counted again.
      continue;
    }
    if (s > 0) duo(s, 0);
    if (d > 0) duo(d, 1);
  }
  return r;
}

// Builds a random pedigree, marker selection and genotypes, runs the packed check for word type W
// and compares the marker counts, animal counts and number of comparisons with the plain version.
template <class W>
void check_mendel(int64_t n, int64_t na, char mode, int threads) {
  auto g = random_genotypes(n, na, 0.15, static_cast<uint32_t>(n + na));
  // Make some progeny consistent so that conflicts are not everywhere.
  std::mt19937 rng(static_cast<uint32_t>(n * na));
  std::vector<int32_t> parents(static_cast<size_t>(2 * na), 0);
  // The first two animals keep no parents. For the others a parent number is drawn from 1 to j,
  // which are the columns before animal j, so no animal becomes its own parent. Sire and dam may
  // be the same column.
  for (int64_t j = 2; j < na; ++j) {
    const int kind = static_cast<int>(rng() % 5);
    const int32_t s = static_cast<int32_t>(rng() % j) + 1, d = static_cast<int32_t>(rng() % j) + 1;
    // Kind 1 leaves the sire out with 0 and kind 2 with a negative number, which must be treated
    // alike. Kind 3 leaves out the dam, and kinds 0 and 4 keep both parents.
    parents[static_cast<size_t>(2 * j)] = kind == 1 ? 0 : kind == 2 ? -s : s;
    parents[static_cast<size_t>(2 * j + 1)] = kind == 3 ? 0 : d;
  }
  std::vector<uint8_t> sel(static_cast<size_t>(n));
  for (auto& v : sel) v = rng() % 7 != 0;
  const int64_t nw = words_needed<W>(n);
  auto P = pack_reference<W>(g, n, nw);
  std::vector<W> mask(static_cast<size_t>(nw));
  if constexpr (sizeof(W) == 4) {
    ASSERT_EQ(pack_mask32(n, sel, nw, mask), 0);
  } else {
    ASSERT_EQ(pack_mask64(n, sel, nw, mask), 0);
  }
  auto ref = mendel_reference(g, n, parents, sel, mode == 'T' || mode == 't', n);
  // The marker counts start at -1 because the check must overwrite every one of them, while the
  // animal counts start at 0 because the check adds to what is there.
  std::vector<int32_t> ac(static_cast<size_t>(2 * na), 0), mc(static_cast<size_t>(n), -1);
  int32_t comps = -1;
  testref::ScopedThreads team(threads);
  int st;
  if constexpr (sizeof(W) == 4) {
    st = CHECK_MENDEL_32(P, 'T', mode, parents, mask, ac, mc, comps, threads);
  } else {
    st = CHECK_MENDEL_64(P, 'T', mode, parents, mask, ac, mc, comps, threads);
  }
  ASSERT_EQ(st, 0);
  EXPECT_EQ(mc, ref.per_marker) << "n=" << n << " mode " << mode << " threads " << threads;
  EXPECT_EQ(ac, ref.per_animal);
  EXPECT_EQ(comps, ref.comparisons);
}

TEST(PackedMendel, AgainstPlainLoop) {
  for (int64_t n : {1, 16, 17, 33, 100, 515})
    for (char mode : {'T', 'd'})
      for (int threads : {1, 4}) {
        check_mendel<uint32_t>(n, 57, mode, threads);
        check_mendel<uint64_t>(n, 57, mode, threads);
      }
}

// Every build of the check (AVX-512, AVX2, plain) against the plain loop,
// with rows long enough for several blocks of chunks and a partial last one.
TEST(PackedMendel, EveryBuildAgainstPlainLoop) {
  // Build 0 forces the plain code, build 1 limits it to AVX2, and build 2 sets neither flag. The
  // trace prints the build in use, which the loop number alone does not tell.
  for (int build : {0, 1, 2}) {
    reset_packed_counts_state();
    packed_counts_state().plain_only = build == 0;
    packed_counts_state().avx2_only = build == 1;
    SCOPED_TRACE("build " + std::to_string(packed_counts_build()));
    for (int64_t n : {17, 515, 1100})
      for (char mode : {'T', 'd'})
        for (int threads : {1, 4}) {
          check_mendel<uint32_t>(n, 57, mode, threads);
          check_mendel<uint64_t>(n, 57, mode, threads);
        }
  }
  reset_packed_counts_state();
}

// One conflict alone in the whole row, at every marker in turn (duo and
// trio): the blocks without a conflict are skipped, and no other may be.
template <class W>
void check_lone_conflicts(int64_t n) {
  const int64_t nw = words_needed<W>(n);
  std::vector<int32_t> parents = {0, 0, 0, 0, 1, 2};  // animal 3: sire 1, dam 2
  std::vector<W> mask(static_cast<size_t>(nw), static_cast<W>(~W{0}));
  for (int64_t at = 0; at < n; ++at) {
    // Everyone is heterozygous at first, which conflicts under neither rule, so the three values
    // set below make the only conflict in the row.
    std::vector<std::vector<int8_t>> g(3, std::vector<int8_t>(static_cast<size_t>(n), 1));
    g[0][static_cast<size_t>(at)] = 2;
    g[1][static_cast<size_t>(at)] = 2;
    g[2][static_cast<size_t>(at)] = 0;
    auto P = pack_reference<W>(g, n, nw);
    for (char mode : {'d', 'T'}) {
      std::vector<int32_t> ac(6, 0), mc(static_cast<size_t>(n), 0);
      int32_t comps = 0;
      int st;
      if constexpr (sizeof(W) == 4) {
        st = CHECK_MENDEL_32(P, 'T', mode, parents, mask, ac, mc, comps, 1);
      } else {
        st = CHECK_MENDEL_64(P, 'T', mode, parents, mask, ac, mc, comps, 1);
      }
      ASSERT_EQ(st, 0);
      std::vector<int32_t> want(static_cast<size_t>(n), 0);
      // Parents 2 and 2 with progeny 0 oppose each other twice in duo mode, once per parent, but
      // make a single trio conflict. The sire and dam entries of animal 3 are 1 in both modes.
      want[static_cast<size_t>(at)] = mode == 'd' ? 2 : 1;
      ASSERT_EQ(mc, want) << "marker " << at << " mode " << mode;
      EXPECT_EQ(ac[4], 1) << at;
      EXPECT_EQ(ac[5], 1) << at;
    }
  }
}

TEST(PackedMendel, LoneConflictsFoundByEveryBuild) {
  for (int build : {0, 1, 2}) {
    reset_packed_counts_state();
    packed_counts_state().plain_only = build == 0;
    packed_counts_state().avx2_only = build == 1;
    SCOPED_TRACE("build " + std::to_string(packed_counts_build()));
    // With 600 markers the last word is partly filled for both widths: 38 words of 16 slots or 19
    // words of 32. A failed assertion leaves only the helper, so the reset at the end still runs.
    check_lone_conflicts<uint32_t>(600);
    check_lone_conflicts<uint64_t>(600);
  }
  reset_packed_counts_state();
}

TEST(PackedMendel, StatusesAndEdgeCases) {
  PackedMatrix32 P(1, 3);
  std::vector<int32_t> parents = {0, 0, 0, 0, 1, 2};
  std::vector<uint32_t> mask(1, 0xFFFFFFFFu);
  // The outputs are filled with 7 so that a refused call which wrote to them would show.
  std::vector<int32_t> ac(6, 7), mc(16, 7);
  int32_t comps = 7;
  EXPECT_EQ(CHECK_MENDEL_32(P, 'N', 'T', parents, mask, ac, mc, comps), kMendelBadLayout);
  EXPECT_EQ(CHECK_MENDEL_32(P, 'T', 'X', parents, mask, ac, mc, comps), kMendelBadMode);
  EXPECT_EQ(mc[0], 7);
  EXPECT_EQ(comps, 7);
  std::vector<int32_t> bad = {0, 0, 0, 0, 4, 1};  // parent column 4 of 3
  EXPECT_EQ(CHECK_MENDEL_32(P, 'T', 'T', bad, mask, ac, mc, comps), kMendelBadTable);
  // Two entries describe one animal, but three columns need six, so the table is refused.
  std::vector<int32_t> short_parents = {0, 0};
  EXPECT_EQ(CHECK_MENDEL_32(P, 'T', 'T', short_parents, mask, ac, mc, comps), kMendelBadTable);
  EXPECT_EQ(ac[0], 7);

  // Progeny 1 with parents 0 and 0: none in duo mode, one in trio mode;
  // calls add to the per-animal table and restart the per-marker counts.
  std::vector<int8_t> s(16, 0), d(16, 0), r(16, 0);
  r[3] = 1;
  pack_genotypes32(16, s, 1, P.col(0));
  pack_genotypes32(16, d, 1, P.col(1));
  pack_genotypes32(16, r, 1, P.col(2));
  // The sevens are cleared first, since the calls below add to this table.
  std::fill(ac.begin(), ac.end(), 0);
  ASSERT_EQ(CHECK_MENDEL_32(P, 't', 'd', parents, mask, ac, mc, comps), 0);
  // In duo mode each parent is its own comparison. Progeny 1 against a parent of 0 is allowed both
  // times, so marker 4 stays at zero.
  EXPECT_EQ(comps, 2);
  EXPECT_EQ(mc[3], 0);
  ASSERT_EQ(CHECK_MENDEL_32(P, 'T', 'T', parents, mask, ac, mc, comps), 0);
  EXPECT_EQ(comps, 1);
  EXPECT_EQ(mc[3], 1);
  EXPECT_EQ(ac[4], 1);
  EXPECT_EQ(ac[5], 1);
  ASSERT_EQ(CHECK_MENDEL_32(P, 'T', 'T', parents, mask, ac, mc, comps), 0);
  EXPECT_EQ(ac[4], 2);
  EXPECT_EQ(mc[3], 1);
  // A masked marker never conflicts.
  mask[0] = ~(3u << 6);
  // The mask just set clears bits 6 and 7, which hold slot 3, the only marker with a conflict.
  ASSERT_EQ(CHECK_MENDEL_32(P, 'T', 'T', parents, mask, ac, mc, comps), 0);
  EXPECT_EQ(mc[3], 0);

  PackedMatrix32 empty(1, 0);
  std::vector<int32_t> none;
  ASSERT_EQ(CHECK_MENDEL_32(empty, 'T', 'T', none, mask, none, mc, comps), 0);
  EXPECT_EQ(comps, 0);
  EXPECT_EQ(mc[3], 0);
}

// A conflict in slot 31, the top two bits of a 64-bit word, where a shift or flag of the wrong
// width would lose it. The dam is unknown, so even in trio mode the animal is tested as a duo: one
// comparison, and only its sire entry rises.
TEST(PackedMendel, LastSlotOf64BitWord) {
  const int64_t n = 64;
  std::vector<std::vector<int8_t>> g(2, std::vector<int8_t>(n, 1));
  g[0][31] = 2;  // sire
  g[1][31] = 0;  // progeny
  auto P = pack_reference<uint64_t>(g, n, 2);
  std::vector<int32_t> parents = {0, 0, 1, 0};
  std::vector<uint64_t> mask(2, ~uint64_t{0});
  std::vector<int32_t> ac(4, 0), mc(n, 0);
  int32_t comps = 0;
  ASSERT_EQ(CHECK_MENDEL_64(P, 'T', 'T', parents, mask, ac, mc, comps), 0);
  EXPECT_EQ(mc[31], 1);
  EXPECT_EQ(ac[2], 1);
  EXPECT_EQ(ac[3], 0);
  EXPECT_EQ(comps, 1);
}

}  // namespace
}  // namespace orvex::genotypes
