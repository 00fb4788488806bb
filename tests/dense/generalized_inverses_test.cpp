// Generalized inverses (ginv2, invrt, dkmxhf and its driver) and the LU and
// LDL' families: the small cases, random rank-deficient and indefinite matrices
// against numpy, the stops and the thread setting of the LU family.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/generalized_inverses.h"
#include "dense/lu_ldlt.h"
#include "dense_test_util.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "wrapper_test_util.h"

namespace orvex::dense {
namespace {

using testing::capture_stdout;
using testing::count_lines;
using testing::expect_stop;
using testing::general_matrix;
using testing::identity_residual;
using testing::reference_values;
using testing::rows;
using testing::symmetric_matrix;
using testing::TeamSize;

// Stores the upper triangle row by row, the layout that half_stored_index addresses: for n = 3 the
// order is (0,0), (0,1), (0,2), (1,1), (1,2), (2,2). Entries below the diagonal are dropped, so a
// caller's matrix must be symmetric or carry its values in the upper triangle.
std::vector<double> pack(const Matrix<double>& a) {
  std::vector<double> x;
  for (int64_t i = 0; i < a.rows(); ++i)
    for (int64_t j = i; j < a.rows(); ++j) x.push_back(a(i, j));
  return x;
}

// Inverse of pack for a symmetric matrix. half_stored_index takes 1-based indices in either order,
// so (i, j) and (j, i) read the same stored element and both triangles get filled.
Matrix<double> unpack(const std::vector<double>& x, int64_t n) {
  Matrix<double> a(n, n);
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t j = 1; j <= n; ++j) a(i - 1, j - 1) = x[static_cast<size_t>(half_stored_index(i, j, n) - 1)];
  return a;
}

// max |A G A - A|.
double aga_residual(const Matrix<double>& a, const Matrix<double>& g) {
  // A G A = A is the one property that generalized inverses of the same matrix share, so this
  // checks a result without knowing which rows were zeroed. The products are summed in long double
  // to keep the check's own rounding below the error being measured. The result is absolute, so
  // callers scale their bound by the size of A.
  const int64_t n = a.rows();
  Matrix<long double> ag(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      long double s = 0;
      for (int64_t k = 0; k < n; ++k) s += static_cast<long double>(a(i, k)) * g(k, j);
      ag(i, j) = s;
    }
  double worst = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      long double s = 0;
      for (int64_t k = 0; k < n; ++k) s += ag(i, k) * a(k, j);
      worst = std::max(worst, std::fabs(static_cast<double>(s - a(i, j))));
    }
  return worst;
}

// The elapsed time differs from run to run, so only its form is fixed: three decimals, with the
// digits before the point optional. Used with regex_match, it also proves that ginv2 prints
// nothing else.
const std::regex kGinv2Time(R"(    Inverse by ginv2 elapsed time: [0-9]*\.[0-9]{3}\n)");

TEST(Ginv2, SmallCases) {
  // In the "rank 2" case the pivots are 1, 1 and 2 - 1 - 1 = 0. The third row and column are
  // therefore zeroed and the rest is the inverse of the leading 2x2 identity. The tolerance is
  // compared with the pivot's magnitude, so -1e-12 counts as zero and does not stop as a negative
  // pivot.
  struct Case {
    const char* name;
    Matrix<double> a;
    double tol;
    Matrix<double> expect;
    int32_t rank;
  } cases[] = {
      {"empty", Matrix<double>(), 1e-10, Matrix<double>(), 0},
      {"order 1", rows({{4}}), 1e-10, rows({{0.25}}), 1},
      {"rank 2", rows({{1, 0, 1}, {0, 1, 1}, {1, 1, 2}}), 1e-10, rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}), 2},
      {"all zero", Matrix<double>(3, 3), 1e-10, Matrix<double>(3, 3), 0},
      // A pivot equal to the tolerance stays; the upper triangle is not read.
      {"pivot at tolerance", rows({{0.25, 99}, {0, 4}}), 0.25, rows({{4, 0}, {0, 0.25}}), 2},
      {"pivot below tolerance", rows({{0.25, 99}, {0, 4}}), 0.2500001, rows({{0, 0}, {0, 0.25}}), 1},
      {"negative below tolerance", rows({{-1e-12, 0}, {0, 2}}), 1e-10, rows({{0, 0}, {0, 0.5}}), 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case expects, so that rank 0 has to be written by ginv2 itself.
    int32_t rank = -1;
    const std::string out = capture_stdout([&] { ginv2(c.a, c.tol, rank); });
    EXPECT_TRUE(std::regex_match(out, kGinv2Time)) << out;
    EXPECT_EQ(rank, c.rank);
    EXPECT_LT(testing::max_abs_diff(c.a, c.expect), 1e-15);
  }
}

