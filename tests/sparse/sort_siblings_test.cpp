// Companion-type siblings of the key and row sorts against std::sort of the
// same pairs and against the double-precision siblings.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "sparse/storage_sorts.h"

namespace orvex::sparse {
namespace {

// Distinct keys (a shuffled range, scaled) with companion = input position:
// after a sort every companion must sit next to its own key.
TEST(SortSiblings, KeySortsOfEveryCompanionType) {
  for (int32_t n : {1, 2, 33, 34, 257}) {
    std::vector<int32_t> base(static_cast<size_t>(n));
    std::iota(base.begin(), base.end(), 0);
    std::shuffle(base.begin(), base.end(), std::mt19937(static_cast<unsigned>(n)));
    std::vector<std::pair<int64_t, int32_t>> expect;
    for (int32_t i = 0; i < n; ++i) expect.emplace_back(3 * base[static_cast<size_t>(i)] - 40, i);
    std::sort(expect.begin(), expect.end());

    // One spare element past n must stay where it is.
    std::vector<int32_t> k1(static_cast<size_t>(n) + 1, 999999), k2 = k1, c2(static_cast<size_t>(n) + 1, -5);
    std::vector<float> c1(static_cast<size_t>(n) + 1, -5.0f);
    std::vector<int64_t> k3(static_cast<size_t>(n) + 1, -999999);
    std::vector<int32_t> c3(static_cast<size_t>(n) + 1, -5);
    for (int32_t i = 0; i < n; ++i) {
      k1[i] = k2[i] = 3 * base[static_cast<size_t>(i)] - 40;
      k3[i] = (static_cast<int64_t>(3 * base[static_cast<size_t>(i)] - 40)) << 33;  // keys past 32 bits
      c1[i] = static_cast<float>(i);
      c2[i] = c3[i] = i;
    }
    sort_int_vector_w4a(n, k1, c1);
    sort_int_vector_w4b(n, k2, c2);
    sort_int8_vector_w4(n, k3, c3);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(k1[i], expect[static_cast<size_t>(i)].first) << n << " " << i;
      EXPECT_EQ(c1[i], static_cast<float>(expect[static_cast<size_t>(i)].second)) << n << " " << i;
      EXPECT_EQ(k2[i], expect[static_cast<size_t>(i)].first) << n << " " << i;
      EXPECT_EQ(c2[i], expect[static_cast<size_t>(i)].second) << n << " " << i;
      EXPECT_EQ(k3[i], expect[static_cast<size_t>(i)].first << 33) << n << " " << i;
      EXPECT_EQ(c3[i], expect[static_cast<size_t>(i)].second) << n << " " << i;
    }
    EXPECT_EQ(k1[n], 999999);
    EXPECT_EQ(c1[n], -5.0f);
    EXPECT_EQ(k2[n], 999999);
    EXPECT_EQ(c2[n], -5);
    EXPECT_EQ(k3[n], -999999);
    EXPECT_EQ(c3[n], -5);
  }
}

// Rows of a compressed-row matrix with 64-bit row pointers and single
// precision values sort as the 32-bit pointer form and the double form do.
TEST(SortSiblings, RowSortWith64BitPointersAndSingleValues) {
  std::mt19937 rng(9);
  const int32_t n = 6;
  std::vector<int32_t> ia{1};
  std::vector<int32_t> ja;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t len = r * 9 % 41;  // empty, short and long (> 33) rows
    std::vector<int32_t> cols(60);
    std::iota(cols.begin(), cols.end(), 1);
    std::shuffle(cols.begin(), cols.end(), rng);
    for (int32_t k = 0; k < len; ++k) ja.push_back(cols[static_cast<size_t>(k)]);
    ia.push_back(static_cast<int32_t>(ja.size()) + 1);
  }
  std::vector<double> a(ja.size());
  for (size_t k = 0; k < ja.size(); ++k) a[k] = 1000.0 * ja[k] + 0.5;  // value tied to its column
  std::vector<int64_t> ia8(ia.begin(), ia.end());
  std::vector<float> af(a.begin(), a.end()), af8 = af;
  std::vector<int32_t> ja4 = ja, ja8 = ja, jd = ja;
  std::vector<double> ad = a;
  sort_ija_rows(n, ia, jd, ad);
  sort_ija_rows_w4(n, ia, ja4, af);
  sort_ija8_rows_w4(n, ia8, ja8, af8);
  EXPECT_EQ(ja8, jd);
  EXPECT_EQ(ja4, jd);
  EXPECT_EQ(af8, af);
  for (size_t k = 0; k < jd.size(); ++k) EXPECT_EQ(af8[k], static_cast<float>(ad[k])) << k;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t k = ia[r]; k + 1 < ia[r + 1]; ++k) EXPECT_LT(jd[k - 1], jd[k]) << r;
}

}  // namespace
}  // namespace orvex::sparse
