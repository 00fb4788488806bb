// Team copies of matrices: the copy is exact to the bit on any team, touches
// nothing outside the destination's extents and runs on the team it is given.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/matrix_copy.h"
#include "runtime/threads.h"

namespace orvex::runtime {
namespace {

// Values whose bits a conversion or arithmetic would change: signed zero,
// a subnormal, a NaN with a payload, infinities, and ordinary values.
double awkward_value(int64_t k) {
  switch (k % 7) {
    case 0:
      return -0.0;
    case 1:
      return std::numeric_limits<double>::denorm_min() * static_cast<double>(k + 1);
    case 2:
      return std::bit_cast<double>(uint64_t{0x7ff0000000000000} | static_cast<uint64_t>(k + 1));
    case 3:
      return k % 2 == 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    default:
      return std::ldexp(static_cast<double>(k) / 3.0, static_cast<int>(k % 41) - 20);
  }
}

class MatrixCopy : public ::testing::Test {
 protected:
  void SetUp() override { thread_state().record_teams = true; }
  void TearDown() override { reset_thread_state(); }
};

TEST_F(MatrixCopy, ExactOnTeamsOneAndThreeInsideTheExtents) {
  // Views over a larger store: plain columns, a block with a leading
  // dimension past its rows, rows as the contiguous direction, and shapes
  // with fewer columns than the team.
  struct Case {
    int64_t rows, cols, row_stride, col_stride, offset;
  };
  const Case cases[] = {
      {37, 23, 1, 37, 0}, {11, 9, 1, 16, 5}, {6, 13, 13, 1, 2}, {50, 2, 1, 50, 0}, {1, 1, 1, 1, 3}, {0, 4, 1, 0, 0},
  };
  const double sentinel = std::bit_cast<double>(uint64_t{0x7ff8dead0000beef});
  for (const Case& c : cases) {
    const int64_t span =
        c.offset + (c.rows > 0 && c.cols > 0 ? (c.rows - 1) * c.row_stride + (c.cols - 1) * c.col_stride + 1 : 0) +
        3;
    std::vector<double> from(static_cast<size_t>(span));
    for (int64_t k = 0; k < span; ++k) from[static_cast<size_t>(k)] = awkward_value(k);
    const MatrixRef<const double> src(from.data() + c.offset, c.rows, c.cols, c.row_stride, c.col_stride);
    for (const int team : {1, 3}) {
      std::vector<double> to(static_cast<size_t>(span), sentinel);
      const MatrixRef<double> dst(to.data() + c.offset, c.rows, c.cols, c.row_stride, c.col_stride);
      thread_state().teams.clear();
      copy_columns(src, dst, team, "copy test");
      std::vector<bool> inside(static_cast<size_t>(span), false);
      for (int64_t j = 0; j < c.cols; ++j)
        for (int64_t i = 0; i < c.rows; ++i) {
          EXPECT_EQ(std::bit_cast<uint64_t>(dst(i, j)), std::bit_cast<uint64_t>(src(i, j)))
              << c.rows << "x" << c.cols << " team " << team << " at " << i << "," << j;
          inside[static_cast<size_t>(&dst(i, j) - to.data())] = true;
        }
      for (int64_t k = 0; k < span; ++k)
        if (!inside[static_cast<size_t>(k)]) {
          EXPECT_EQ(std::bit_cast<uint64_t>(to[static_cast<size_t>(k)]), std::bit_cast<uint64_t>(sentinel))
              << c.rows << "x" << c.cols << " team " << team << " outside at " << k;
        }
      if (c.cols > 0) {
        ASSERT_EQ(thread_state().teams.size(), 1u);
        EXPECT_EQ(thread_state().teams[0].label, "copy test");
        EXPECT_EQ(thread_state().teams[0].team, team);
      }
    }
  }
}

TEST_F(MatrixCopy, NewMatrixHoldsTheViewAndUnsetRoomHasItsExtents) {
  Matrix<double> big(9, 8);
  for (int64_t j = 0; j < 8; ++j)
    for (int64_t i = 0; i < 9; ++i) big(i, j) = awkward_value(i + 9 * j);
  for (const int team : {1, 3}) {
    const Matrix<double> c = copy_on_team(big.ref().block(2, 1, 5, 6), team, "copy test");
    ASSERT_EQ(c.rows(), 5);
    ASSERT_EQ(c.cols(), 6);
    for (int64_t j = 0; j < 6; ++j)
      for (int64_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(c(i, j)), std::bit_cast<uint64_t>(big(i + 2, j + 1))) << team;
  }
  const Matrix<double> unset(4, 7, kLeaveUnset);
  EXPECT_EQ(unset.rows(), 4);
  EXPECT_EQ(unset.cols(), 7);
  EXPECT_NE(unset.data(), nullptr);
  // The value-giving constructor still sets every element.
  const Matrix<double> zeros(3, 2);
  EXPECT_EQ(zeros.values(), std::vector<double>(6, 0.0));
}

// A reshape with unset elements keeps room that is large enough (its pages
// already touched) and takes larger room without copying the old elements.
TEST_F(MatrixCopy, UnsetReshapeKeepsLargeEnoughRoom) {
  Matrix<int32_t> m(10, 4);
  const int32_t* room = m.data();
  m.assign_unset(7, 4);
  EXPECT_EQ(m.rows(), 7);
  EXPECT_EQ(m.cols(), 4);
  EXPECT_EQ(m.data(), room);
  m.assign_unset(3, 2);
  EXPECT_EQ(m.data(), room);
  m.assign_unset(30, 4);
  EXPECT_EQ(m.rows(), 30);
  for (int64_t j = 0; j < 4; ++j)
    for (int64_t i = 0; i < 30; ++i) m(i, j) = static_cast<int32_t>(i + 100 * j);
  EXPECT_EQ(m(29, 3), 329);
  m.assign(2, 2, 5);
  EXPECT_EQ(m.values(), std::vector<int32_t>(4, 5));
}

TEST_F(MatrixCopy, ReservedZerosOnAnyTeam) {
  // Large enough for the huge-page request (over 64 MB) and small shapes,
  // including no columns; every element +0.0 on teams 1 and 3.
  for (const auto& [rows, cols] : {std::pair<int64_t, int64_t>{3000, 3000}, {7, 5}, {4, 0}})
    for (const int team : {1, 3}) {
      const Matrix<double> z = reserved_zeros(rows, cols, team, "zeros");
      ASSERT_EQ(z.rows(), rows);
      ASSERT_EQ(z.cols(), cols);
      for (int64_t k = 0; k < rows * cols; ++k)
        ASSERT_EQ(std::bit_cast<uint64_t>(z.data()[k]), uint64_t{0}) << rows << " " << k << " team " << team;
    }
}

}  // namespace
}  // namespace orvex::runtime
