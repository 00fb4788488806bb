// The companion routines of the classic package against direct computations.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "sparse/classic_extras.h"

namespace orvex::sparse {
namespace {

TEST(ClassicExtras, CheckEmptyRowsCountsOffDiagonalsAndWarns) {
  // Row 1: (1,1), (1,3); row 2 empty; row 3: (3,3).
  const std::vector<int32_t> ia{1, 3, 3, 4}, ja{1, 3, 3};
  testing::internal::CaptureStdout();
  // Row 2 is empty because ia(2) and ia(3) are both 3. The only off-diagonal element is (1, 3).
  EXPECT_EQ(check_empty_rows(3, ia, ja, 6), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " WARNING!            1  empty rows\n");
  const std::vector<int32_t> full{1, 2, 3, 4}, diag{1, 2, 3};
  testing::internal::CaptureStdout();
  // A purely diagonal matrix has no empty row, so nothing may be printed.
  EXPECT_EQ(check_empty_rows(3, full, diag, 6), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ClassicExtras, ExportFromArrays) {
  // n = 3; column 1 has rows 2 and 3, column 2 has row 3; pivot 3 zeroed.
  const std::vector<int32_t> xlnz{1, 3, 4, 4}, xnzsub{1, 2, 3}, nzsub{2, 3};
  // diag holds inverted pivots: 0.5 and 0.25 come back as 2 and 4, and the zeroed third pivot
  // comes back as 0 rather than a division by zero.
  const std::vector<double> diag{0.5, 0.25, 0.0}, lnz{-0.1, -0.2, -0.3};
  std::vector<int32_t> ia(4), ja(6);
  std::vector<double> a(6);
  qorda_export_factor_arrays(3, xlnz.data(), xnzsub.data(), nzsub.data(), diag.data(), lnz.data(), ia.data(),
                             ja.data(), a.data());
  // Each exported row holds its diagonal followed by the elements of that factor column, so the
  // lengths are 3, 2 and 1. Columns 1 and 2 share subscripts in nzsub: column 2 starts at its
  // second entry.
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 4, 6, 7}));
  EXPECT_EQ(ja, (std::vector<int32_t>{1, 2, 3, 2, 3, 3}));
  // Off-diagonals change sign, so -0.1 becomes 0.1. Elements (1, 3) and (2, 3) become 0 because
  // they belong to the zeroed pivot 3.
  EXPECT_EQ(a, (std::vector<double>{2.0, 0.1, 0.0, 4.0, 0.0, 0.0}));
}

// A random n x n compressed-row matrix as (row, column) -> value.
std::map<std::pair<int32_t, int32_t>, double> random_matrix(std::mt19937& rng, int32_t n, bool upper,
                                                            std::vector<int32_t>& ia, std::vector<int32_t>& ja,
                                                            std::vector<double>& a) {
  std::map<std::pair<int32_t, int32_t>, double> m;
  // Row pointers count from 1, and one more is appended after each row, giving n + 1 in total.
  ia.assign(1, 1);
  ja.clear();
  a.clear();
  for (int32_t r = 1; r <= n; ++r) {
    for (int32_t c = upper ? r : 1; c <= n; ++c) {
      // The diagonal is always kept and other elements about one time in three, so no row is
      // empty. Columns are visited in ascending order, which the transpose test depends on.
      if (c != r && rng() % 3 != 0) continue;
      const double v = static_cast<double>(rng() % 1000) / 7.0;
      m[{r, c}] = v;
      ja.push_back(c);
      a.push_back(v);
    }
    ia.push_back(static_cast<int32_t>(ja.size()) + 1);
  }
  return m;
}

TEST(ClassicExtras, TransposeMatchesDirectCopy) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 30);
    std::vector<int32_t> ia, ja;
    std::vector<double> a;
    const auto m = random_matrix(rng, n, false, ia, ja, a);
    std::vector<int32_t> iat(n + 1), jat(ja.size()), counters(n);
    std::vector<double> at(a.size());
    qorda_transpose(ia, ja, a, iat, jat, at, counters, n);
    // Walking the map by column and then row yields the order the transpose must have: k counts
    // the elements passed so far, and each new column must start at k + 1.
    size_t k = 0;
    for (int32_t c = 1; c <= n; ++c) {
      EXPECT_EQ(iat[c - 1], static_cast<int32_t>(k) + 1);
      for (int32_t r = 1; r <= n; ++r) {
        const auto it = m.find({r, c});
        if (it == m.end()) continue;
        EXPECT_EQ(jat[k], r);
        EXPECT_EQ(at[k], it->second);
        ++k;
      }
    }
    // Confirms that the walk met as many elements as were stored.
    EXPECT_EQ(k, ja.size());
  }
  // Order 0 still has one row pointer to set. It starts at 0 here, so the 1 must have been written
  // by the call.
  std::vector<int32_t> iat(1, 0);
  qorda_transpose({}, {}, {}, iat, {}, {}, {}, 0);
  EXPECT_EQ(iat[0], 1);
}

TEST(ClassicExtras, SortByRankGroupsUnderTheFirstEndpoint) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 25);
    std::vector<int32_t> ia, ja;
    std::vector<double> a;
    const auto m = random_matrix(rng, n, true, ia, ja, a);
    std::vector<int32_t> rank(n);
    // Ranks are a shuffled 1 to n, so two different endpoints never tie. A diagonal element
    // compares equal to itself and stays in its own row.
    for (int32_t i = 0; i < n; ++i) rank[i] = i + 1;
    std::shuffle(rank.begin(), rank.end(), rng);
    // Expected: elements in their input order, each under the endpoint of smaller rank.
    std::vector<std::vector<std::pair<int32_t, double>>> want(n + 1);
    for (int32_t r = 1; r <= n; ++r)
      for (int32_t k = ia[r - 1]; k < ia[r]; ++k) {
        const int32_t c = ja[k - 1];
        // If element (1, 3) has rank 5 at index 1 and rank 2 at index 3, it moves to group 3 and
        // is listed there with partner 1.
        if (rank[c - 1] < rank[r - 1]) {
          want[c].push_back({r, a[k - 1]});
        } else {
          want[r].push_back({c, a[k - 1]});
        }
      }
    std::vector<int32_t> counters(n), dest(ja.size());
    // Regroups ia, ja and a in place, which is why want has to be built before this call.
    qorda_sort_by_rank(n, rank, ia, ja, a, counters, dest);
    for (int32_t g = 1; g <= n; ++g) {
      std::vector<std::pair<int32_t, double>> got;
      for (int32_t k = ia[g - 1]; k < ia[g]; ++k) got.push_back({ja[k - 1], a[k - 1]});
      // Comparing whole lists also checks that elements keep their input order within a group.
      EXPECT_EQ(got, want[g]) << "group " << g;
    }
  }
}

}  // namespace
}  // namespace orvex::sparse
