// The slice products of the block solves: every build the processor runs
// gives, bit for bit, the plain loop s = 0, s = fma(a, b, s) in ascending
// order, then C - s or s, for slices of any width (vector rows and rows left
// over) and blocks of any shape, with leading dimensions larger than the
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "supernodal/slice_products.h"

namespace orvex::supernodal {
namespace {

std::vector<double> random_values(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

TEST(SliceProducts, EveryBuildGivesThePlainLoopsBits) {
  for (int32_t m : {1, 7, 8, 9, 16, 23, 24, 32, 40, 56, 64}) {
    for (int64_t n : {1, 2, 5, 6, 7, 13}) {
      for (int64_t k : {0, 1, 4, 17}) {
        const int64_t lda = m + 3, ldc = m + 1, ldb = 19;
        const std::vector<double> A = random_values(static_cast<size_t>(lda * (k + 1)), 1u);
        const std::vector<double> B = random_values(static_cast<size_t>(ldb * 20), 2u);
        const std::vector<double> C0 = random_values(static_cast<size_t>(ldc * n), 3u);
        // the plain loops: B(j, p) = B[j + p*ldb] (nt) or B[p + j*ldb] (nn)
        auto plain = [&](bool nt, bool sub) {
          std::vector<double> C = C0;
          for (int64_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < m; ++i) {
              double s = 0.0;
              for (int64_t p = 0; p < k; ++p) s = std::fma(A[i + p * lda], nt ? B[j + p * ldb] : B[p + j * ldb], s);
              C[i + j * ldc] = sub ? C[i + j * ldc] - s : s;
            }
          return C;
        };
        const std::vector<double> nt_sub = plain(true, true), nt_set = plain(true, false),
                                  nn_sub = plain(false, true);
        for (int build = 0; build <= 2; ++build) {
          if (!slice_product_build_runs(build)) continue;
          SCOPED_TRACE(testing::Message() << "build " << build << " m " << m << " n " << n << " k " << k);
          std::vector<double> C = C0;
          slice_product_nt_build(build, true, m, n, k, A.data(), lda, B.data(), ldb, C.data(), ldc);
          EXPECT_EQ(C, nt_sub);
          C = C0;
          slice_product_nt_build(build, false, m, n, k, A.data(), lda, B.data(), ldb, C.data(), ldc);
          EXPECT_EQ(C, nt_set);
          C = C0;
          slice_product_nn_sub_build(build, m, n, k, A.data(), lda, B.data(), ldb, C.data(), ldc);
          EXPECT_EQ(C, nn_sub);
        }
      }
    }
  }
  // the entry points take the processor's best build
  std::vector<double> A = random_values(8 * 3, 4u), B = random_values(5 * 3, 5u), C(8 * 5, 1.0), D = C;
  slice_product_nn_sub(8, 5, 3, A.data(), 8, B.data(), 3, C.data(), 8);
  slice_product_nn_sub_build(0, 8, 5, 3, A.data(), 8, B.data(), 3, D.data(), 8);
  EXPECT_EQ(C, D);
}

// Long products: factor blocks large enough to be copied before use, in
// several chunks of columns with columns left over, and inner indices in
// several steps (the sums carried between them); slices of five or ten
// vectors take the five-vector blocks, others leave blocks of one to four
// vectors over. Every build against the plain loops, bit for bit.
TEST(SliceProducts, LongProductsGiveThePlainLoopsBits) {
  const int64_t n = 301, k = 300;
  for (int32_t m : {8, 24, 40, 41, 56, 64, 72, 80}) {
    const int64_t lda = m + 2, ldc = m + 3, ldb = n + 4;
    const std::vector<double> A = random_values(static_cast<size_t>(lda * k), 6u);
    const std::vector<double> B = random_values(static_cast<size_t>(ldb * k), 7u);
    const std::vector<double> C0 = random_values(static_cast<size_t>(ldc * n), 8u);
    auto plain = [&](bool sub) {
      std::vector<double> C = C0;
      for (int64_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < m; ++i) {
          double s = 0.0;
          for (int64_t p = 0; p < k; ++p) s = std::fma(A[i + p * lda], B[j + p * ldb], s);
          C[i + j * ldc] = sub ? C[i + j * ldc] - s : s;
        }
      return C;
    };
    const std::vector<double> sub = plain(true), set = plain(false);
    for (int build = 0; build <= 2; ++build) {
      if (!slice_product_build_runs(build)) continue;
      SCOPED_TRACE(testing::Message() << "build " << build << " m " << m);
      std::vector<double> C = C0;
      slice_product_nt_build(build, true, m, n, k, A.data(), lda, B.data(), ldb, C.data(), ldc);
      EXPECT_EQ(C, sub);
      C = C0;
      slice_product_nt_build(build, false, m, n, k, A.data(), lda, B.data(), ldb, C.data(), ldc);
      EXPECT_EQ(C, set);
    }
    // the same block read as nn (its transpose): B(p, j) = B[p + j*ldb]
    std::vector<double> Bt(static_cast<size_t>(k * n));
    for (int64_t j = 0; j < n; ++j)
      for (int64_t p = 0; p < k; ++p) Bt[static_cast<size_t>(p + j * k)] = B[static_cast<size_t>(j + p * ldb)];
    for (int build = 0; build <= 2; ++build) {
      if (!slice_product_build_runs(build)) continue;
      SCOPED_TRACE(testing::Message() << "nn build " << build << " m " << m);
      std::vector<double> C = C0;
      slice_product_nn_sub_build(build, m, n, k, A.data(), lda, Bt.data(), k, C.data(), ldc);
      EXPECT_EQ(C, sub);
    }
  }
}

// The rows kernels against the plain loops, with listed and consecutive
// rows, for slice widths around the vector blocks.
TEST(SliceProducts, RowsKernelsGiveThePlainLoopsBits) {
  const int32_t nrows = 12;
  const std::vector<int32_t> rows = {7, 2, 11, 4, 9};
  const std::vector<double> l = random_values(6, 6u);
  for (int32_t m : {1, 8, 13, 16, 40, 64, 72}) {
    const int64_t ldx = m + 2;
    const std::vector<double> X0 = random_values(static_cast<size_t>(ldx * nrows), 7u);
    for (const int32_t* list : {rows.data(), static_cast<const int32_t*>(nullptr)}) {
      const int64_t cnt = list != nullptr ? static_cast<int64_t>(rows.size()) : 4;
      const int32_t r0 = 8;  // consecutive rows 8 .. 11; row 1 is the slice row x
      auto at = [&](int64_t q) { return ((list != nullptr ? list[q] : r0 + static_cast<int32_t>(q)) - 1) * ldx; };
      std::vector<double> scatter = X0, gather = X0;
      for (int64_t q = 0; q < cnt; ++q)
        for (int32_t i = 0; i < m; ++i) scatter[at(q) + i] = scatter[at(q) + i] - l[q] * X0[i];
      for (int32_t i = 0; i < m; ++i) {
        double y = X0[i];
        for (int64_t q = 0; q < cnt; ++q) y = y - l[q] * X0[at(q) + i];
        gather[i] = y;
      }
      for (int build = 0; build <= 2; ++build) {
        if (!slice_product_build_runs(build)) continue;
        SCOPED_TRACE(testing::Message() << "build " << build << " m " << m << " listed " << (list != nullptr));
        std::vector<double> X = X0;
        slice_rows_build(build, false, m, X.data(), X.data(), ldx, r0, list, l.data(), cnt);
        EXPECT_EQ(X, scatter);
        X = X0;
        slice_rows_build(build, true, m, X.data(), X.data(), ldx, r0, list, l.data(), cnt);
        EXPECT_EQ(X, gather);
      }
      std::vector<double> X = X0;
      slice_rows_gather_sub(m, X.data(), X.data(), ldx, r0, list, l.data(), cnt);
      EXPECT_EQ(X, gather);
      X = X0;
      slice_rows_scatter_sub(m, X.data(), X.data(), ldx, r0, list, l.data(), cnt);
      EXPECT_EQ(X, scatter);
    }
  }
}

// A broken lane or a skipped column shows even with exact small integers.
TEST(SliceProducts, SmallExactCase) {
  // A 8 x 2 (rows 1..8 and 10..17), B(j, p) for the nt form: 3 x 2
  std::vector<double> A(16), B = {1, 2, 3, -1, 0, 2};
  for (int i = 0; i < 8; ++i) A[i] = i + 1, A[8 + i] = 10 + i;
  for (int build = 0; build <= 2; ++build) {
    if (!slice_product_build_runs(build)) continue;
    std::vector<double> C(24, 100.0);
    slice_product_nt_build(build, true, 8, 3, 2, A.data(), 8, B.data(), 3, C.data(), 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(C[i], 100.0 - ((i + 1) * 1.0 + (10 + i) * -1.0));
      EXPECT_EQ(C[8 + i], 100.0 - ((i + 1) * 2.0 + (10 + i) * 0.0));
      EXPECT_EQ(C[16 + i], 100.0 - ((i + 1) * 3.0 + (10 + i) * 2.0));
    }
  }
}

// The wide passes' products in every form (rows below read or written
// through a list, or consecutive), long enough to go in blocks of inner
// indices and of result rows with groups and lanes left over, with the
// default blocks, small ones, scratch too small for blocks, and none: every
// build against the plain loop s = 0, s = fma(x, b, s) in ascending order,
// then x - s, bit for bit.
TEST(SliceProducts, WideProductsInBlocksGiveThePlainLoopsBits) {
  struct BlockCase {
    int64_t inner, rows, scratch;
  };
  const BlockCase blocks[] = {
      {0, 0, kWideScratch}, {7, 12, kWideScratch}, {64, 5, kWideScratch}, {0, 0, 3000}, {0, 0, 0},
      {1, 1, kWideScratch}};
  for (int32_t R : {8, 40, 104}) {
    for (const auto& [n, k] : {std::pair<int64_t, int64_t>{303, 150}, {24, 200}, {7, 9}, {130, 64}}) {
      // rows 0 .. n+4, then k rows read: listed results are n of the first
      // n+5 rows shuffled, listed rows read the last k shuffled
      const int64_t rows = n + k + 5;
      auto shuffled = [](int64_t from, int64_t to, int64_t count) {
        std::vector<int32_t> v;
        for (int64_t i = from; i < to; ++i) v.push_back(static_cast<int32_t>(i + 1));
        std::shuffle(v.begin(), v.end(), std::mt19937(9u));
        v.resize(static_cast<size_t>(count));
        return v;
      };
      const std::vector<int32_t> c_list = shuffled(0, n + 5, n), a_list = shuffled(n + 5, rows, k);
      const std::vector<double> X0 = random_values(static_cast<size_t>(rows * R), 10u);
      const int64_t ldb_nt = n + 3, ldb_nn = k + 2;
      const std::vector<double> Bnt = random_values(static_cast<size_t>(ldb_nt * k), 11u);
      const std::vector<double> Bnn = random_values(static_cast<size_t>(ldb_nn * n), 12u);
      for (int form = 0; form < 4; ++form) {
        const bool nt = form < 2, listed = form % 2 == 1;
        const int32_t* a_rows = !nt && listed ? a_list.data() : nullptr;
        const int32_t* c_rows = nt && listed ? c_list.data() : nullptr;
        const int64_t a_first = n + 5, c_first = 0;
        auto a_row = [&](int64_t p) { return a_rows != nullptr ? a_rows[p] - 1 : a_first + p; };
        auto c_row = [&](int64_t j) { return c_rows != nullptr ? c_rows[j] - 1 : c_first + j; };
        std::vector<double> want = X0;
        for (int64_t j = 0; j < n; ++j)
          for (int32_t lane = 0; lane < R; ++lane) {
            double s = 0.0;
            for (int64_t p = 0; p < k; ++p)
              s = std::fma(X0[static_cast<size_t>(a_row(p) * R + lane)],
                           nt ? Bnt[static_cast<size_t>(j + p * ldb_nt)] : Bnn[static_cast<size_t>(p + j * ldb_nn)],
                           s);
            double& x = want[static_cast<size_t>(c_row(j) * R + lane)];
            x = x - s;
          }
        for (const BlockCase& bc : blocks) {
          std::vector<double> scratch(static_cast<size_t>(bc.scratch), -7.0);
          for (int build = 0; build <= 2; ++build) {
            if (!slice_product_build_runs(build)) continue;
            SCOPED_TRACE(testing::Message()
                         << "build " << build << " R " << R << " n " << n << " k " << k << " form " << form
                         << " blocks " << bc.inner << "/" << bc.rows << "/" << bc.scratch);
            std::vector<double> X = X0;
            wide_product_build(build, nt, R, n, k, X.data(), a_rows, a_first, c_rows, c_first,
                               nt ? Bnt.data() : Bnn.data(), nt ? ldb_nt : ldb_nn, scratch.data(), bc.scratch,
                               bc.inner, bc.rows);
            EXPECT_EQ(X, want);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
