// Key, range and row sorts against std::sort on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "sparse/storage_conversions.h"
#include "sparse/storage_sorts.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::SparseTest;

// Keys ascending, and every (key, companion) pair one of the input's pairs:
// with companion = input position, that means key == input[companion].
template <class K, class C>
void expect_sorted_pairs(const std::vector<K>& in, const std::vector<K>& key, const std::vector<C>& comp,
                         int32_t n) {
  // Counts how often a companion value has been used. Together with n equal to the input size, no
  // repeats means the companions form a permutation of the positions.
  std::vector<int> seen(in.size(), 0);
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) {
      ASSERT_LE(key[static_cast<size_t>(i - 1)], key[static_cast<size_t>(i)]);
    }
    const auto pos = static_cast<size_t>(comp[static_cast<size_t>(i)]);
    // Stops before in[pos] and seen[pos] are read out of bounds. A negative companion becomes a
    // huge size_t and is caught here too.
    ASSERT_LT(pos, in.size());
    EXPECT_EQ(key[static_cast<size_t>(i)], in[pos]);
    EXPECT_EQ(seen[pos]++, 0);
  }
}

// Sorts the same keys three ways: 4-byte keys with 4-byte companions, 8-byte keys with double
// companions, and 4-byte keys with double companions. The first two are checked against the input,
// the third against the first.
TEST_F(SparseTest, KeySortsTable) {
  std::mt19937_64 rng(5);
  struct Case {
    int32_t n;
    int range;  // keys drawn from 0..range
    int kind;   // 0 random, 1 sorted, 2 reversed, 3 all equal
  };
  // The sizes cover the empty and one-element input, 21 elements, which ShortRangesAreStable
  // relies on as insertion-sorted, and 22 as the next length. Small ranges force many equal keys.
  const Case cases[] = {{0, 5, 0},          {1, 5, 0},      {2, 5, 2},          {21, 3, 0},
                        {22, 3, 0},         {100, 1000, 0}, {1000, 4, 0},       {10000, 100000, 1},
                        {10000, 100000, 2}, {5000, 0, 3},   {70000, 1 << 30, 0}};
  for (const Case& c : cases) {
    std::vector<int32_t> in(static_cast<size_t>(c.n));
    // The draw runs from -range to range, so negative keys occur. Range 3 gives 7 distinct values,
    // which 21 elements must repeat.
    std::uniform_int_distribution<int32_t> dist(-c.range, c.range);
    for (int32_t i = 0; i < c.n; ++i) {
      in[static_cast<size_t>(i)] = c.kind == 0 ? dist(rng) : c.kind == 1 ? i : c.kind == 2 ? c.n - i : 7;
    }
    std::vector<int32_t> key = in, comp(in.size());
    std::iota(comp.begin(), comp.end(), 0);
    sort_int_vector(c.n, key, comp);
    expect_sorted_pairs(in, key, comp, c.n);

    std::vector<int64_t> in8(in.begin(), in.end());
    // Scaling by 2^33 clears the low 32 bits of the keys, so a comparison that looked at those
    // bits alone would take them for equal and leave the order wrong.
    for (auto& v : in8) v *= int64_t{1} << 33;
    std::vector<int64_t> key8 = in8;
    std::vector<double> compd(in.size());
    std::iota(compd.begin(), compd.end(), 0.0);
    sort_int8_vector_w8(c.n, key8, compd);
    // Positions up to 69999 are exact in a double, so converting the companions back loses
    // nothing.
    std::vector<int64_t> compi(compd.begin(), compd.end());
    expect_sorted_pairs(in8, key8, compi, c.n);

    std::vector<int32_t> key_w8 = in;
    std::vector<double> comp_w8(in.size());
    std::iota(comp_w8.begin(), comp_w8.end(), 0.0);
    sort_int_vector_w8(c.n, key_w8, comp_w8);
    EXPECT_EQ(key_w8, key);
  }
}

