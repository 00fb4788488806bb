// Small kernels of the classic package: the quotient minimum degree ordering,
// single-precision Cholesky, hash element tables and the product kernels.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "classic_test_graph.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/classic_cholesky_r4.h"
#include "sparse/classic_hash_tables.h"
#include "sparse/classic_ordering.h"
#include "sparse/classic_products.h"
#include "sparse/hash_matrix.h"

namespace orvex::sparse {
namespace {

using testing::Graph;
using testing::make_graph;

// Expected results are worked by hand: perm lists the nodes in elimination order, counted from 1,
// and nofsub is the number of off-diagonal subscripts in the factor. The complete graph on 4 nodes
// gives 3 + 2 + 1 = 6.
struct QmdCase {
  const char* name;
  int32_t n;
  std::vector<std::pair<int, int>> edges;
  std::vector<int32_t> perm;
  int32_t nofsub;
};

TEST(GenqmdOrder, HandWorkedCases) {
  const std::vector<QmdCase> cases = {
      {"no edges", 4, {}, {1, 2, 3, 4}, 0},
      {"path 3", 3, {{1, 2}, {2, 3}}, {1, 2, 3}, 2},
      {"complete 4", 4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, {1, 4, 3, 2}, 6},
  };
  for (const auto& c : cases) {
    Graph g = make_graph(c.n, c.edges);
    std::vector<int32_t> perm(c.n), invp(c.n), w1(c.n), w2(c.n), w3(c.n), w4(c.n), w5(c.n), w6(c.n);
    // Starts at an impossible count, so the case without edges passes only if the routine really
    // stores 0.
    int32_t nofsub = -1;
    genqmd_order(c.n, g.xadj.data(), g.adjncy.data(), perm.data(), invp.data(), w1.data(), w2.data(), w3.data(),
                 w4.data(), w5.data(), w6.data(), nofsub);
    EXPECT_EQ(perm, c.perm) << c.name;
    EXPECT_EQ(nofsub, c.nofsub) << c.name;
  }
}

TEST(GenqmdOrder, RandomGraphsGiveAPermutation) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 5 + static_cast<int>(gen() % 60);
    std::vector<std::pair<int, int>> edges;
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
        if (gen() % 100 < 12) edges.push_back({i, j});
    Graph g = make_graph(n, edges);
    // One buffer is cut into six work arrays of n entries each. n is at least 5, so every slice
    // starts inside the buffer.
    std::vector<int32_t> perm(n), invp(n), w(6 * n);
    int32_t nofsub = 0;
    genqmd_order(n, g.xadj.data(), g.adjncy.data(), perm.data(), invp.data(), &w[0], &w[n], &w[2 * n], &w[3 * n],
                 &w[4 * n], &w[5 * n], nofsub);
    // If each i is found in perm at the place invp gives, then the n entries of perm are exactly 1
    // to n and invp is its inverse.
    for (int i = 1; i <= n; ++i) ASSERT_EQ(perm[invp[i - 1] - 1], i) << trial;
  }
  // Order 0 must not touch any array, since all pointers are null, but it must still overwrite
  // nofsub.
  int32_t nofsub = 9;
  genqmd_order(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nofsub);
  EXPECT_EQ(nofsub, 0);
}

// The first matrix has diagonal 4, 5 and off-diagonal 2. Its factor is 2 in column 1, 2 / 2 = 1
// below it, and sqrt(5 - 1 * 1) = 2 as the second pivot.
TEST(CholeskyR4, HandWorkedCases) {
  std::vector<int32_t> xlnz = {1, 2, 2}, xnzsub = {1, 1, 1}, nzsub = {2}, link(2), first(2);
  std::vector<float> temp(2);
  std::vector<float> lnz = {2}, diag = {4, 5};
  int32_t iflag = 0;
  cholesky_compressed_r4(2, xlnz.data(), lnz.data(), xnzsub.data(), nzsub.data(), diag.data(), link.data(),
                         first.data(), temp.data(), iflag);
  EXPECT_EQ(iflag, 0);
  EXPECT_EQ(diag, (std::vector<float>{2, 2}));
  EXPECT_EQ(lnz, (std::vector<float>{1}));
  // The factor replaced lnz and diag, so both are set again. Now the second pivot would be 1 - 2 *
  // 2 = -3: the routine reports it through iflag and leaves that diagonal entry as it was.
  lnz = {2};
  diag = {1, 1};
  cholesky_compressed_r4(2, xlnz.data(), lnz.data(), xnzsub.data(), nzsub.data(), diag.data(), link.data(),
                         first.data(), temp.data(), iflag);
  EXPECT_EQ(iflag, 1);
  EXPECT_EQ(diag[1], 1.0f);
}

