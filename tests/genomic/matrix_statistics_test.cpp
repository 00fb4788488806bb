// The six summary lines byte for byte: a 5 x 5 G against numpy's mean, min,
// max and variances (diagonal divisor n - 1, off-diagonal n·n - n - 1), the
// order-1 and order-0 lines as gfortran prints the same values, the matrix
// unchanged to the bit, and the selected variant against the summary of the
// sub-matrix gathered here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"

namespace orvex::genomic {
namespace {

// Thirty-two blanks put the N in column 33, above the last digit of the count; each title after it
// is right-aligned in 10 columns, like the values.
const std::string kStatisticsHead = std::string(32, ' ') + "N      Mean       Min       Max       Var\n";

// Symmetric, so the order in which the elements are read cannot change a result. The diagonal sums
// to 5.16 (mean 1.032), the other 20 elements to 1.50 (mean 0.075). The order n is set apart from
// the matrix and has to agree with it.
sparse::densem statistics_five_by_five() {
  sparse::densem g;
  g.a = runtime::Matrix<double>::from_rows({{1.02, 0.13, -0.05, 0.21, 0.07},
                                            {0.13, 0.95, 0.02, -0.11, 0.30},
                                            {-0.05, 0.02, 1.10, 0.04, -0.02},
                                            {0.21, -0.11, 0.04, 0.88, 0.16},
                                            {0.07, 0.30, -0.02, 0.16, 1.21}});
  g.n = 5;
  return g;
}

TEST(MatrixStatistics, FiveByFiveAgainstNumpyAndUnchanged) {
  sparse::densem g = statistics_five_by_five();
  const std::vector<double> before = g.a.values();
  matrix_info info = GenomicMatrices{}.G;
  // The trailing blanks must not reach the output: the expected heading ends right after the last
  // word.
  info.title = "Genomic Matrix      ";
  const std::string out = test::capture_stdout([&] { matrix_statistics(g, info); });
  // numpy: diagonal mean 1.032, min 0.88, max 1.21, var(ddof=1) 0.01657;
  // off-diagonal mean 0.075, min -0.11, max 0.30, SS/(25-5-1) 0.0149737.
  EXPECT_EQ(out, " \n Statistic of Genomic Matrix\n" + kStatisticsHead +
                     "     Diagonal                   5     1.032     0.880     1.210     0.017\n"
                     "     Off-diagonal              20     0.075    -0.110     0.300     0.015\n \n");
  // Compares bytes, not values, so even a 0.0 turned into -0.0 would fail.
  EXPECT_EQ(std::memcmp(before.data(), g.a.data(), before.size() * sizeof(double)), 0);
}

TEST(MatrixStatistics, OrderOneAndZeroAsGfortranPrintsThem) {
  sparse::densem g;
  g.a = runtime::Matrix<double>(1, 1, 2.5);
  // With n = 1 the diagonal divisor n - 1 is 0, and 0 / 0 prints as NaN. There is no off-diagonal
  // element to give a min or max, so those two fields of 10 fill with asterisks.
  g.n = 1;
  matrix_info info;
  info.title = "one";
  EXPECT_EQ(test::capture_stdout([&] { matrix_statistics(g, info); }),
            " \n Statistic of one\n" + kStatisticsHead +
                "     Diagonal                   1     2.500     2.500     2.500       NaN\n"
                "     Off-diagonal               0       NaN********************       NaN\n \n");
  // Order 0 makes both divisors -1, and a zero sum divided by -1 is the negative zero printed as
  // -0.000.
  sparse::densem e;
  EXPECT_EQ(test::capture_stdout([&] { matrix_statistics(e, info); }),
            " \n Statistic of one\n" + kStatisticsHead +
                "     Diagonal                   0       NaN********************    -0.000\n"
                "     Off-diagonal               0       NaN********************    -0.000\n \n");
}

TEST(MatrixStatistics, LargeValuesPrintAsterisksAndTheCountIs64Bit) {
  MatrixSummary s;
  s.n_diagonal = 50000;
  // 50000 * 50000 is 2500000000, above the 32-bit limit of 2147483647, so the first factor is
  // widened before the multiplication.
  s.n_off = int64_t{50000} * 50000 - 50000;
  // Values around the edge of a field of 10 with three decimals: 1000000.000 and -100000.000 need
  // 11 characters and become asterisks, while 999999.999 and -99999.999 just fit.
  s.mean_d = 1e6;
  s.min_d = -1e5;
  s.max_d = 999999.9994;
  s.var_d = -99999.9994;
  const std::string out = test::capture_stdout([&] { print_matrix_summary(s, "t"); });
  EXPECT_NE(out.find("     Diagonal               50000********************999999.999-99999.999\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     Off-diagonal      2499950000"), std::string::npos) << out;
}

TEST(MatrixStatistics, SelectedEqualsTheGatheredSubMatrix) {
  sparse::densem g = statistics_five_by_five();
  g.at(3, 1) = 7.0;  // not symmetric: the gathering keeps rows and columns apart
  matrix_info info;
  info.title = "Sel";
  // Flag 0 keeps a row and its column; other values, negative ones too, drop both. Rows 1, 3 and 5
  // remain.
  const std::vector<int32_t> flags = {0, 2, 0, -1, 0};
  sparse::densem b;
  const int keep[] = {1, 3, 5};
  sparse::init_densem(b, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) b.at(i, j) = g.at(keep[i - 1], keep[j - 1]);
  const std::vector<double> before = g.a.values();
  const std::string got = test::capture_stdout([&] { matrix_statistics_selected(g, info, flags); });
  // Both calls use the same title, so the whole texts can be compared. The six off-diagonal
  // elements sum to 7.05, mean 1.175, and their variance divides by 9 - 3 - 1 = 5.
  EXPECT_EQ(got, test::capture_stdout([&] { matrix_statistics(b, info); }));
  // numpy on the gathered 3 x 3 block.
  EXPECT_NE(got.find("     Off-diagonal               6     1.175    -0.050     7.000     8.146"),
            std::string::npos)
      << got;
  EXPECT_EQ(g.a.values(), before);
  // Nothing selected: both counts 0.
  const std::string none = test::capture_stdout([&] {
    matrix_statistics_selected(g, info, std::vector<int32_t>{1, 1, 1, 1, 1});
  });
  EXPECT_NE(none.find("     Diagonal                   0"), std::string::npos) << none;
  EXPECT_NE(none.find("     Off-diagonal               0"), std::string::npos) << none;
  EXPECT_NE(test::expect_stop([&] {
              // Two flags for a matrix of order 5 have to stop the run.
              matrix_statistics_selected(g, info, std::vector<int32_t>{0, 0});
            }).find(matrix_statistics_msg::kFewFlags),
            std::string::npos);
}

TEST(MatrixStatistics, ChunkedSumsMatchPlainSumsOnALargeMatrix) {
  // 2500 rows cross a chunk boundary; the plain two-pass sums here are the
  // independent reference (agreement far below the printed digits).
  const int64_t n = 2500;
  std::vector<double> a(static_cast<size_t>(n * n));
  uint64_t state = 88172645463325252ull;
  for (double& v : a) {
    // The state must start nonzero, since shifts and xors keep 0 at 0. The values run from 100.000
    // to 199.999.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    v = 100.0 + static_cast<double>(state % 100000) / 1000.0;
  }
  // The diagonal, 1000 to 1006, lies above the other values, so a diagonal element taken for an
  // off-diagonal one would show in max_o.
  for (int64_t i = 0; i < n; ++i) a[static_cast<size_t>(i * n + i)] = 1000.0 + static_cast<double>(i % 7);
  const MatrixSummary s = summarize_matrix(a.data(), n, n, 3);
  double S = 0, Sd = 0, mn = 1e300, mx = -1e300;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      const double v = a[static_cast<size_t>(j * n + i)];
      S += v;
      if (i == j) {
        Sd += v;
      } else {
        mn = std::min(mn, v);
        mx = std::max(mx, v);
      }
    }
  const double mo = (S - Sd) / static_cast<double>(n * n - n);
  double ss = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i)
      if (i != j) ss += (a[static_cast<size_t>(j * n + i)] - mo) * (a[static_cast<size_t>(j * n + i)] - mo);
  // The sums may round differently from the plain loops, hence a tolerance; min and max involve no
  // rounding and must be equal.
  EXPECT_NEAR(s.mean_o, mo, 1e-9);
  EXPECT_NEAR(s.var_o, ss / static_cast<double>(n * n - n - 1), 1e-7);
  EXPECT_EQ(s.min_o, mn);
  EXPECT_EQ(s.max_o, mx);
  EXPECT_EQ(s.min_d, 1000.0);
  EXPECT_EQ(s.max_d, 1006.0);
  // The same bits on any team.
  const MatrixSummary one = summarize_matrix(a.data(), n, n, 1);
  EXPECT_EQ(std::memcmp(&one, &s, sizeof s), 0);
}

}  // namespace
}  // namespace orvex::genomic
