// The parallel column product against a plain triple loop of fused
// multiply-adds in the same order (so equality is exact), on one and on four
// threads and in every processor build, for a stored L, a strided section of
// C, a C whose room is unset on entry and an L gathered through two code
// lists. The BLAS form against a plain sum to rounding and across teams bit
// for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/cpu_dispatch.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "singlestep/parallel_column_product.h"

namespace orvex::singlestep {
namespace {

namespace rt = orvex::runtime;

// Values with many significant bits, so a change of summation order shows.
rt::Matrix<double> pcp_values(int64_t rows, int64_t cols, uint64_t seed) {
  rt::Matrix<double> m(rows, cols);
  uint64_t s = seed;
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      m(i, j) = static_cast<double>(static_cast<int64_t>(s >> 11)) / 9007199254740992.0 - 0.37;
    }
  return m;
}

TEST(ParallelColumnProduct, StoredMatchesTripleLoopOnAnyTeamAndBuild) {
  struct Shape {
    int64_t rows, K, cols;
  };
  // One block; then several blocks of rows, with partial ones; then
  // several blocks of k (the longest block holds 1,024).
  for (const Shape& sh : {Shape{37, 23, 29}, Shape{300, 600, 11}, Shape{50, 2100, 7}}) {
    const int64_t rows = sh.rows, K = sh.K, cols = sh.cols;
    const rt::Matrix<double> L = pcp_values(rows, K, 1);
    const rt::Matrix<double> R = pcp_values(K, cols, 2);
    const rt::Matrix<double> C0 = pcp_values(rows, cols, 3);
    rt::Matrix<double> want = C0, want_fresh(rows, cols);
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t k = 0; k < K; ++k)
        for (int64_t r = 0; r < rows; ++r) {
          want(r, j) = std::fma(L(r, k), R(k, j), want(r, j));
          want_fresh(r, j) = std::fma(L(r, k), R(k, j), want_fresh(r, j));
        }
    for (int cap : {-1, 1, 0}) {
      rt::cpu_state().build_cap = cap;
      for (int threads : {1, 4, 0}) {
        rt::Matrix<double> C = C0;
        parallel_column_product(L, R, C, threads);
        EXPECT_EQ(C.values(), want.values()) << rows << " rows, build cap " << cap << ", " << threads << " threads";
        // Room holding anything (here not-a-number) receives L R alone.
        rt::Matrix<double> F(rows, cols, std::numeric_limits<double>::quiet_NaN());
        parallel_column_product_into(L, R, F, threads);
        EXPECT_EQ(F.values(), want_fresh.values())
            << rows << " rows, build cap " << cap << ", " << threads << " threads, unset room";
      }
    }
    rt::reset_cpu_state();
    // C as the transposed view of a row-major array (row stride = cols).
    std::vector<double> rowmajor(static_cast<size_t>(rows * cols));
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t j = 0; j < cols; ++j) rowmajor[static_cast<size_t>(r * cols + j)] = C0(r, j);
    parallel_column_product(L, R, rt::MatrixRef<double>(rowmajor.data(), rows, cols, cols, 1), 4);
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t j = 0; j < cols; ++j) ASSERT_EQ(rowmajor[static_cast<size_t>(r * cols + j)], want(r, j));
  }
}