// The second pivot is -3 - 2 * 2 / 4 = -4, so the message must name row 2 and the reduced pivot
// -4, not the -3 stored in the matrix.
TEST(Ginv2, NegativePivotStops) {
  Matrix<double> a = rows({{4, 0}, {2, -3}});
  int32_t rank = 0;
  const std::string out = expect_stop([&] { ginv2(a, 1e-10, rank); });
  EXPECT_EQ(out, runtime::list_fmt(kGinv2NegativePivotText, 2, -4.0) + "\n");
  // The threadsafe style runs the death test in a freshly started process instead of continuing in
  // a bare fork, which matters once OpenMP threads exist. set_stop_throws(false) is called inside
  // the statement, so it changes only the child, where the stop ends the process with status 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runtime::set_stop_throws(false);
        Matrix<double> b = rows({{4, 0}, {2, -3}});
        ginv2(b, 1e-10, rank);
      },
      ::testing::ExitedWithCode(1), "");
  // A pivot that is not a number stops the same way instead of spreading NaN.
  Matrix<double> c = rows({{std::nan(""), 0}, {0, 1}});
  // NaN compares false with every number, so a plain "less than zero" test would let it pass. Only
  // the start of the message is matched, which leaves open how the NaN itself is printed.
  EXPECT_NE(expect_stop([&] { ginv2(c, 1e-10, rank); }).find("ginv2: Negative pivot:"), std::string::npos);
}

TEST(Invrt, SmallCasesAndStops) {
  // Diagonal: reciprocals, no message; n = ld.
  Matrix<double> d = rows({{2, 0, 0}, {0, 4, 0}, {0, 0, -8}});
  EXPECT_EQ(capture_stdout([&] { invrt(d, 3); }), "");
  EXPECT_EQ(d, rows({{0.5, 0, 0}, {0, 0.25, 0}, {0, 0, -0.125}}));
  // A zero first pivot: the warning, then 1e-12 in its place.
  Matrix<double> z = rows({{0, 0}, {0, 2}});
  EXPECT_EQ(capture_stdout([&] { invrt(z, 2); }), runtime::list_fmt(kInvrtZeroPivotText) + "\n");
  // The reciprocal of the 1e-12 that replaced the zero pivot.
  EXPECT_EQ(z(0, 0), 1e12);
  EXPECT_EQ(z(1, 1), 0.5);
  // With the status output: the count, no line.
  Matrix<double> z2 = rows({{0, 0}, {0, 0}});
  int32_t replaced = -1;
  EXPECT_EQ(capture_stdout([&] { invrt(z2, 2, &replaced); }), "");
  EXPECT_EQ(replaced, 2);
  // The leading block of a larger declared dimension; rows past n untouched.
  Matrix<double> big = rows({{4, 2, 7}, {2, 3, 7}, {7, 7, 7}});
  // The leading block (4 2; 2 3) has determinant 8, so its inverse is (3 -2; -2 4) / 8, that is
  // 0.375, -0.25 and 0.5. The 7s around it would show any access past n.
  invrt(big, 2);
  EXPECT_NEAR(big(0, 0), 0.375, 1e-15);
  EXPECT_NEAR(big(0, 1), -0.25, 1e-15);
  EXPECT_NEAR(big(1, 0), -0.25, 1e-15);
  EXPECT_NEAR(big(1, 1), 0.5, 1e-15);
  EXPECT_EQ(big(2, 0), 7);
  EXPECT_EQ(big(2, 2), 7);
  // n <= 0: nothing.
  Matrix<double> one = rows({{5}});
  EXPECT_EQ(capture_stdout([&] { invrt(one, 0); }), "");
  EXPECT_EQ(one(0, 0), 5);
  // n larger than declared.
  Matrix<double> small(2, 3);
  EXPECT_EQ(expect_stop([&] { invrt(small, 3); }), runtime::list_fmt(kInvrtTooLargeText) + "\n");
  // A general (non-symmetric) matrix and a random one, on several team sizes.
  for (int t : {1, 3}) {
    TeamSize team(t);
    const Matrix<double> g = general_matrix(40, 40, 99);
    Matrix<double> gi = g;
    for (int64_t i = 0; i < 40; ++i) gi(i, i) += 8.0;  // natural pivots stay away from zero
    // invrt overwrites its argument, so the shifted matrix is kept to multiply against the
    // inverse.
    const Matrix<double> gg = gi;
    invrt(gi, 40);
    EXPECT_LT(identity_residual(gg, gi), 1e-12);
  }
}

