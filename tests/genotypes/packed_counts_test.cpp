// Per-marker and per-animal counts, keep masks and weighted call sums on packed
// genotypes against plain loops over the genotypes, for 32- and 64-bit words
// and one or four threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "genotypes/bitwise_markers_core.h"
#include "packed_reference.h"

namespace orvex::genotypes {
namespace {

using testref::is_missing;
using testref::pack_reference;
using testref::random_genotypes;
using testref::words_needed;

// Expected counts with one entry per marker: animals called, the sum of their genotypes 0, 1 and
// 2, and the number of heterozygotes.
struct Counts {
  std::vector<int32_t> called, allele, het;
};

// Counts with plain loops. A null selection means that everything is taken. The vectors have m
// entries, which may be fewer or more than the n markers held; entries from n on stay zero.
Counts reference_counts(const std::vector<std::vector<int8_t>>& g, int64_t n, int64_t m,
                        const std::vector<uint8_t>* msel, const std::vector<uint8_t>* asel) {
  Counts c;
  c.called.assign(static_cast<size_t>(m), 0);
  c.allele.assign(static_cast<size_t>(m), 0);
  c.het.assign(static_cast<size_t>(m), 0);
  for (size_t j = 0; j < g.size(); ++j) {
    if (asel != nullptr && !(*asel)[j]) continue;
    for (int64_t i = 0; i < n && i < m; ++i) {
      if (msel != nullptr && !(*msel)[static_cast<size_t>(i)]) continue;
      const int v = g[j][static_cast<size_t>(i)];
      // Missing genotypes must leave before the sum, because their stored values, such as 5, would
      // otherwise be added as alleles.
      if (is_missing(v)) continue;
      ++c.called[static_cast<size_t>(i)];
      c.allele[static_cast<size_t>(i)] += v;
      c.het[static_cast<size_t>(i)] += v == 1;
    }
  }
  return c;
}

// Picks the function for the word size at compile time, so that one test body serves both widths.
// W is named at each call, as it would not be deduced through a conversion from a matrix to a
// view.
template <class W>
int allele_counts(PackedView<const W> P, char layout, std::span<int32_t> c, std::span<int32_t> a, int t) {
  if constexpr (sizeof(W) == 4) return ALLELE_COUNTS_32(P, layout, c, a, t);
  else return ALLELE_COUNTS_64(P, layout, c, a, t);
}
template <class W>
int allele_counts2(PackedView<const W> P, char layout, FlagsRef ms, FlagsRef as, std::span<int32_t> c,
                   std::span<int32_t> a, int t) {
  if constexpr (sizeof(W) == 4) return ALLELE_COUNTS2_32(P, layout, ms, as, c, a, t);
  else return ALLELE_COUNTS2_64(P, layout, ms, as, c, a, t);
}
template <class W>
int het_counts(PackedView<const W> P, char layout, std::span<int32_t> h, int t) {
  if constexpr (sizeof(W) == 4) return HETEROZYGOSITY_COUNTS_32(P, layout, h, t);
  else return HETEROZYGOSITY_COUNTS_64(P, layout, h, t);
}

// Sizes reach the last partial word, several tiles of chunks, more than one
// batch of 255 animals, and both ways the threads divide the work.
template <class W>
void check_counts(int64_t n, int64_t na, int threads) {
  // The seed depends on the sizes and not on the word type, so the 32- and 64-bit runs of one size
  // see the same genotypes.
  auto g = random_genotypes(n, na, 0.2, static_cast<uint32_t>(n * 31 + na));
  const int64_t nw = words_needed<W>(n);
  auto P = pack_reference<W>(g, n, nw);
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<uint8_t> msel(static_cast<size_t>(n)), asel(static_cast<size_t>(na));
  // About one marker in five and one animal in three are left out of the selected counts further
  // down.
  for (auto& v : msel) v = rng() % 5 != 0;
  for (auto& v : asel) v = rng() % 3 != 0;
  testref::ScopedThreads team(threads);
  const auto ref = reference_counts(g, n, n, nullptr, nullptr);
  // All outputs start at -1, a value no count can take, so an entry that is never written fails
  // the comparison.
  std::vector<int32_t> called(static_cast<size_t>(n), -1), allele(static_cast<size_t>(n), -1),
      het(static_cast<size_t>(n), -1);
  ASSERT_EQ(allele_counts<W>(P, 'T', called, allele, threads), 0);
  EXPECT_EQ(called, ref.called) << "n=" << n << " na=" << na << " threads=" << threads;
  EXPECT_EQ(allele, ref.allele);
  ASSERT_EQ(het_counts<W>(P, 't', het, threads), 0);
  EXPECT_EQ(het, ref.het);
  if constexpr (sizeof(W) == 4) {
    // The vectors already hold the right answers from the calls above. Without this refill, a
    // combined function that wrote nothing would pass.
    std::fill(called.begin(), called.end(), -1);
    std::fill(allele.begin(), allele.end(), -1);
    std::fill(het.begin(), het.end(), -1);
    ASSERT_EQ(allele_and_het_counts32(P, 'T', called, allele, het, threads), 0);
    EXPECT_EQ(called, ref.called);
    EXPECT_EQ(allele, ref.allele);
    EXPECT_EQ(het, ref.het);
  }

  const auto ref2 = reference_counts(g, n, n, &msel, &asel);
  // The outputs still hold the counts over everything, so a deselected marker must be set back to
  // zero and not merely skipped.
  ASSERT_EQ(allele_counts2<W>(P, 'T', msel, asel, called, allele, threads), 0);
  EXPECT_EQ(called, ref2.called);
  EXPECT_EQ(allele, ref2.allele);

  // The column kernels add column after column.
  std::vector<int32_t> kc(static_cast<size_t>(n), 0), ka(static_cast<size_t>(n), 0), kh(static_cast<size_t>(n), 0);
  for (int64_t j = 0; j < na; ++j) {
    if constexpr (sizeof(W) == 4) {
      // Each call handles a single animal and adds to the totals, which is why these vectors start
      // at 0 and not at -1. After the last column they must equal the counts over the whole
      // matrix.
      ASSERT_EQ(allele_counts_kernel32(P.col(j), 'T', kc, ka), 0);
      ASSERT_EQ(heterozygosity_counts_kernel32(P.col(j), 'T', kh), 0);
    } else {
      ASSERT_EQ(allele_counts_kernel64(P.col(j), 'T', kc, ka), 0);
      ASSERT_EQ(heterozygosity_counts_kernel64(P.col(j), 'T', kh), 0);
    }
  }
  EXPECT_EQ(kc, ref.called);
  EXPECT_EQ(ka, ref.allele);
  EXPECT_EQ(kh, ref.het);

  // The counts across the other direction: one entry per animal, the number of markers at which it
  // is called.
  std::vector<int32_t> per(static_cast<size_t>(na), -1), want(static_cast<size_t>(na), 0);
  for (int64_t j = 0; j < na; ++j)
    for (int64_t i = 0; i < n; ++i)
      want[static_cast<size_t>(j)] += !is_missing(g[static_cast<size_t>(j)][static_cast<size_t>(i)]);
  if constexpr (sizeof(W) == 4) {
    ASSERT_EQ(count_called_per_row32(P, 'T', per, threads), 0);
  } else {
    ASSERT_EQ(count_called_per_row64(P, 'T', per, threads), 0);
  }
  EXPECT_EQ(per, want);
}

TEST(PackedCounts, AgainstPlainLoop) {
  struct Size {
    int64_t n, na;
  } sizes[] = {{1, 3}, {15, 7}, {16, 300}, {17, 300}, {33, 20}, {95, 600}, {2049, 40}, {4100, 9}, {20001, 5}};
  // The sizes mix wide and tall matrices. With 95 markers the sixth 32-bit word has 15 of its 16
  // slots in use, and 600 animals make two batches of 255 and one of 90.
  for (const auto& s : sizes)
    for (int threads : {1, 4}) {
      check_counts<uint32_t>(s.n, s.na, threads);
      check_counts<uint64_t>(s.n, s.na, threads);
    }
}

// Every build of the per-marker counts (AVX-512, AVX2, plain) against the
// same plain loops; a broken lane or tile copy in one build fails here.
TEST(PackedCounts, EveryBuildAgainstPlainLoop) {
  // The last size adds many animals on few markers: 4200 animals are 16 full batches of 255 and
  // one of 120, while 70 markers need only five 32-bit words.
  struct Size {
    int64_t n, na;
  } sizes[] = {{17, 300}, {95, 600}, {2049, 40}, {4100, 9}, {20001, 5}, {70, 4200}};
  for (int build : {0, 1, 2}) {
    // The flags are shared state read by the counting functions, so each round starts from a reset
    // and sets both of them anew. The reset after the loop keeps the last choice from reaching
    // other tests.
    reset_packed_counts_state();
    packed_counts_state().plain_only = build == 0;
    packed_counts_state().avx2_only = build == 1;
    for (const auto& s : sizes)
      for (int threads : {1, 4}) {
        SCOPED_TRACE("build " + std::to_string(packed_counts_build()));
        check_counts<uint32_t>(s.n, s.na, threads);
        check_counts<uint64_t>(s.n, s.na, threads);
      }
  }
  reset_packed_counts_state();
}

// Marker counts other than the matrix's: the last word is counted only up to
// m, and entries beyond the matrix's slots receive nothing.
TEST(PackedCounts, MarkerCountShorterOrLongerThanMatrix) {
  const int64_t n = 32;
  // The missing rate is 0, so each of the 32 markers is called in all ten animals and a slot
  // counted in error shows at once.
  auto g = random_genotypes(n, 10, 0.0, 3);
  auto P = pack_reference<uint32_t>(g, n, 2);
  // The output length sets the number of markers counted. With 16 the second word is left out,
  // with 27 only 11 of its slots count, and with 40 the last eight entries must come back as zero.
  for (int64_t m : {16, 27, 40}) {
    const auto ref = reference_counts(g, n, m, nullptr, nullptr);
    std::vector<int32_t> called(static_cast<size_t>(m), -1), allele(static_cast<size_t>(m), -1),
        het(static_cast<size_t>(m), -1);
    ASSERT_EQ(ALLELE_COUNTS_32(P, 'T', called, allele), 0);
    EXPECT_EQ(called, ref.called) << m;
    EXPECT_EQ(allele, ref.allele) << m;
    ASSERT_EQ(HETEROZYGOSITY_COUNTS_32(P, 'T', het, 4), 0);
    EXPECT_EQ(het, ref.het) << m;
  }
}

TEST(PackedCounts, LayoutLetters) {
  PackedMatrix32 P(2, 3);
  std::vector<int32_t> c(20, 9), a(20, 9);
  struct Case {
    char letter;
    // Expected status of each letter; upper and lower case count as the same layout.
    int status;
  } cases[] = {{'T', 0}, {'t', 0}, {'N', kCountsLayoutN}, {'n', kCountsLayoutN}, {'X', kCountsBadLetter}};
  for (const auto& k : cases)
    for (int threads : {1, 4}) {
      testref::ScopedThreads team(threads);
      EXPECT_EQ(ALLELE_COUNTS_32(P, k.letter, c, a, threads), k.status);
      // The output is expected to be zero whichever status comes back, so a caller never finds old
      // values in it.
      EXPECT_EQ(c[0], 0);
      EXPECT_EQ(HETEROZYGOSITY_COUNTS_64(PackedMatrix64(1, 2), k.letter, c, threads), k.status);
      std::vector<uint8_t> ms(20, 1), as(3, 1);
      EXPECT_EQ(ALLELE_COUNTS2_32(P, k.letter, ms, as, c, a, threads), k.status);
      std::vector<uint8_t> nobody(3, 0);
      // With no animal selected the result is 0 for each letter in the list, even X: the layout is
      // not judged when there is nothing to count.
      EXPECT_EQ(ALLELE_COUNTS2_32(P, k.letter, ms, nobody, c, a, threads), 0);
      std::vector<int32_t> per(3);
      EXPECT_EQ(count_called_per_row32(P, k.letter, per), k.status);
    }
  PackedMatrix32 empty(2, 0);
  // A matrix without columns also accepts any letter in the marker counts. The count per row,
  // tested next, still refuses N on the same empty matrix, so the two families differ here.
  EXPECT_EQ(ALLELE_COUNTS_32(empty, 'X', c, a), 0);
  std::vector<int32_t> none;
  EXPECT_EQ(count_called_per_row32(empty, 'N', none), kCountsLayoutN);
  // Two entries cannot hold the counts of three columns.
  std::vector<int32_t> small(2);
  EXPECT_EQ(count_called_per_row32(P, 'T', small), kCountsTooShort);
}

TEST(PackedCounts, CalledPerRowTwentyMarkersThreeMissing) {
  // The values 5, 3 and 4 stand at the first marker, inside the first word and at the last marker.
  // All three are read as missing, which leaves 20 - 3 = 17 calls.
  std::vector<int8_t> g(20, 1);
  g[0] = 5;
  g[7] = 3;
  g[19] = 4;
  PackedMatrix32 P(2, 1);
  pack_genotypes32(20, g, 2, P.col(0));
  std::vector<int32_t> c(1);
  ASSERT_EQ(count_called_per_row32(P, 'T', c), 0);
  EXPECT_EQ(c[0], 17);
}

// In this mask function a set flag means that the marker is dropped, the opposite of pack_mask32,
// where a set flag keeps it. Mixing up the two would invert the selection.
TEST(PackedMask, DropMarker17Of20) {
  std::vector<bool> drop(20, false);
  drop[16] = true;
  // The mask starts with arbitrary bits to show that it is written in full and not merged with
  // what was there.
  std::vector<uint32_t> mask(2, 0xABCDu);
  ASSERT_EQ(make_packed_mask32(20, drop, 2, mask), 0);
  EXPECT_EQ(mask[0], 0xFFFFFFFFu);
  // Marker 17 is slot 0 of the second word. Markers 17 to 20 would fill its low eight bits as
  // 0xFF; clearing the slot of marker 17 leaves 0xFC, and the twelve slots after marker 20 stay 0.
  EXPECT_EQ(mask[1], 0xFCu);
  auto g = random_genotypes(20, 4, 0.1, 9);
  auto P = pack_reference<uint32_t>(g, 20, 2);
  auto once = P;
  ASSERT_EQ(apply_packed_mask32(once, 'T', mask), 0);
  // Applying the mask a second time must change nothing, since a cleared slot stays cleared.
  auto twice = once;
  ASSERT_EQ(apply_packed_mask32(twice, 't', mask), 0);
  EXPECT_EQ(once.words, twice.words);
  for (int64_t j = 0; j < 4; ++j)
    for (int64_t i = 0; i < 20; ++i) {
      // Dropped and missing markers both read back as 5, whichever missing value the genotype had
      // before packing. Positions are counted from 1 in this getter, hence i + 1.
      const int want = i == 16 ? 5
                               : (is_missing(g[static_cast<size_t>(j)][static_cast<size_t>(i)])
                                      ? 5
                                      : g[static_cast<size_t>(j)][static_cast<size_t>(i)]);
      EXPECT_EQ(get_genotype32(once.col(j), i + 1), want);
    }
  auto untouched = P;
  // Refused calls must leave the matrix as it was. The short mask below holds zeros, so applying
  // even one word of it would show.
  EXPECT_EQ(apply_packed_mask32(untouched, 'N', mask), -1);
  EXPECT_EQ(apply_packed_mask32(untouched, 'x', mask), -1);
  EXPECT_EQ(untouched.words, P.words);
  std::vector<uint32_t> short_mask(1, 0);
  EXPECT_EQ(apply_packed_mask32(untouched, 'T', short_mask), -1);
  EXPECT_EQ(untouched.words, P.words);
  // Three flags cannot describe twenty markers.
  std::vector<bool> few(3, false);
  EXPECT_EQ(make_packed_mask32(20, few, 2, mask), -1);
}

// The mask applied on several threads, and with leading and trailing words
// that keep every slot, gives the one-thread columns.
TEST(PackedMask, ThreadsAndKeptWordsGiveTheSameColumns) {
  const int64_t n = 200, na = 37, nw = words_needed<uint32_t>(n);
  auto g = random_genotypes(n, na, 0.1, 17);
  // The cases drop nothing, the first marker, one in the middle and the last. Marker index 40 lies
  // in word 2, slot 8, so the words on both sides of it keep every slot, while 199 falls into the
  // half-filled last word.
  for (int drop_at : {-1, 0, 40, 199}) {
    std::vector<bool> drop(static_cast<size_t>(n), false);
    if (drop_at >= 0) drop[static_cast<size_t>(drop_at)] = true;
    std::vector<uint32_t> mask(static_cast<size_t>(nw), 0);
    ASSERT_EQ(make_packed_mask32(n, drop, nw, mask), 0);
    auto want = pack_reference<uint32_t>(g, n, nw);
    // The expected columns come from a plain AND of each word with the mask.
    for (int64_t j = 0; j < na; ++j)
      for (int64_t i = 0; i < nw; ++i) want(i, j) &= mask[static_cast<size_t>(i)];
    // The called slots of every third marker (and the dropped one) not counted.
    std::vector<uint8_t> kept(static_cast<size_t>(n));
    std::vector<int32_t> want_called(static_cast<size_t>(na), 0);
    // These flags affect the counting only. A marker left out here, such as index 1, is not
    // counted but must keep its genotypes in the columns.
    for (int64_t i = 0; i < n; ++i) kept[static_cast<size_t>(i)] = i % 3 != 1;
    for (int64_t j = 0; j < na; ++j)
      for (int64_t i = 0; i < n; ++i)
        want_called[static_cast<size_t>(j)] += kept[static_cast<size_t>(i)] && i != drop_at &&
                                               !is_missing(g[static_cast<size_t>(j)][static_cast<size_t>(i)]);
    std::vector<uint32_t> keep(static_cast<size_t>(nw), 0);
    ASSERT_EQ(pack_mask32(n, kept, nw, keep), 0);
    for (int threads : {1, 3, 8}) {
      auto got = pack_reference<uint32_t>(g, n, nw);
      ASSERT_EQ(apply_packed_mask32(got, 'T', mask, threads), 0);
      EXPECT_EQ(got.words, want.words) << drop_at << " " << threads;
      // A fresh copy is packed for each call because the mask is applied in place. The combined
      // function must give the same columns as the mask alone, along with the counts.
      auto fused = pack_reference<uint32_t>(g, n, nw);
      std::vector<int32_t> called(static_cast<size_t>(na), -1);
      ASSERT_EQ(apply_packed_mask_and_count32(fused, 'T', mask, keep, called, threads), 0);
      EXPECT_EQ(fused.words, want.words) << drop_at << " " << threads;
      EXPECT_EQ(called, want_called) << drop_at << " " << threads;
    }
  }

  auto untouched = pack_reference<uint32_t>(g, n, nw);
  // One keep word and one count too few, to reach the two length checks separately.
  std::vector<uint32_t> full(static_cast<size_t>(nw), ~0u), short_keep(static_cast<size_t>(nw - 1), ~0u);
  std::vector<int32_t> counts(static_cast<size_t>(na)), few(static_cast<size_t>(na - 1));
  EXPECT_EQ(apply_packed_mask_and_count32(untouched, 'N', full, full, counts), -1);
  EXPECT_EQ(apply_packed_mask_and_count32(untouched, 'T', full, short_keep, counts), -1);
  EXPECT_EQ(apply_packed_mask_and_count32(untouched, 'T', full, full, few), kCountsTooShort);

  std::vector<uint64_t> m64(1);
  // The flags are zeros and mean that nothing is dropped, so all 32 slots of the one word are
  // kept.
  std::vector<uint8_t> keep_all(40, 0);
  ASSERT_EQ(make_packed_mask64(40, keep_all, 1, m64), 0);  // markers past the word have no slot
  EXPECT_EQ(m64[0], ~uint64_t{0});
}

TEST(PackedWeights, SumsAgainstPlainLoop) {
  const int64_t n = 37;
  auto g = random_genotypes(n, 5, 0.3, 21);
  std::vector<double> w(static_cast<size_t>(n));
  // The weights differ from marker to marker, so a weight taken from a neighbouring slot changes
  // the sum.
  for (int64_t i = 0; i < n; ++i) w[static_cast<size_t>(i)] = 0.5 + 0.01 * static_cast<double>(i);
  auto P32 = pack_reference<uint32_t>(g, n, 3);
  auto P64 = pack_reference<uint64_t>(g, n, 2);
  std::vector<double> s32(5), s64(5);
  ASSERT_EQ(sum_weights_called_per_row32(P32, 'T', w, s32), 0);
  ASSERT_EQ(sum_weights_called_per_row64(P64, 'T', w, s64), 0);
  for (int64_t j = 0; j < 5; ++j) {
    double want = 0.0;
    for (int64_t i = 0; i < n; ++i)
      want +=
          w[static_cast<size_t>(i)] * (is_missing(g[static_cast<size_t>(j)][static_cast<size_t>(i)]) ? 0.0 : 1.0);
    // The sums are compared for exact equality, not closeness. That holds only if the functions
    // add in marker order, as the loop above does, because the order of floating-point additions
    // changes the rounding.
    EXPECT_EQ(s32[static_cast<size_t>(j)], want);
    EXPECT_EQ(s64[static_cast<size_t>(j)], want);
    double t = -1;
    ASSERT_EQ(sum_weights_called32(P32.col(j), 'T', w, t), 0);
    EXPECT_EQ(t, want);
  }
  // nm = 16(nw-1): the last word is left out; a NaN weight at a missing marker
  // still makes the sum NaN.
  std::vector<double> w16(w.begin(), w.begin() + 32);
  ASSERT_EQ(sum_weights_called_per_row32(P32, 'T', w16, s32), 0);
  // With unit weights, skipping the missing marker would give 19. The sum is instead formed with
  // weight times 0 for a missing call, and 0 times NaN is NaN.
  std::vector<int8_t> miss(20, 1);
  miss[2] = 5;
  std::vector<uint32_t> row(2);
  pack_genotypes32(20, miss, 2, row);
  std::vector<double> wn(20, 1.0);
  wn[2] = std::numeric_limits<double>::quiet_NaN();
  double t = 0;
  ASSERT_EQ(sum_weights_called32(row, 'T', wn, t), 0);
  EXPECT_TRUE(std::isnan(t));
  EXPECT_EQ(sum_weights_called32(row, 'N', wn, t), kCountsLayoutN);
  // Sums are set to zero even when the letter is refused, so the fives must be gone.
  std::vector<double> sums(2, 5.0);
  EXPECT_EQ(sum_weights_called_per_row32(P32, 'n', w, sums), kCountsLayoutN);
  EXPECT_EQ(sums[0], 0.0);
}

TEST(PackedWeights, EightColumnsAtOnceGiveTheOneRowBits) {
  // 43 columns: five groups of eight side by side and three alone; weights
  // with fractions that make the order of the additions show, a NaN at a
  // marker some animals miss, and weights past the words of the matrix.
  const int64_t n = 70;
  auto g = random_genotypes(n, 43, 0.2, 5);
  std::vector<double> w(static_cast<size_t>(n));
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Large values with tiny fractions round differently when added in another order, so regrouped
  // additions would show in the last bits.
  for (auto& x : w) x = u(rng) * 1e3 + u(rng) * 1e-9;
  auto P32 = pack_reference<uint32_t>(g, n, words_needed<uint32_t>(n));
  auto P64 = pack_reference<uint64_t>(g, n, words_needed<uint64_t>(n));
  std::vector<double> w_nan = w;
  w_nan[17] = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> w_past = w;
  // For 70 markers there are five 32-bit words with 80 slots, so the vector gets 85 weights: ten
  // fall on empty slots and five lie past the last word. The three 64-bit words have 96 slots, so
  // there all the extra weights meet empty slots.
  w_past.resize(static_cast<size_t>(16 * P32.nwords + 5), 0.25);
  for (const auto* weights : {&w, &w_nan, &w_past}) {
    std::vector<double> want(43);
    // The one-row function gives the expected values, so this test ties the grouped columns to it;
    // the plain-loop tests check the values themselves.
    for (int64_t j = 0; j < 43; ++j) ASSERT_EQ(sum_weights_called32(P32.col(j), 'T', *weights, want[j]), 0);
    for (int build = 0; build < 3; ++build) {
      packed_counts_state().plain_only = build == 0;
      packed_counts_state().avx2_only = build == 1;
      for (const int team : {1, 3}) {
        std::vector<double> s32(43, -1.0), s64(43, -1.0);
        ASSERT_EQ(sum_weights_called_per_row32(P32, 'T', *weights, s32, team), 0);
        ASSERT_EQ(sum_weights_called_per_row64(P64, 'T', *weights, s64, team), 0);
        for (int64_t j = 0; j < 43; ++j) {
          const double x = want[static_cast<size_t>(j)];
          // NaN compares unequal to itself, so it needs its own test in place of the equality
          // check.
          if (std::isnan(x)) {
            EXPECT_TRUE(std::isnan(s32[static_cast<size_t>(j)])) << j;
            EXPECT_TRUE(std::isnan(s64[static_cast<size_t>(j)])) << j;
          } else {
            EXPECT_EQ(s32[static_cast<size_t>(j)], x) << build << " " << team << " " << j;
            EXPECT_EQ(s64[static_cast<size_t>(j)], x) << build << " " << team << " " << j;
          }
        }
      }
    }
    reset_packed_counts_state();
  }
}

// Values below the floor are raised to it before the inverse square root, which keeps 0 from
// giving infinity. 4.0 lies above it and gives 1 / 2.
TEST(PackedWeights, InvSqrtFloor) {
  std::vector<double> v = {0.0, 4.0, 1e-7};
  inv_sqrt_floor(v);
  // The default floor is the single-precision 1e-5 widened to double. The double 1e-5 would give
  // about 316.227766, which is 4e-6 lower and outside the tolerance of 1e-6 used below.
  const double floor = std::sqrt(1.0 / static_cast<double>(1e-5f));
  EXPECT_EQ(v[0], floor);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], floor);
  EXPECT_NEAR(v[0], 316.22777001, 1e-6);
  std::vector<double> u = {0.0, 4.0};
  // With a floor of 1.0 the zero becomes 1 and gives 1, while 4.0 is untouched.
  inv_sqrt_floor(u, 1.0);
  EXPECT_EQ(u[0], 1.0);
  EXPECT_EQ(u[1], 0.5);
}