TEST(ParallelColumnProduct, GatheredReadsTheCodedElements) {
  const int64_t n = 11;
  const rt::Matrix<double> A = pcp_values(n, n, 4);
  const std::vector<int32_t> rows = {2, 5, 6, 9, 11, 1};
  const std::vector<int32_t> cols = {3, 10, 7, 4, 8};
  const int64_t ncol = 9;
  const rt::Matrix<double> R = pcp_values(static_cast<int64_t>(cols.size()), ncol, 5);
  rt::Matrix<double> want(static_cast<int64_t>(rows.size()), ncol);
  for (int64_t j = 0; j < ncol; ++j)
    for (size_t k = 0; k < cols.size(); ++k)
      for (size_t r = 0; r < rows.size(); ++r)
        want(static_cast<int64_t>(r), j) =
            std::fma(A(rows[r] - 1, cols[k] - 1), R(static_cast<int64_t>(k), j), want(static_cast<int64_t>(r), j));
  rt::reset_thread_state();
  rt::thread_state().record_teams = true;
  for (int threads : {1, 4}) {
    rt::Matrix<double> C(static_cast<int64_t>(rows.size()), ncol);
    parallel_column_product_gathered(A, rows, cols, R, C, threads);
    EXPECT_EQ(C.values(), want.values()) << threads << " threads";
    rt::Matrix<double> F(static_cast<int64_t>(rows.size()), ncol, std::numeric_limits<double>::quiet_NaN());
    parallel_column_product_gathered(A, rows, cols, R, F, threads, true);
    EXPECT_EQ(F.values(), want.values()) << threads << " threads, unset room";
  }
  const auto teams = rt::thread_state().teams;
  rt::reset_thread_state();
  ASSERT_EQ(teams.size(), 4U);
  EXPECT_EQ(teams[0].team, 1);
  EXPECT_EQ(teams[1].team, 1);
  EXPECT_EQ(teams[2].team, 4);
  EXPECT_EQ(teams[3].team, 4);
}

// The BLAS forms: the same bits on teams of 1, 4 and 8 (runs of columns or
// of rows cut at other places), agreeing with a plain sum to rounding, with
// R stored by columns and read across as a transposed view; K = 0 gives
// zeros.
TEST(ParallelColumnProduct, BlasFormSameBitsOnAnyTeam) {
  struct Shape {
    int64_t rows, K, cols;
  };
  for (const Shape& sh :
       {Shape{37, 23, 29}, Shape{300, 600, 101}, Shape{50, 517, 1001}, Shape{1001, 517, 50}, Shape{9, 0, 30}}) {
    const int64_t rows = sh.rows, K = sh.K, cols = sh.cols;
    const rt::Matrix<double> L = pcp_values(rows, K, 6);
    const rt::Matrix<double> R = pcp_values(K, cols, 7);
    rt::Matrix<double> Rt(cols, K);  // R' stored, so that R is its view across
    for (int64_t k = 0; k < K; ++k)
      for (int64_t j = 0; j < cols; ++j) Rt(j, k) = R(k, j);
    const rt::MatrixRef<const double> r_across(Rt.data(), K, cols, cols, 1);
    double scale = 0.0;
    rt::Matrix<double> want(rows, cols);
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t k = 0; k < K; ++k)
        for (int64_t r = 0; r < rows; ++r) {
          want(r, j) += L(r, k) * R(k, j);
          scale = std::max(scale, std::abs(L(r, k) * R(k, j)));
        }
    std::vector<double> first[4];  // team 1's, for R by columns and across, split by columns and by rows
    for (int threads : {1, 4, 8}) {
      for (const int form : {0, 1, 2, 3}) {
        const bool across = form % 2 == 1;
        rt::Matrix<double> C(rows, cols, std::numeric_limits<double>::quiet_NaN());
        if (form < 2) {
          blas_column_product(L, across ? r_across : R.ref(), C, threads);
        } else {
          blas_row_product(L, across ? r_across : R.ref(), C, threads);
        }
        for (int64_t j = 0; j < cols; ++j)
          for (int64_t r = 0; r < rows; ++r)
            ASSERT_NEAR(C(r, j), want(r, j), 1e-14 * static_cast<double>(K) * scale)
                << rows << " rows, " << threads << " threads, element " << r << ", " << j;
        std::vector<double>& ref = first[form];
        if (ref.empty()) ref = C.values();
        EXPECT_EQ(C.values(), ref) << rows << " rows, " << threads << " threads, form " << form;
      }
    }
  }
}

}  // namespace
}  // namespace orvex::singlestep