TEST(Dkmxhf, SmallCases) {
  // The lines of one negative pivot at step k, row p.
  auto negative = [](int k, int p, double v) {
    return runtime::list_fmt("negative pivot, ignore sign for log det", k, p, v) + "\n" +
           runtime::list_fmt("no. of negative pivots =", 1) + "\n" +
           " dkmxhf : uneven no. of negative pivots - log determinant not correct !\n";
  };
  // Pivots are taken by largest diagonal magnitude, not in row order. In the "rank 2" case row 3
  // goes first with 2, which leaves 0.5 for both other rows. Row 1 wins the tie and row 2 drops to
  // 0.5 - 0.25 / 0.5 = 0, so row 2 is the zeroed one. The log determinant is ln 2 + ln 0.5 = 0.
  // Unlike in ginv2, a pivot equal to the tolerance is rejected.
  struct Case {
    const char* name;
    Matrix<double> a;
    double tol;
    Matrix<double> expect;
    int32_t rank;
    double logdet;
    std::string out;
  } cases[] = {
      {"order 1", rows({{4}}), 1e-10, rows({{0.25}}), 1, std::log(4.0), ""},
      {"order 1 negative", rows({{-4}}), 1e-10, rows({{-0.25}}), 1, std::log(4.0), negative(1, 1, -4.0)},
      {"order 1 zero", rows({{0}}), 1e-10, rows({{0}}), 0, 0.0,
       "Generalised inverse of matrix with order =    1   and rank =    0\n"},
      {"rank 2", rows({{1, 0, 1}, {0, 1, 1}, {1, 1, 2}}), 1e-10, rows({{2, 0, -1}, {0, 0, 0}, {-1, 0, 1}}), 2, 0.0,
       "Generalised inverse of matrix with order =    3   and rank =    2\n"},
      {"indefinite", rows({{4, 2}, {2, -3}}), 1e-10, rows({{0.1875, 0.125}, {0.125, -0.25}}), 2, std::log(16.0),
       negative(2, 2, -4.0)},
      {"all zero", Matrix<double>(3, 3), 1e-10, Matrix<double>(3, 3), 0, 0.0,
       "Generalised inverse of matrix with order =    3   and rank =    0\n"},
      {"pivot equal to tolerance ends", rows({{2, 0}, {0, 0.5}}), 0.5, rows({{0.5, 0}, {0, 0}}), 1, std::log(2.0),
       "Generalised inverse of matrix with order =    2   and rank =    1\n"},
      {"small pivot", rows({{1e-6, 0}, {0, 2}}), 1e-10, rows({{1e6, 0}, {0, 0.5}}), 2, std::log(2e-6),
       runtime::list_fmt("small pivot ", 2, 1e-6) + "\n"},
      {"full rank", rows({{2, 1}, {1, 2}}), 1e-10, rows({{2.0 / 3, -1.0 / 3}, {-1.0 / 3, 2.0 / 3}}), 2,
       std::log(3.0), ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t n = c.a.rows();
    // The print flag may change only the output. Rank, log determinant and inverse are checked
    // again with printing off, from a freshly packed matrix because dkmxhf works in place.
    for (bool print : {true, false}) {
      std::vector<double> x = pack(c.a);
      int32_t rank = -1;
      double logdet = -99;
      const std::string out = capture_stdout([&] { dkmxhf(x, logdet, c.tol, rank, n, print); });
      EXPECT_EQ(out, print ? c.out : "");
      EXPECT_EQ(rank, c.rank);
      EXPECT_NEAR(logdet, c.logdet, 1e-14);
      EXPECT_LT(testing::max_abs_diff(unpack(x, n), c.expect), 1e-15);
    }
  }
  // For order 4 the first row holds positions 1 to 4 and the second starts at (2,2) = 5, so (2,3)
  // is 6. The swapped pair (3,2) must give the same position.
  EXPECT_EQ(half_stored_index(3, 2, 4), 6);
  EXPECT_EQ(half_stored_index(2, 3, 4), 6);
  EXPECT_EQ(half_stored_index(1, 1, 4), 1);
  EXPECT_EQ(half_stored_index(4, 4, 4), 10);
  // Order 46,341: positions past 2^31 without any array.
  const int64_t n = 46341;
  EXPECT_EQ(half_stored_index(n, n, n), n * (n + 1) / 2);
  EXPECT_GT(n * (n + 1), int64_t{INT32_MAX});  // the 32-bit count n(n+1)/2 would overflow
  EXPECT_EQ(half_stored_index(n - 1, n, n), n * (n + 1) / 2 - 1);
}

// dkmxhf as one sweep of the whole triangle per pivot: the order of operations
// that the blocked sweep must reproduce bit for bit, and its messages in `out`.
void dkmxhf_pivot_by_pivot(std::vector<double>& x, double& logdet, double tol, int32_t& rank, int64_t n,
                           std::string& out) {
  // Takes 0-based indices in either order and reaches the one stored element of the upper
  // triangle, so the sweep below can address column p above and below the diagonal alike.
  auto at = [&](int64_t i, int64_t j) -> double& {
    return x[static_cast<size_t>(half_stored_index(std::min(i, j) + 1, std::max(i, j) + 1, n) - 1)];
  };
  // Step is 0 for a row not yet used as a pivot and 1 afterwards. It keeps a row from being chosen
  // twice and later tells which rows to zero.
  std::vector<int> step(static_cast<size_t>(n), 0);
  std::vector<double> d(static_cast<size_t>(n)), w(static_cast<size_t>(n));
  // The diagonal is worked on in d. The diagonal elements inside x go stale during the sweep and
  // are written again only at the end.
  for (int64_t i = 0; i < n; ++i) d[i] = at(i, i);
  logdet = 0;
  int32_t negatives = 0;
  int64_t k = 0;
  for (; k < n; ++k) {
    int64_t p = -1;
    double big = 0;
    // Picks the unused row with the largest diagonal magnitude and sets p inside the index
    // expression. The strict comparison gives ties to the lowest row. If every candidate is zero,
    // p stays -1, and with a tolerance of zero or more the loop ends before p is used.
    for (int64_t i = 0; i < n; ++i)
      if (step[i] == 0 && std::fabs(d[i]) > big) big = std::fabs(d[p = i]);
    if (big <= tol) break;
    if (big < 1e-5) out += runtime::list_fmt("small pivot ", static_cast<int32_t>(k + 1), d[p]) + "\n";
    step[p] = 1;
    logdet += std::log(std::fabs(d[p]));
    if (d[p] < 0) {
      ++negatives;
      out += runtime::list_fmt("negative pivot, ignore sign for log det", static_cast<int32_t>(k + 1),
                               static_cast<int32_t>(p + 1), d[p]) +
             "\n";
    }
    const double r = 1.0 / d[p];
    // Column p is copied first because the loop below overwrites its elements while later rows
    // still need the old values.
    for (int64_t i = 0; i < n; ++i) w[i] = i == p ? 0.0 : at(i, p);
    for (int64_t i = 0; i < n; ++i) {
      // Skipping rows with a zero multiplier is part of the contract on bits, not just a saving:
      // subtracting a product of -0.0 would turn a stored -0.0 into +0.0. The test on w[j] in the
      // inner loop matters for the same reason and applies only to rows above p.
      if (i == p || w[i] == 0.0) continue;
      const double c = r * w[i];
      d[i] = d[i] - w[i] * c;
      for (int64_t j = i + 1; j < n; ++j)
        if (j != p && (i > p || w[j] != 0.0)) at(i, j) = at(i, j) - w[j] * c;
      // Only the part of column p above the diagonal is stored here. The part beyond it lies in
      // row p and is written after the loop, zeros included.
      if (i < p) at(i, p) = c;
    }
    // Storing -r makes the sweep build the negative of the inverse. For (4 2; 2 -3) the first
    // pivot leaves d = (-0.25, -4) with 0.5 off the diagonal. The second pivot, -4, gives d =
    // (-0.1875, 0.25) and -0.125. Flipping the signs at the end yields 0.1875, 0.125 and -0.25.
    d[p] = -r;
    for (int64_t j = p + 1; j < n; ++j) at(p, j) = r * w[j];
  }
  rank = static_cast<int32_t>(k);
  // Turns the swept triangle into the result. Swept rows change sign, while rows and columns never
  // taken as a pivot are set to +0.0, because what is left there is only the remainder below the
  // tolerance. At full rank nothing is zeroed.
  for (int64_t i = 0; i < n; ++i) {
    if (k < n && step[i] == 0) {
      for (int64_t j = i; j < n; ++j) at(i, j) = 0.0;
      continue;
    }
    at(i, i) = -d[i];
    for (int64_t j = i + 1; j < n; ++j) at(i, j) = k == n || step[j] != 0 ? -at(i, j) : 0.0;
  }
  // The order of these closing lines is part of the expected text: rank first, then the count of
  // negative pivots, then the warning for an odd count.
  if (k < n)
    out += runtime::fmt("(A,I5,A,I5)", "Generalised inverse of matrix with order =", static_cast<int32_t>(n),
                        "   and rank =", rank) +
           "\n";
  if (negatives > 0) out += runtime::list_fmt("no. of negative pivots =", negatives) + "\n";
  if (negatives % 2 == 1) out += " dkmxhf : uneven no. of negative pivots - log determinant not correct !\n";
}

// The blocked sweep gives the bits of the pivot-by-pivot sweep: indefinite,
// rank-deficient (ending inside a block and at a block's end) and sparse
// matrices with signed zeros, for team sizes 1, 3 and 8.
TEST(Dkmxhf, BlockedSweepKeepsTheBits) {
  // Z Z' from an n by m matrix has rank at most m, so the sweep should run out of usable pivots
  // after m steps.
  auto zzt = [](int64_t n, int64_t m, uint64_t seed) {
    const Matrix<double> z = general_matrix(n, m, seed);
    Matrix<double> a(n, n);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) {
        double s = 0;
        for (int64_t q = 0; q < m; ++q) s += z(i, q) * z(j, q);
        a(i, j) = s;
      }
    return a;
  };
  // Keeps only the elements with 7i + 3j divisible by 5 and clears every row and column whose
  // index leaves 4 when divided by 11. That makes 27 of the 300 rows entirely zero, so the rank is
  // at most 273. Cleared elements are -0.0 where i + j is odd and +0.0 elsewhere, which exposes
  // any update that is skipped or added differently.
  Matrix<double> sparse = symmetric_matrix(300, 8300, 0.5);
  for (int64_t j = 0; j < 300; ++j)
    for (int64_t i = 0; i <= j; ++i)
      if ((i * 7 + j * 3) % 5 != 0 || i % 11 == 4 || j % 11 == 4)
        sparse(i, j) = sparse(j, i) = (i + j) % 2 ? -0.0 : 0.0;
  struct Case {
    const char* name;
    Matrix<double> a;
    double tol;
  } cases[] = {
      {"indefinite 300", symmetric_matrix(300, 8100, 0.0), 1e-10},
      {"indefinite 45", symmetric_matrix(45, 8045, 0.0), 1e-10},
      {"rank 40 of 280", zzt(280, 40, 8200), 1e-8},
      {"rank 32 of 100", zzt(100, 32, 8201), 1e-8},
      {"sparse with signed zeros", sparse, 1e-10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t n = c.a.rows();
    std::vector<double> want = pack(c.a);
    double want_logdet = 0;
    int32_t want_rank = 0;
    std::string want_out;
    dkmxhf_pivot_by_pivot(want, want_logdet, c.tol, want_rank, n, want_out);
    for (int team_size : {1, 3, 8}) {
      TeamSize team(team_size);
      std::vector<double> x = pack(c.a);
      double logdet = 0;
      int32_t rank = 0;
      EXPECT_EQ(capture_stdout([&] { dkmxhf(x, logdet, c.tol, rank, n, true); }), want_out);
      EXPECT_EQ(rank, want_rank);
      // Compared as bytes because == treats -0.0 and +0.0 as equal, and a changed sign of zero is
      // one of the differences looked for.
      EXPECT_EQ(std::memcmp(&logdet, &want_logdet, sizeof logdet), 0);
      // An assertion that ends the test, since the byte comparison after it reads x.size()
      // elements from both arrays.
      ASSERT_EQ(x.size(), want.size());
      EXPECT_EQ(std::memcmp(x.data(), want.data(), x.size() * sizeof(double)), 0);
      // The driver: upper triangle in (the lower one is not read), both out.
      Matrix<double> full = c.a;
      // Overwrites the strictly lower triangle with 99, so a driver that read it would give other
      // bits than the reference.
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = j + 1; i < n; ++i) full(i, j) = 99.0;
      capture_stdout([&] { ginv_dkmxhf_driver(full, rank, logdet, c.tol); });
      EXPECT_EQ(rank, want_rank);
      const Matrix<double> g = unpack(want, n);
      EXPECT_EQ(std::memcmp(full.data(), g.data(), static_cast<size_t>(n * n) * sizeof(double)), 0);
    }
  }
}

