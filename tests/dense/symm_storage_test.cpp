// Packed positions, orders from packed lengths (past 32-bit element counts)
// and the conversions between full and packed storage.
#include <gtest/gtest.h>

#include <vector>

#include "dense/cholesky.h"
#include "dense/symm_storage.h"
#include "dense_test_util.h"

namespace orvex::dense {
namespace {

TEST(PackedStorage, PackedIndexTable) {
  struct Case {
    int64_t i, j, n, pos;
  } cases[] = {
      {1, 1, 4, 1},
      {1, 4, 4, 4},
      {2, 2, 4, 5},
      {3, 2, 4, 6},
      {2, 3, 4, 6},
      {4, 4, 4, 10},
      {1, 7, 9, 7},
      {3, 3, 4, 8},
      {3, 4, 4, 9},
      // Past 32-bit positions: the last element of an order-70000 triangle.
      {70000, 70000, 70000, 2450035000LL},
      {65536, 65536, 65536, 2147516416LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packed_index(c.i, c.j, c.n), c.pos) << c.i << "," << c.j << "," << c.n;
  }
  // Every position of a small triangle once, row by row.
  const int64_t n = 6;
  int64_t expect = 1;
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t j = i; j <= n; ++j) EXPECT_EQ(packed_index(i, j, n), expect++);
}

TEST(PackedStorage, OrderFromLength) {
  struct Case {
    int64_t len, n;
  } cases[] = {
      {-3, 0},
      {0, 0},
      {1, 1},
      {2, 1},
      {3, 2},
      {5, 2},
      {6, 3},
      {10, 4},
      {268412865LL, 23169},
      {2147516416LL, 65536},
      {2147516415LL, 65535},
      {2450035000LL, 70000},
      {packed_length(3000000000LL), 3000000000LL},
      {packed_length(3000000000LL) - 1, 2999999999LL},
  };
  for (const auto& c : cases) EXPECT_EQ(packed_order(c.len), c.n) << c.len;
}

TEST(PackedStorage, ConversionsBothWays) {
  // Into a 3 x 5 array: all fifteen elements cleared, the leading 3 x 3 filled.
  const std::vector<double> packed{1, 2, 3, 4, 5, 6, 99};
  Matrix<double> full(3, 5, -1.0);
  packed_to_full_r8(packed, full);
  const Matrix<double> expect = Matrix<double>::from_rows({{1, 2, 3, 0, 0}, {2, 4, 5, 0, 0}, {3, 5, 6, 0, 0}});
  EXPECT_EQ(full, expect);
  // full_to_packed reads the lower triangle and leaves positions past the triangle alone.
  const Matrix<float> f = Matrix<float>::from_rows({{1, 20, 30}, {2, 4, 50}, {3, 5, 6}});
  std::vector<float> p(7, -9.0f);
  full_to_packed_r4(f, p);
  EXPECT_EQ(p, (std::vector<float>{1, 2, 3, 4, 5, 6, -9}));
  Matrix<float> back(3, 3);
  packed_to_full_r4(std::span<const float>(p.data(), 6), back);
  EXPECT_EQ(back, Matrix<float>::from_rows({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}));
}

TEST(PackedStorage, NonTriangularLengthUsesTheLargestFittingOrder) {
  // Length 5 holds the order-2 triangle and one element more, which is left alone.
  std::vector<double> p{4, 2, 5, 77};
  p.push_back(-1);
  int32_t rank = 0;
  cholesky_packed_inplace_r8(p, &rank);
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(p, (std::vector<double>{2, 1, 2, 77, -1}));
}

TEST(PackedStorage, ShortArraysStop) {
  Matrix<double> full(3, 3);
  const std::vector<double> five(5, 1.0);
  const std::string out = testing::expect_stop([&] { packed_to_full_r8(five, full); });
  EXPECT_NE(out.find("ERROR: packed_to_full_r8"), std::string::npos) << out;
  Matrix<double> wide(3, 2);
  std::vector<double> six(6);
  testing::expect_stop([&] { full_to_packed_r8(wide, six); });
}

}  // namespace
}  // namespace orvex::dense