TEST(PackedWeights, CallsAndSumsInOnePassAgainstPlainLoops) {
  // Column counts that fill groups of 32 and of 8 and leave single columns;
  // marker counts within one word, across words and far past the prefetch
  // distance; weights whose fractions make the order of the additions show,
  // one that is not a number, and weights past the words of the matrix.
  struct Size {
    // 33 columns are one group of 32 and one single; 43 are 32 + 8 + 3; 75 are two groups of 32,
    // one of 8 and three singles. Three columns alone fill no group.
    int64_t n, na;
  } sizes[] = {{1, 3}, {17, 33}, {70, 43}, {2049, 75}};
  for (const auto& sz : sizes) {
    auto g = random_genotypes(sz.n, sz.na, 0.2, 31 + static_cast<int>(sz.n));
    std::vector<double> w(static_cast<size_t>(sz.n));
    std::mt19937 rng(static_cast<unsigned>(sz.na));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (auto& x : w) x = u(rng) * 1e3 + u(rng) * 1e-9;
    auto P32 = pack_reference<uint32_t>(g, sz.n, words_needed<uint32_t>(sz.n));
    auto P64 = pack_reference<uint64_t>(g, sz.n, words_needed<uint64_t>(sz.n));
    std::vector<double> w_nan = w;
    // The middle marker gets the NaN; with a single marker that is index 0, so the only weight is
    // NaN.
    w_nan[static_cast<size_t>(sz.n / 2)] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> w_past = w;
    w_past.resize(static_cast<size_t>(16 * P32.nwords + 5), 0.25);
    std::vector<int32_t> want_called(static_cast<size_t>(sz.na), 0);
    for (int64_t j = 0; j < sz.na; ++j)
      for (int64_t i = 0; i < sz.n; ++i)
        want_called[static_cast<size_t>(j)] += !is_missing(g[static_cast<size_t>(j)][static_cast<size_t>(i)]);
    for (const auto* weights : {&w, &w_nan, &w_past}) {
      std::vector<double> want(static_cast<size_t>(sz.na), 0.0);
      for (int64_t j = 0; j < sz.na; ++j)
        for (size_t i = 0; i < weights->size(); ++i) {
          // Weights past the last marker are multiplied by 0 as if the marker were missing. The
          // test on i comes first because g has no entry there.
          const bool called = static_cast<int64_t>(i) < sz.n && !is_missing(g[static_cast<size_t>(j)][i]);
          want[static_cast<size_t>(j)] += (*weights)[i] * (called ? 1.0 : 0.0);
        }
      for (int build = 0; build < 3; ++build) {
        packed_counts_state().plain_only = build == 0;
        packed_counts_state().avx2_only = build == 1;
        for (const int team : {1, 3}) {
          std::vector<double> s32(static_cast<size_t>(sz.na), -1.0), s64(s32), s_only(s32);
          std::vector<int32_t> c32(static_cast<size_t>(sz.na), -1), c64(c32);
          ASSERT_EQ(count_called_and_weights_per_row32(P32, 'T', *weights, c32, s32, team), 0);
          ASSERT_EQ(count_called_and_weights_per_row64(P64, 'T', *weights, c64, s64, team), 0);
          // The function that only sums runs on the same input, so its result is checked beside
          // the combined one for each build and team.
          ASSERT_EQ(sum_weights_called_per_row32(P32, 'T', *weights, s_only, team), 0);
          EXPECT_EQ(c32, want_called) << sz.n << " " << build << " " << team;
          EXPECT_EQ(c64, want_called) << sz.n << " " << build << " " << team;
          for (int64_t j = 0; j < sz.na; ++j) {
            const double x = want[static_cast<size_t>(j)];
            for (const double got :
                 {s32[static_cast<size_t>(j)], s64[static_cast<size_t>(j)], s_only[static_cast<size_t>(j)]}) {
              if (std::isnan(x)) EXPECT_TRUE(std::isnan(got)) << sz.n << " " << j;
              else EXPECT_EQ(got, x) << sz.n << " " << build << " " << team << " " << j;
            }
          }
        }
      }
      reset_packed_counts_state();
    }
  }

  // Statuses: the letter, and counts or sums shorter than the columns.
  auto g = random_genotypes(20, 9, 0.2, 3);
  auto P32 = pack_reference<uint32_t>(g, 20, 2);
  std::vector<double> w(20, 1.0), sums(9, 5.0), few_sums(8, 5.0);
  std::vector<int32_t> counts(9, -1), few(8, -1);
  EXPECT_EQ(count_called_and_weights_per_row32(P32, 'n', w, counts, sums), kCountsLayoutN);
  EXPECT_EQ(count_called_and_weights_per_row32(P32, 'x', w, counts, sums), kCountsBadLetter);
  EXPECT_EQ(count_called_and_weights_per_row32(P32, 'T', w, few, sums), kCountsTooShort);
  EXPECT_EQ(count_called_and_weights_per_row32(P32, 'T', w, counts, few_sums), kCountsTooShort);
  // None of the four refused calls may touch the counts, yet the sums are expected to be cleared
  // to zero. A caller can therefore not rely on old sums after an error.
  EXPECT_EQ(counts, std::vector<int32_t>(9, -1));
  EXPECT_EQ(few, std::vector<int32_t>(8, -1));
  EXPECT_EQ(sums, std::vector<double>(9, 0.0));
}