TEST(Dkmxhf, DriverReportLines) {
  Matrix<double> a = rows({{1, 0, 1}, {77, 1, 1}, {77, 77, 2}});  // lower triangle not read
  int32_t rank = 0;
  double logdet = 1;
  const std::string out = capture_stdout([&] { ginv_dkmxhf_driver(a, rank, logdet, 1e-10); });
  // The 6 elements are the stored triangle, 3 * 4 / 2. The non-zero count covers that triangle
  // too: 2, -1 and 1 make 3, although the full symmetric result holds four non-zero values.
  const std::string expect = runtime::list_fmt(6, "elements in matrix") + "\n" +
                             "Generalised inverse of matrix with order =    3   and rank =    2\n" +
                             runtime::list_fmt("Inversion done") + "\n" +
                             runtime::list_fmt("Rank of matrix                  =", 2) + "\n" +
                             runtime::list_fmt("Log determinant                 =", 0.0) + "\n" +
                             runtime::list_fmt("No. of non-zero elements        =", 3) + "\n";
  EXPECT_EQ(out, expect);
  EXPECT_EQ(a, rows({{2, 0, -1}, {0, 0, 0}, {-1, 0, 1}}));
}

TEST(RandomGeneralizedInverses, RankDeficientAgainstNumpy) {
  TeamSize team(3);
  const Matrix<double> z = general_matrix(60, 40, 5000);
  Matrix<double> a(60, 60);
  for (int64_t j = 0; j < 60; ++j)
    for (int64_t i = 0; i < 60; ++i) {
      double s = 0;
      for (int64_t k = 0; k < 40; ++k) s += z(i, k) * z(j, k);
      a(i, j) = s;
    }
  const int32_t ref_rank = static_cast<int32_t>(reference_values("ginverse", "rank_zzt_60_40.txt").at(0));
  // The largest element of A scales the bound, because aga_residual is an absolute error.
  double amax = 0;
  for (double v : a.values()) amax = std::max(amax, std::fabs(v));
  capture_stdout([&] {
    Matrix<double> g = a;
    int32_t rank = 0;
    ginv2(g, 1e-8, rank);
    EXPECT_EQ(rank, ref_rank);
    // The two routines may return different inverses for one matrix: for the 3x3 rank 2 case
    // above, ginv2 zeroes row 3 and dkmxhf row 2. Each result is therefore held to A G A = A and
    // not compared with the other.
    EXPECT_LE(aga_residual(a, g), 1e-8 * amax);
    Matrix<double> h = a;
    double logdet = 0;
    ginv_dkmxhf_driver(h, rank, logdet, 1e-8);
    EXPECT_EQ(rank, ref_rank);
    EXPECT_LE(aga_residual(a, h), 1e-8 * amax);
  });
}