TEST(HashTables, ConversionPackingSorting) {
  // Two filled slots among empty ones, and one slot beyond the order.
  std::vector<double> x = {0, 0, 0, 2, 1, 5.0, 0, 0, 0, 1, 2, 7.0, 3, 1, 1.0};
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
  ::testing::internal::CaptureStdout();
  // Each slot is row, column, value. With order 2, slots (2, 1) and (1, 2) are converted and come
  // out in row order, so 7 precedes 5. Slot (3, 1) is out of range.
  hashia(x, 5, 2, ia, ja, a, 4);
  // Pending output of the unit has to be written out before the capture ends, or the message would
  // be missing from out.
  runtime::flush_unit(6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ja[0], 2);
  EXPECT_EQ(ja[1], 1);
  EXPECT_EQ(a[0], 7.0);
  EXPECT_EQ(a[1], 5.0);
  // The out-of-range slot also has its row index cleared in the table itself, so x is changed by
  // the conversion.
  EXPECT_EQ(x[12], 0.0);
  // The count of bad slots is a default integer (12 columns), like the order.
  EXPECT_EQ(out, "            1  elements in HASH->IJA conversion had index(es) over            2\n");

  std::vector<double> p = {0, 0, 0, 1, 1, 1, 0, 0, 0, 2, 2, 2};
  // The filled slots 2 and 4 move to the front in order, and the space behind them is zeroed. The
  // last argument is the number of filled slots expected: 2 succeeds, while 3 on the same table
  // returns 1.
  EXPECT_EQ(pack_hash_table(p, 4, 3, 2), 0);
  EXPECT_EQ(p, (std::vector<double>{1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pack_hash_table(p, 4, 3, 3), 1);

  // The keys are compared as truncated integers. 1.7 counts as 1, so (1.7, 2) sorts before (1, 3);
  // compared as reals it would come after, and rounded to 2 it would be last. The stored 1.7
  // itself is kept.
  std::vector<double> s = {2, 1, 10, 1, 3, 20, 1.7, 2, 30};
  const std::vector<int32_t> keys = {1, 2};
  sort_real_columns_by_keys(s, 3, 3, 3, 3, keys, 2);
  EXPECT_EQ(s, (std::vector<double>{1.7, 2, 30, 1, 3, 20, 2, 1, 10}));
}

// Covers inputs that can make a quicksort split badly: all keys equal, first key falling from
// 200000 to 1, and random keys with many duplicates.
TEST(HashTables, SortOfManyEqualAndSortedKeysStaysWithinItsStack) {
  for (int pattern = 0; pattern < 3; ++pattern) {
    const int64_t nel = 200000;
    std::vector<double> x(static_cast<size_t>(3 * nel));
    std::mt19937 g(pattern);
    for (int64_t k = 0; k < nel; ++k) {
      x[3 * k] = pattern == 0 ? 1 : pattern == 1 ? static_cast<double>(nel - k) : 1 + g() % 1000;
      x[3 * k + 1] = pattern == 2 ? 1 + g() % 7 : 1;
      // The original position travels along as payload and is not checked afterwards, so the order
      // among equal keys is left open.
      x[3 * k + 2] = static_cast<double>(k);
    }
    const std::vector<int32_t> keys = {1, 2};
    sort_real_columns_by_keys(x, nel, 3, nel, 3, keys, 2);
    for (int64_t k = 1; k < nel; ++k) {
      // Testing each neighbouring pair on the first key, then the second, is enough to show that
      // the whole table is sorted.
      const bool ok =
          x[3 * (k - 1)] < x[3 * k] || (x[3 * (k - 1)] == x[3 * k] && x[3 * (k - 1) + 1] <= x[3 * k + 1]);
      ASSERT_TRUE(ok) << pattern << " at " << k;
    }
  }
}

TEST(Products, HandWorkedCases) {
  // Stores only the upper triangle: (1, 1) = 2, (1, 2) = 1, (2, 2) = 3. The symmetric products
  // also use 1 as (2, 1), giving 2 + 1 = 3 and 1 + 3 = 4.
  ija a;
  a.n = 2;
  a.ia = {1, 3, 4};
  a.ja = {1, 2, 2};
  a.a = {2, 1, 3};
  const std::vector<double> x = {1, 1};
  EXPECT_EQ(ija_sym_times_vector(a, x), (std::vector<double>{3, 4}));
  EXPECT_EQ(vector_times_ija_sym(x, a), (std::vector<double>{3, 4}));
  std::vector<double> y = {1, 1};
  // This product takes the stored elements as they are, without mirroring: both rows sum to 3, so
  // y becomes 1 + 2 * 3 = 7.
  ija_times_vector_add(false, 2.0, a, x, y);
  EXPECT_EQ(y, (std::vector<double>{7, 7}));
  y = {1, 1};
  // With the flag set the transpose is applied: the column sums are 2 and 4, giving 1 + 2 * 2 = 5
  // and 1 + 2 * 4 = 9.
  ija_times_vector_add(true, 2.0, a, x, y);
  EXPECT_EQ(y, (std::vector<double>{5, 9}));
  // A lower element changes nothing in the symmetric product.
  ija b = a;
  b.ia = {1, 3, 5};
  b.ja = {1, 2, 1, 2};
  b.a = {2, 1, 9, 3};
  EXPECT_EQ(ija_sym_times_vector(b, x), (std::vector<double>{3, 4}));
  // Two vectors at once: columns hold element j of every vector.
  const std::vector<double> X = {1, 2, 1, 3};
  // The two vectors are (1, 1) and (2, 3), interleaved in X. The second gives 2 * 2 + 3 = 7 and 2
  // + 3 * 3 = 11, so this product is symmetric as well.
  EXPECT_EQ(ija_times_matrix(a, X, 2), (std::vector<double>{3, 7, 4, 11}));
  sparse_hashm h;
  h.n = 2;
  h.size = 2;
  // With this storage the element is not mirrored: (1, 2) = 5 yields 5 * 4 = 20 in entry 1, and
  // entry 2 stays 0.
  h.storage = 'f';
  h.x = {1, 2, 5.0, 0, 0, 0};
  const std::vector<double> z = {3, 4};
  EXPECT_EQ(hashm_times_vector(h, z), (std::vector<double>{20, 0}));
  EXPECT_EQ(vector_times_hashm(z, h), (std::vector<double>{20, 0}));
  scale_ija(a, 2.0);
  EXPECT_EQ(a.a, (std::vector<double>{4, 2, 6}));
}

// The dense product makes each y(i) the column loop's running sum, whatever the
// team: compared bit for bit with that loop, on an order with a partial panel
// and a column count that is not a multiple of four.
TEST(DenseProduct, SameBitsAsTheColumnLoopOnAnyTeam) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Orders such as 515 = 2 * 256 + 3 are a multiple of neither width used below, and the smallest
  // are less than one panel.
  for (const int32_t n : {1, 3, 7, 9, 255, 256, 515, 1031, 2053}) {
    densem m;
    init_densem(m, n);
    // Scaling by powers of two from -20 to 19 mixes very different magnitudes, so adding the
    // products in another order would probably change the last bits.
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t i = 1; i <= n; ++i) m.at(i, j) = u(g) * std::ldexp(1.0, static_cast<int>(g() % 40) - 20);
    std::vector<double> x(static_cast<size_t>(n));
    for (auto& v : x) v = u(g);
    // The reference adds columns in ascending order, and any faster product must keep that order
    // for every y(i) to match exactly.
    std::vector<double> plain(static_cast<size_t>(n), 0.0);
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) plain[static_cast<size_t>(i)] += m.a(i, j) * x[static_cast<size_t>(j)];
    // The thread count is shared by the whole process, so it is restored after the loop for the
    // tests that follow.
    const int saved = omp_get_max_threads();
    for (const int team : {1, 3, 4, 8}) {
      omp_set_num_threads(team);
      EXPECT_EQ(dense_times_vector(m, x), plain) << "order " << n << ", team " << team;
      for (const int width : {128, 256})
        EXPECT_EQ(dense_times_vector_limited(m, x, width), plain)
            << "order " << n << ", team " << team << ", width " << width;
    }
    omp_set_num_threads(saved);
  }
}