// 2p(1-p) of the counted allele's frequency, with a small share of the call
// count so that no two markers weigh alike.
double two_pq_weight(int32_t called, int32_t allele) {
  // A marker with no calls gets frequency 0, which avoids a division by zero and makes its weight
  // 0. For 4 calls and an allele sum of 2, f is 0.25 and the weight 0.375 + 0.0000004.
  const double f = called >= 1 ? 0.5 * allele / called : 0.0;
  return 2.0 * f * (1.0 - f) + 1e-7 * called;
}

TEST(PackedWeights, WeightSumsOfTheFirstColumnsInMarkerOrderOnEveryBuildAndTeam) {
  // Markers within a word, past 512 and ending inside a word; sums for every
  // column or the first few (a view of those columns); teams that give some
  // threads no columns. Slots after the last marker and a spare word hold
  // stray bits, which count nowhere.
  struct Size {
    // nsum is the number of leading columns that are summed, while the counts and weights come
    // from all na animals. In the case of 1100 markers, 257 of 300 columns are summed.
    int64_t n, na, nsum;
  } sizes[] = {{1, 3, 3},      {17, 33, 30}, {513, 70, 70},   {1100, 300, 257},
               {2049, 75, 64}, {512, 40, 1}, {40, 4200, 4200}};
  for (const auto& sz : sizes) {
    auto g = random_genotypes(sz.n, sz.na, 0.1, 17 + static_cast<int>(sz.n));
    const int64_t need = words_needed<uint32_t>(sz.n);
    // One word more than needed is packed per column, to be filled with stray bits below.
    auto P = pack_reference<uint32_t>(g, sz.n, need + 1);
    // Covers the slots after the last marker in its word: for 17 markers one slot is in use, so
    // the shift is 2 and gives 0xFFFFFFFC. A full last word needs the separate case, since a shift
    // of 0 would give all ones and overwrite real genotypes.
    const uint32_t stray = sz.n % 16 == 0 ? 0u : ~0u << (2 * (sz.n % 16));
    for (int64_t j = 0; j < sz.na; ++j) {
      // The OR leaves the real slots alone because the stray mask is zero there. Multiplying by
      // the column number gives each column its own pattern.
      P(need - 1, j) |= stray & (0x9E3779B9u * static_cast<uint32_t>(j + 1));
      P(need, j) = 0xC3A5C3A5u ^ static_cast<uint32_t>(j);
    }
    // Plain loops: counts, weights, then each column's sum in marker order.
    const Counts want = reference_counts(g, sz.n, sz.n, nullptr, nullptr);
    std::vector<double> want_w(static_cast<size_t>(sz.n)), want_sums(static_cast<size_t>(sz.nsum), 0.0);
    for (int64_t i = 0; i < sz.n; ++i)
      want_w[static_cast<size_t>(i)] =
          two_pq_weight(want.called[static_cast<size_t>(i)], want.allele[static_cast<size_t>(i)]);
    for (int64_t j = 0; j < sz.nsum; ++j)
      for (int64_t i = 0; i < sz.n; ++i)
        if (!is_missing(g[static_cast<size_t>(j)][static_cast<size_t>(i)]))
          want_sums[static_cast<size_t>(j)] += want_w[static_cast<size_t>(i)];
    // The view covers the first nsum columns of the same storage, without a copy. The last
    // argument keeps the step from column to column at the full column length, spare word
    // included.
    const PackedView<const uint32_t> first(P.words.data(), P.nwords, sz.nsum, P.nwords);
    for (int build = 0; build < 3; ++build) {
      packed_counts_state().plain_only = build == 0;
      packed_counts_state().avx2_only = build == 1;
      // With eight threads and one or three columns, some threads have nothing to do and must not
      // disturb the sums.
      for (const int team : {1, 3, 8}) {
        std::vector<double> sums(static_cast<size_t>(sz.nsum), -1.0), both(sums);
        std::vector<int32_t> calls(static_cast<size_t>(sz.nsum), -1);
        // The number of weights is the only thing here that tells where the markers end. The view
        // itself includes the stray slots and the spare word.
        ASSERT_EQ(sum_weights_called_per_row32(first, 'T', want_w, sums, team), 0);
        EXPECT_EQ(sums, want_sums) << sz.n << " " << build << " " << team;
        ASSERT_EQ(count_called_and_weights_per_row32(first, 'T', want_w, calls, both, team), 0);
        EXPECT_EQ(both, want_sums) << sz.n << " " << build << " " << team;
      }
    }
    reset_packed_counts_state();
  }
}

}  // namespace
}  // namespace orvex::genotypes