TEST(RandomGeneralizedInverses, IndefiniteLogDeterminants) {
  TeamSize team(3);
  for (int64_t n : {1, 2, 7, 60}) {
    SCOPED_TRACE(n);
    const Matrix<double> a = symmetric_matrix(n, 6000 + n, 0.0);
    // Holds the sign of the determinant first and the logarithm of its magnitude second.
    const std::vector<double> ref = reference_values("ginverse", "slogdet_sym_" + std::to_string(n) + ".txt");
    std::vector<double> x = pack(a);
    int32_t rank = 0;
    double logdet = 0;
    const std::string out = capture_stdout([&] { dkmxhf(x, logdet, 1e-10, rank, n, true); });
    EXPECT_EQ(rank, n);
    EXPECT_NEAR(logdet, ref[1], 1e-11 * std::max(1.0, std::fabs(ref[1])));
    // An odd number of negative pivots means a negative determinant, so the warning must appear
    // exactly when the reference sign is negative.
    EXPECT_EQ(out.find("uneven no. of negative pivots") != std::string::npos, ref[0] < 0) << out;
    EXPECT_LT(identity_residual(a, unpack(x, n)), 1e-10);
    Matrix<double> f = a;
    std::vector<int32_t> ipiv(static_cast<size_t>(n));
    bool factorized = false;
    double ld2 = 0;
    int32_t rank2 = 0;
    // Computes the same log determinant by a different factorization, with 2x2 blocks possible in
    // D, and so has to agree with the reference to the same bound.
    factor_ldlt(f, ipiv, factorized, &ld2, &rank2);
    EXPECT_TRUE(factorized);
    EXPECT_EQ(rank2, n);
    EXPECT_NEAR(ld2, ref[1], 1e-11 * std::max(1.0, std::fabs(ref[1])));
  }
}