// The packed product list of a hash matrix gives hashm_times_vector's bits:
// upper storage with diagonal, upper and ignored lower elements, full storage,
// and slots outside the order.
TEST(HashProductList, SameBitsAsTheTableWalk) {
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const char* storage : {"u", "f"}) {
    const int32_t n = 300;
    sparse_hashm h;
    init_hashm(h, n, 4096, storage);
    for (int k = 0; k < 2000; ++k) {
      const int32_t i = 1 + static_cast<int32_t>(g() % n), j = 1 + static_cast<int32_t>(g() % n);
      // Every fifth element is forced onto the diagonal; the others fall in either triangle. At
      // most 2000 of the 4096 slots fill up, so a free one remains for the bad row.
      hashm_add(u(g), i, k % 5 == 0 ? i : j, h);
    }
    // A slot naming a row past the order is never used.
    for (int64_t s = 1; s <= h.size; ++s)
      if (h.row(s) == 0.0) {
        // The column is valid, so only the row disqualifies this slot. It has to be in place
        // before the product list is built from the table.
        h.row(s) = n + 1;
        h.col(s) = 1;
        h.val(s) = 5.0;
        break;
      }
    std::vector<double> x(static_cast<size_t>(n));
    for (auto& v : x) v = u(g);
    const HashmProductList list(h);
    // Exact equality requires the list to add its products in an order that rounds the same way as
    // the table walk.
    EXPECT_EQ(list.times(x), hashm_times_vector(h, x)) << storage;
  }
  // An empty table must still give a result of full length, filled with zeros.
  sparse_hashm empty;
  init_hashm(empty, 4, 16);
  EXPECT_EQ(HashmProductList(empty).times(std::vector<double>(4, 1.0)), std::vector<double>(4, 0.0));
}

}  // namespace
}  // namespace orvex::sparse
