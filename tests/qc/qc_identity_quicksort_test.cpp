// The integer quicksorts against a plain recursive transcription of the
// partitioning rule, and the reproducible random marker subset against
// values worked out independently (Python) from the xorshift128 generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qc/qc_quicksort.h"

namespace orvex::qc {
namespace {

// The partitioning rule written the obvious recursive way (small inputs only).
void reference_sort(int lo, int hi, std::vector<int32_t>& key, std::vector<int32_t>& c1, std::vector<int32_t>& c2) {
  if (lo >= hi) return;
  const int32_t p = key[lo - 1];
  int i = lo + 1, j = hi;
  auto ex = [&](int a, int b) {
    std::swap(key[a - 1], key[b - 1]);
    std::swap(c1[a - 1], c1[b - 1]);
    std::swap(c2[a - 1], c2[b - 1]);
  };
  while (i <= j) {
    if (key[i - 1] <= p) {
      ++i;
    } else if (key[j - 1] >= p) {
      --j;
    } else {
      ex(i, j);
      ++i;
      --j;
    }
  }
  ex(lo, j);
  reference_sort(lo, j - 1, key, c1, c2);
  reference_sort(j + 1, hi, key, c1, c2);
}

TEST(QcQuicksort, WorkedExamples) {
  struct Case {
    std::vector<int32_t> key, comp, want_key, want_comp;
  } cases[] = {
      {{2, 1, 2}, {'a', 'b', 'c'}, {1, 2, 2}, {'b', 'c', 'a'}},
      {{7, 7, 7}, {'a', 'b', 'c'}, {7, 7, 7}, {'b', 'c', 'a'}},
      {{3, 1, 2}, {'a', 'b', 'c'}, {1, 2, 3}, {'b', 'c', 'a'}},
      {{5}, {'a'}, {5}, {'a'}},
  };
  for (auto& c : cases) {
    qsort_int_with_index(1, static_cast<int32_t>(c.key.size()), c.key, c.comp);
    EXPECT_EQ(c.key, c.want_key);
    EXPECT_EQ(c.comp, c.want_comp);
  }
}

TEST(QcQuicksort, MatchesTheRecursiveRuleOnEveryShape) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 60);
    const int shape = trial % 5;
    const int values = 1 + static_cast<int>(rng() % 6);
    std::vector<int32_t> key(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) key[static_cast<size_t>(k)] = static_cast<int32_t>(rng() % values) - 2;
    if (shape == 1) std::sort(key.begin(), key.end());
    if (shape == 2) std::sort(key.rbegin(), key.rend());
    if (shape == 3) std::fill(key.begin(), key.end(), 4);
    if (shape == 4)
      for (int k = 0; k < n; ++k) key[static_cast<size_t>(k)] = static_cast<int32_t>(rng());
    std::vector<int32_t> c1(static_cast<size_t>(n)), c2(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      c1[static_cast<size_t>(k)] = k + 1;
      c2[static_cast<size_t>(k)] = 100 * (k + 1);
    }
    // A sub-range with untouched margins.
    const int lo = 1 + static_cast<int>(rng() % 3 == 0 ? rng() % n : 0);
    const int hi = n - static_cast<int>(rng() % 3 == 0 ? rng() % (n - lo + 1) : 0);
    auto rk = key, r1 = c1, r2 = c2;
    reference_sort(lo, hi, rk, r1, r2);
    auto k1 = key, i1 = c1;
    qsort_int_with_index(lo, hi, k1, i1);
    EXPECT_EQ(k1, rk) << "trial " << trial;
    EXPECT_EQ(i1, r1) << "trial " << trial;
    auto k2 = key, j1 = c1, j2 = c2;
    qsort_int_with_two_arrays(lo, hi, k2, j1, j2);
    EXPECT_EQ(k2, rk);
    EXPECT_EQ(j1, r1);
    EXPECT_EQ(j2, r2);
  }
}

TEST(QcQuicksort, StridedArraysAndEmptyRanges) {
  // Keys in column 1 and companions in column 2 of a (3 x 2) column-major array.
  std::vector<int32_t> a{3, 1, 2, 30, 10, 20};
  qsort_int_with_index(1, 3, IntStrided(a.data(), 1), IntStrided(a.data() + 3, 1));
  EXPECT_EQ(a, (std::vector<int32_t>{1, 2, 3, 10, 20, 30}));
  // Rows of a (2 x 3) array: stride 2.
  std::vector<int32_t> b{3, 30, 1, 10, 2, 20};
  qsort_int_with_index(1, 3, IntStrided(b.data(), 2), IntStrided(b.data() + 1, 2));
  EXPECT_EQ(b, (std::vector<int32_t>{1, 10, 2, 20, 3, 30}));
  std::vector<int32_t> k{2, 1}, c{1, 2};
  qsort_int_with_index(2, 1, k, c);
  qsort_int_with_index(1, 1, k, c);
  qsort_int_with_index(1, 5, k, c);  // beyond the arrays: left alone
  EXPECT_EQ(k, (std::vector<int32_t>{2, 1}));
}