TEST(LuLdlt, SmallCases) {
  // The verbosity of the LU family lives in state shared between tests, so it is put back to its
  // default before anything runs.
  dense::reset_dense_wrapper_state();
  // GetLU of (1,2;2,4): rank 1, ln 2, pivot 1e-8; the second call the same, a untouched.
  Matrix<double> a = rows({{1, 2}, {2, 4}});
  std::vector<int32_t> ipiv(2);
  bool factorized = false;
  double logdet = 0;
  int32_t rank = 0;
  // Row pivoting brings 2 to the top and leaves 2 - 0.5 * 4 = 0 as the second pivot. GetLU puts
  // 1e-8 in its place, and that pivot counts neither for the rank nor for the log determinant,
  // which stays ln 2.
  GetLU(a, ipiv, factorized, &logdet, &rank);
  EXPECT_TRUE(factorized);
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(logdet, std::log(2.0), 1e-15);
  EXPECT_EQ(a(1, 1), 1e-8);
  const Matrix<double> kept = a;
  logdet = 0;
  rank = 0;
  // With factorized already true the matrix is taken as factors and not factored again. The 1e-8
  // put there by the first call must still be left out of the rank.
  GetLU(a, ipiv, factorized, &logdet, &rank);
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(logdet, std::log(2.0), 1e-15);
  EXPECT_EQ(a, kept);
  // Pivots at -1e-8 and -2e-8 (already "factorized": U's diagonal is read).
  Matrix<double> u = rows({{-1e-8, 0}, {0, -2e-8}});
  GetLU(u, ipiv, factorized, &logdet, &rank);
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(logdet, std::log(2e-8), 1e-14);
  // A diagonal matrix is its own U, so factoring it afresh gives the same pivots. The one at -1e-8
  // keeps its value and sign and is only left out of the rank; -2e-8 is counted, by its magnitude.
  bool fresh = false;
  Matrix<double> u2 = rows({{-1e-8, 0}, {0, -2e-8}});
  GetLU(u2, ipiv, fresh, &logdet, &rank);
  EXPECT_EQ(u2(0, 0), -1e-8);
  EXPECT_EQ(rank, 1);
  // SolveLU: x = (1, 1).
  Matrix<double> s = rows({{4, 2}, {2, 3}});
  // The flag is still true from the calls above; left so, GetLU would read s as finished factors.
  factorized = false;
  GetLU(s, ipiv, factorized);
  std::vector<double> b{6, 5}, x(2);
  SolveLU(s, ipiv, b, x);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  bool inverted = false;
  InvertLU(s, ipiv, factorized, inverted);
  EXPECT_TRUE(inverted);
  EXPECT_NEAR(s(0, 0), 0.375, 1e-15);
  EXPECT_NEAR(s(1, 0), -0.25, 1e-15);
  const Matrix<double> inv = s;
  InvertLU(s, ipiv, factorized, inverted);  // already inverted: nothing
  EXPECT_EQ(s, inv);
  // factor_ldlt of diag(4, -1): rank 2, ln 4 (D read by its blocks).
  Matrix<double> d = rows({{4, 0}, {0, -1}});
  factorized = false;
  factor_ldlt(d, ipiv, factorized, &logdet, &rank);
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(logdet, std::log(4.0), 1e-15);
  // A 2x2 block of D: (0 1; 1 0) has eigenvalues 1 and -1.
  Matrix<double> p = rows({{0, 1}, {1, 0}});
  factorized = false;
  factor_ldlt(p, ipiv, factorized, &logdet, &rank);
  // LAPACK marks a 2x2 block of D with negative entries in ipiv. Both diagonal elements are zero
  // here, so rank 2 can only come from the block's eigenvalues.
  EXPECT_LT(ipiv[0], 0);
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(logdet, 0.0, 1e-15);
  // invert_ldlt from (false, false): lower triangle of the inverse, a(1,2) kept.
  Matrix<double> l = rows({{4, 2}, {2, 3}});
  factorized = false;
  inverted = false;
  invert_ldlt(l, ipiv, factorized, inverted);
  // The call factors the matrix itself and then overwrites the factors with the inverse, so
  // factorized must come back false.
  EXPECT_FALSE(factorized);
  EXPECT_TRUE(inverted);
  EXPECT_NEAR(l(0, 0), 0.375, 1e-15);
  EXPECT_NEAR(l(1, 0), -0.25, 1e-15);
  EXPECT_NEAR(l(1, 1), 0.5, 1e-15);
  EXPECT_EQ(l(0, 1), 2);
  std::vector<double> y(2);
  Matrix<double> m = rows({{4, 2}, {2, 3}});
  factorized = false;
  factor_ldlt(m, ipiv, factorized);
  solve_ldlt(m, ipiv, b, y);
  EXPECT_NEAR(y[0], 1.0, 1e-15);
  EXPECT_NEAR(y[1], 1.0, 1e-15);
}