TEST_F(SparseTest, ShortRangesAreStable) {
  // 21 elements are insertion-sorted: equal keys keep their input order.
  std::vector<int32_t> key = {3, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3};
  std::vector<int32_t> comp(key.size());
  std::iota(comp.begin(), comp.end(), 0);
  sort_int_vector(21, key, comp);
  // Equal keys are neighbours after sorting, so comparing adjacent companions is enough to prove
  // that input order was kept.
  for (size_t i = 1; i < key.size(); ++i)
    if (key[i] == key[i - 1]) {
      EXPECT_LT(comp[i - 1], comp[i]);
    }
  std::vector<int32_t> two = {5, 4}, c2 = {10, 20};
  sort_int_vector(2, two, c2);
  EXPECT_EQ(two, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(c2, (std::vector<int32_t>{20, 10}));
  // A companion vector with fewer than n entries ends in a stop whose message contains "shorter",
  // not in a read past its end.
  std::vector<int32_t> shorter = {1};
  EXPECT_NE(testing::expect_stop([&] { sort_int_vector(2, two, shorter); }).find("shorter"), std::string::npos);
}

// Positions are 1-based and both ends belong to the range. With first = 3, length 0 gives last =
// 2, an empty range that must be accepted. Both algorithms run with a companion view and then on
// keys alone.
TEST_F(SparseTest, RangeSorts) {
  std::mt19937_64 rng(8);
  std::uniform_int_distribution<int32_t> dist(-50, 50);
  for (int32_t len : {0, 1, 2, 33, 34, 35, 500, 5000}) {
    for (int quick = 0; quick < 2; ++quick) {
      // A strided view (stride 2) of positions first..last; the rest stays.
      const int32_t first = 3, last = first + len - 1;
      // The filler -999 lies outside the drawn -50..50, so a filler value that strayed into the
      // range, or a key written over a gap, would show.
      std::vector<int32_t> buf(static_cast<size_t>(2 * (last + 2)), -999);
      std::vector<int32_t> cbuf(buf.size(), -1);
      for (int32_t p = first; p <= last; ++p) {
        // Position p of the view sits at buffer index 2 * (p - 1); position 3 is index 4.
        buf[static_cast<size_t>(2 * (p - 1))] = dist(rng);
        cbuf[static_cast<size_t>(2 * (p - 1))] = p;
      }
      const std::vector<int32_t> orig = buf;
      dense::VectorRef<int32_t> key(buf.data(), last + 1, 2), comp(cbuf.data(), last + 1, 2);
      if (quick) {
        quicksort_range_w4(first, last, key, comp);
      } else {
        insertion_sort_range_w4(first, last, key, comp);
      }
      std::vector<int32_t> got, want;
      for (int32_t p = first; p <= last; ++p) {
        got.push_back(key[p - 1]);
        want.push_back(orig[static_cast<size_t>(2 * (p - 1))]);
        // The companion holds the original 1-based position, so it must lead back to the same key
        // in the unsorted copy.
        EXPECT_EQ(key[p - 1], orig[static_cast<size_t>(2 * (comp[p - 1] - 1))]);
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << "len " << len;
      // Odd indices are the gaps of the stride; a sort that ignored the stride would write into
      // them.
      for (size_t i = 1; i < buf.size(); i += 2) EXPECT_EQ(buf[i], -999);
      std::vector<int32_t> plain(orig);
      dense::VectorRef<int32_t> pk(plain.data(), last + 1, 2);
      if (quick) {
        quicksort_range(first, last, pk);
      } else {
        insertion_sort_range(first, last, pk);
      }
      std::vector<int32_t> got2;
      for (int32_t p = first; p <= last; ++p) got2.push_back(pk[p - 1]);
      EXPECT_EQ(got2, want);
    }
  }
}

TEST_F(SparseTest, RowSorts) {
  // Rows holding 0, 1, 2 and 30 elements.
  std::mt19937_64 rng(4);
  ija A;
  A.n = 4;
  // Row i owns elements ia[i-1] to ia[i]-1, counted from 1: none, then 1, then 2 to 3, then 4 to
  // 33.
  A.ia = {1, 1, 2, 4, 34};
  A.ja = {3};
  A.a = {30.0};
  A.ja.push_back(4);
  A.ja.push_back(2);
  A.a.push_back(34.0);
  A.a.push_back(32.0);
  std::vector<int32_t> cols(30);
  std::iota(cols.begin(), cols.end(), 1);
  std::shuffle(cols.begin(), cols.end(), rng);
  // Values depend on the column alone within this row, so the two equal columns carry equal values
  // and their order after sorting cannot matter.
  cols[5] = cols[6];  // one column twice
  for (int32_t c : cols) {
    A.ja.push_back(c);
    A.a.push_back(100.0 * 4 + c);
  }
  A.nel = static_cast<int32_t>(A.ja.size());
  ija B = A;
  sort_ija_matrix(B);
  EXPECT_TRUE(B.rows_sorted);
  EXPECT_EQ(B.ja[0], 3);
  EXPECT_EQ(B.ja[1], 2);
  EXPECT_EQ(B.ja[2], 4);
  // Index 3 is the first element of row 4. The value 400 + column shows that values moved along
  // with their columns.
  for (int32_t k = 3; k < B.nel; ++k) {
    if (k > 3) {
      EXPECT_LE(B.ja[static_cast<size_t>(k - 1)], B.ja[static_cast<size_t>(k)]);
    }
    EXPECT_EQ(B.a[static_cast<size_t>(k)], 400.0 + B.ja[static_cast<size_t>(k)]);
  }
  ija8 C;
  C.n = A.n;
  C.nel = A.nel;
  // The row pointers of the two types differ in width, so they are converted element by element;
  // columns and values are assigned directly.
  C.ia.assign(A.ia.begin(), A.ia.end());
  C.ja = A.ja;
  C.a = A.a;
  sort_ija8_matrix(C);
  EXPECT_EQ(C.ja, B.ja);
  EXPECT_EQ(C.a, B.a);

  std::vector<float> af(A.a.begin(), A.a.end());
  std::vector<int32_t> jf = A.ja;
  sort_ija_rows_w4(A.n, A.ia, jf, af);
  EXPECT_EQ(jf, B.ja);

  // Renumbering that reverses 1..30: each row ends ascending in the new numbers.
  std::vector<int32_t> newcol(30);
  // Column 1 becomes 30 and column 30 becomes 1.
  for (int32_t c = 1; c <= 30; ++c) newcol[static_cast<size_t>(c - 1)] = 31 - c;
  ija R = A;
  renumber_sort_ija_rows(R.n, R.ia, R.ja, R.a, newcol);
  for (int32_t k = 4; k < R.nel; ++k) {
    EXPECT_LE(R.ja[static_cast<size_t>(k - 1)], R.ja[static_cast<size_t>(k)]);
    // The value still encodes the old column, which is 31 minus the new one: new column 28 goes
    // with 400 + 3.
    EXPECT_EQ(R.a[static_cast<size_t>(k)], 400.0 + 31 - R.ja[static_cast<size_t>(k)]);
  }
  EXPECT_EQ(R.ja[0], 28);  // one-element row renumbered, not sorted
}

}  // namespace
}  // namespace orvex::sparse