TEST(QcQuicksort, LongSortedMapKeysFinishWithoutDeepNesting) {
  // 800,000 map lines sorted by chromosome (30 runs), and the same lines with
  // distinct sorted positions: the order the rule gives, without a deep
  // nesting or quadratic time.
  const int n = 800000;
  std::vector<int32_t> chr(n), comp(n), pos(n), comp2(n), comp3(n);
  for (int k = 0; k < n; ++k) {
    chr[static_cast<size_t>(k)] = 1 + k / (n / 30 + 1);
    comp[static_cast<size_t>(k)] = k + 1;
    pos[static_cast<size_t>(k)] = k * 3;
    comp2[static_cast<size_t>(k)] = k + 1;
  }
  std::vector<int32_t> want = comp;
  // Each run of equal keys ends up rotated by one place (its first line last).
  for (int s = 0; s < n;) {
    int e = s;
    while (e + 1 < n && chr[static_cast<size_t>(e + 1)] == chr[static_cast<size_t>(s)]) ++e;
    std::rotate(want.begin() + s, want.begin() + s + 1, want.begin() + e + 1);
    s = e + 1;
  }
  qsort_int_with_index(1, n, chr, comp);
  EXPECT_EQ(comp, want);
  qsort_int_with_two_arrays(1, n, pos, comp2, comp3);
  for (int k = 0; k < n; ++k) ASSERT_EQ(pos[static_cast<size_t>(k)], 3 * k);
  // A range ordered but for its first element stays quadratic in time with
  // this pivot, but its nesting is bounded; checked against the rule.
  const int m = 20000;
  std::vector<int32_t> key(m), c(m), c2(m, 0);
  for (int k = 0; k < m; ++k) {
    key[static_cast<size_t>(k)] = k;
    c[static_cast<size_t>(k)] = k;
  }
  key[0] = m;
  auto rk = key, rc = c, rc2 = c2;
  reference_sort(1, m, rk, rc, rc2);
  qsort_int_with_index(1, m, key, c);
  EXPECT_EQ(key, rk);
  EXPECT_EQ(c, rc);
}

TEST(QcRandomSubset, GeneratorAndWorkedSubset) {
  std::vector<int32_t> keys(8);
  qc_xorshift128_keys(8, keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{-593279510, 458299110, -1794094678, -661847888, 516391518, -1917697722,
                                        -1695017917, 717229868}));
  std::vector<int32_t> mask(8, 7);
  qc_random_marker_subset(mask, 3);
  EXPECT_EQ(mask, (std::vector<int32_t>{0, 0, -1, 0, 0, -1, -1, 0}));
  // The sorted order 6, 3, 7, 4, 1, 2, 5, 8: each n adds the next position.
  const int order[] = {6, 3, 7, 4, 1, 2, 5, 8};
  for (int n = 0; n <= 8; ++n) {
    std::vector<int32_t> m(8, 9);
    qc_random_marker_subset(m, n);
    for (int k = 0; k < 8; ++k) {
      const bool chosen = std::find(order, order + n, k + 1) != order + n;
      EXPECT_EQ(m[static_cast<size_t>(k)], chosen ? -1 : 0) << "n " << n << " marker " << k + 1;
    }
  }
}

TEST(QcRandomSubset, EdgeCasesAndNesting) {
  std::vector<int32_t> none;
  qc_random_marker_subset(none, 3);
  EXPECT_TRUE(none.empty());
  std::vector<int32_t> all(5, 0);
  qc_random_marker_subset(all, 9);
  EXPECT_EQ(all, std::vector<int32_t>(5, -1));
  std::vector<int32_t> zero(5, 1);
  qc_random_marker_subset(zero, -2);
  EXPECT_EQ(zero, std::vector<int32_t>(5, 0));
  // Nested subsets, the same every call.
  const int m = 1000;
  std::vector<int32_t> prev(m, 0);
  for (int n = 1; n <= 40; ++n) {
    std::vector<int32_t> cur(m), again(m);
    qc_random_marker_subset(cur, n);
    qc_random_marker_subset(again, n);
    EXPECT_EQ(cur, again);
    EXPECT_EQ(std::count(cur.begin(), cur.end(), -1), n);
    for (int k = 0; k < m; ++k) {
      if (prev[static_cast<size_t>(k)] != 0) {
        EXPECT_EQ(cur[static_cast<size_t>(k)], -1);
      }
    }
    prev = cur;
  }
}

TEST(QcRandomSubset, GeneratorRepeatsAnOutput) {
  std::vector<int32_t> keys(66105);
  qc_xorshift128_keys(66105, keys);
  EXPECT_EQ(keys[66104], keys[47033]);
  std::vector<int32_t> mask(66105);
  qc_random_marker_subset(mask, 33000);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), -1), 33000);
}

}  // namespace
}  // namespace orvex::qc