TEST(LuLdlt, AgainstNumpy) {
  TeamSize team(2);
  const Matrix<double> g = general_matrix(7, 7, 7007);
  const Matrix<double> s = symmetric_matrix(7, 6007, 0.0);
  const std::vector<double> b{1.0, -2.0, 3.0, 0.5, 0.0, -1.5, 2.0};
  std::vector<int32_t> ipiv(7);
  std::vector<double> x(7);
  // The bound is relative for reference values above 1 in magnitude and absolute below, so that
  // elements near zero do not demand impossible precision.
  auto near = [](const std::vector<double>& got, const std::vector<double>& ref) {
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], ref[i], 1e-12 * std::max(1.0, std::fabs(ref[i])));
  };
  Matrix<double> a = g;
  bool factorized = false, inverted = false;
  GetLU(a, ipiv, factorized);
  // Solving has to come before InvertLU, which replaces the factors in a with the inverse.
  SolveLU(a, ipiv, b, x);
  near(x, reference_values("ginverse", "lu_solve_7.txt"));
  InvertLU(a, ipiv, factorized, inverted);
  near(a.values(), reference_values("ginverse", "lu_inverse_7.txt"));
  Matrix<double> c = s;
  factorized = false;
  inverted = false;
  factor_ldlt(c, ipiv, factorized);
  solve_ldlt(c, ipiv, b, x);
  near(x, reference_values("ginverse", "ldlt_solve_7.txt"));
  invert_ldlt(c, ipiv, factorized, inverted);
  const std::vector<double> ref = reference_values("ginverse", "ldlt_inverse_7.txt");
  // Only the lower triangle is compared, since invert_ldlt leaves the strictly upper one alone.
  // The reference file is read column by column.
  for (int64_t j = 0; j < 7; ++j)
    for (int64_t i = j; i < 7; ++i)
      EXPECT_NEAR(c(i, j), ref[static_cast<size_t>(i + 7 * j)], 1e-12 * std::max(1.0, std::fabs(ref[i + 7 * j])));
}

// Indefinite matrices of LAPACK's blocked factorization sizes: the lower
// triangle is A's inverse (2x2 blocks of D included), the strictly upper
// triangle keeps what the caller put there, for any team size (LAPACK's own
// sums may round differently with the team).
TEST(LuLdlt, InverseOfLargerIndefiniteMatrices) {
  for (int64_t n : {65, 150}) {
    SCOPED_TRACE(n);
    const Matrix<double> a = symmetric_matrix(n, 9100 + n, 0.0);
    Matrix<double> first;
    for (int team_size : {1, 3}) {
      TeamSize team(team_size);
      Matrix<double> c = a;
      for (int64_t j = 1; j < n; ++j)
        for (int64_t i = 0; i < j; ++i) c(i, j) = 1000.0 + static_cast<double>(i + n * j);
      std::vector<int32_t> ipiv(static_cast<size_t>(n));
      bool factorized = false, inverted = false;
      factor_ldlt(c, ipiv, factorized);
      // Makes sure the matrix really leads to 2x2 blocks in D; without them the inversion of such
      // blocks would go untested.
      EXPECT_TRUE(std::any_of(ipiv.begin(), ipiv.end(), [](int32_t p) { return p < 0; }));
      invert_ldlt(c, ipiv, factorized, inverted);
      EXPECT_TRUE(inverted);
      EXPECT_FALSE(factorized);
      // Mirrors the lower triangle into a full matrix for the residual, while the loop also checks
      // that each upper element still holds its own marker value.
      Matrix<double> g = c;
      for (int64_t j = 1; j < n; ++j)
        for (int64_t i = 0; i < j; ++i) {
          EXPECT_EQ(c(i, j), 1000.0 + static_cast<double>(i + n * j));
          g(i, j) = c(j, i);
        }
      EXPECT_LT(identity_residual(a, g), 1e-9);
      // The team of one runs first and becomes the yardstick for the larger team. The comparison
      // uses a tolerance, not bits.
      if (team_size == 1) first = c;
      else EXPECT_LT(testing::max_abs_diff(c, first), 1e-11);
    }
  }
}

TEST(LuLdlt, ThreadSettingAndVerbosePrints) {
  reset_dense_wrapper_state();
  TeamSize team(16);
  Matrix<double> a = rows({{4, 2}, {2, 3}});
  std::vector<int32_t> ipiv(2);
  bool factorized = false;
  EXPECT_EQ(capture_stdout([&] { GetLU(a, ipiv, factorized); }), "");
  EXPECT_EQ(omp_get_max_threads(), 16);
  // Verbose: the thread line with the caller's team; matrix blocks only up to order 30.
  dense_wrapper_state().lu_verbosity = 1;
  for (int64_t n : {30, 31}) {
    Matrix<double> m = general_matrix(n, n, 11);
    std::vector<int32_t> piv(static_cast<size_t>(n), 0);
    factorized = false;
    const std::string out = capture_stdout([&] { GetLU(m, piv, factorized); });
    EXPECT_EQ(out.rfind(" GetLU           16          16\n", 0), 0u) << out;
    // One line for the team, and up to order 30 two matrix blocks, before and after, of n + 4
    // lines each: 69 lines for n = 30.
    EXPECT_EQ(count_lines(out), n == 31 ? 1 : 1 + 2 * (n + 4));
    if (n == 30) {
      EXPECT_NE(out.find("\n\n Matrix before LU factorization\n   Permutation vector:   0    0"),
                std::string::npos);
      EXPECT_NE(out.find(" Matrix after LU factorization\n"), std::string::npos);
    }
    EXPECT_EQ(omp_get_max_threads(), 16);
  }
  Matrix<double> two = rows({{1, 2}, {3, 4}});
  factorized = false;
  // ipiv still holds 1 2 from the factorization of (4 2; 2 3) at the top of this test, which
  // needed no exchange. Here 3 is the larger element of the first column, so the rows swap: ipiv
  // becomes 2 2 and the first row of U is 3 4.
  const std::string out = capture_stdout([&] { GetLU(two, ipiv, factorized); });
  // The pivot line shows what ipiv holds: the old contents before, DGETRF's after.
  EXPECT_NE(out.find(" Matrix before LU factorization\n   Permutation vector:   1    2\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" Matrix after LU factorization\n   Permutation vector:   2    2\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("          3.000000            4.000000\n"), std::string::npos) << out;
  // With inverted already true InvertLU returns without even its team line, although verbosity is
  // still on.
  bool inverted = true;
  EXPECT_EQ(capture_stdout([&] { InvertLU(two, ipiv, factorized, inverted); }), "");
  reset_dense_wrapper_state();
}

// The LU family runs on the run's team, whatever it is, and says so.
TEST(LuLdlt, RunsAndPrintsTheRunsTeam) {
  reset_dense_wrapper_state();
  dense_wrapper_state().lu_verbosity = 1;
  for (int32_t threads : {1, 2, 5}) {
    runtime::set_run_threads(threads);
    const std::string count = runtime::fmt("(2I12)", threads, threads);
    Matrix<double> a = rows({{4, 2}, {2, 3}});
    std::vector<int32_t> ipiv(2);
    bool factorized = false, inverted = false;
    std::vector<double> b{6, 5}, x(2);
    // Matrices of order 30 or below also print their blocks: only the first line is the team's.
    auto first_line = [](const std::string& out) { return out.substr(0, out.find('\n') + 1); };
    EXPECT_EQ(first_line(capture_stdout([&] { GetLU(a, ipiv, factorized); })), " GetLU " + count + "\n");
    // SolveLU prints no matrix blocks, so its whole output is compared. It has to run between
    // GetLU and InvertLU, while a still holds the factors.
    EXPECT_EQ(capture_stdout([&] { SolveLU(a, ipiv, b, x); }), " SolveLU " + count + "\n");
    EXPECT_EQ(first_line(capture_stdout([&] { InvertLU(a, ipiv, factorized, inverted); })),
              " InvertLU " + count + "\n");
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    EXPECT_EQ(omp_get_max_threads(), threads);
  }
  // Undoes both the thread count and the verbosity, which would otherwise carry over into later
  // tests.
  runtime::reset_thread_state();
  reset_dense_wrapper_state();
}

TEST(LuLdlt, Stops) {
  Matrix<double> z = rows({{1, 2}, {2, 4}});
  std::vector<int32_t> ipiv(2);
  bool factorized = false, inverted = false;
  // The matrix from which GetLU recovers by replacing a pivot stops here. The larger diagonal
  // element, 4, is taken first and leaves 1 - 2 * 2 / 4 = 0 as the second block of D, hence
  // position 2.
  std::string out = expect_stop([&] { factor_ldlt(z, ipiv, factorized); });
  EXPECT_EQ(out, runtime::list_fmt("Error in DSYTRF", 2) + "\n");
  Matrix<double> zero(2, 2);
  factorized = false;
  // invert_ldlt factors first when factorized is false, so an all-zero matrix already fails in
  // DSYTRF, at position 1.
  out = expect_stop([&] { invert_ldlt(zero, ipiv, factorized, inverted); });
  EXPECT_EQ(out, runtime::list_fmt("Error in DSYTRF", 1) + "\n");
  // Factors with a zero 1x1 block of D, small and larger: DSYTRI's message
  // with the block's position.
  for (int64_t n : {3, 70}) {
    // A hand-made factorization: D is ones with a zero in the last place, and ipiv with entry i
    // equal to i means 1x1 blocks without exchanges. Passing factorized as true skips DSYTRF, so
    // the zero is first met by the inversion, which reports position n.
    Matrix<double> d(n, n);
    for (int64_t i = 0; i < n - 1; ++i) d(i, i) = 1.0;
    std::vector<int32_t> identity(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) identity[static_cast<size_t>(i)] = static_cast<int32_t>(i + 1);
    factorized = true;
    inverted = false;
    out = expect_stop([&] { invert_ldlt(d, identity, factorized, inverted); });
    EXPECT_EQ(out, runtime::list_fmt("Error in DSYTRI", static_cast<int32_t>(n)) + "\n");
  }
}

}  // namespace
}  // namespace orvex::dense
