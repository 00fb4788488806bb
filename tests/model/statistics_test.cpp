// Statistics helpers: vector and matrix statistics, running statistics, the
// closed formulas, the subclass table and the two-factor reordering. Random
// cases against Python's statistics module and numpy/scipy (committed data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/closed_formulas.h"
#include "model/running_stats.h"
#include "model/stats_vectors.h"
#include "runtime/format.h"

namespace orvex::model {
namespace {

using V = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Expected messages go through the runtime's own list formatting, so the tests compare the text
// and not a copied layout.
std::string line(std::string_view text) { return runtime::list_fmt(text) + "\n"; }

// SplitMix64 values in [-5, 5), as the reference generator makes them.
struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits fill a double's mantissa exactly and give a value in [0, 1), which is then
  // stretched and shifted: a shifted value of 2^52 becomes 0.5 and then 0.0.
  double value() { return static_cast<double>(next() >> 11) * 0x1p-53 * 10.0 - 5.0; }
};

// Gives one row per line of a data file, with an empty row for a blank line. A file that cannot be
// opened gives no rows, which is why callers assert the row count before indexing. A word that
// does not parse fails the test, but reading goes on.
std::vector<V> read_rows(const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/model/" + name);
  std::vector<V> rows;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    V row;
    std::string w;
    while (words >> w) {
      double v = 0;
      EXPECT_EQ(runtime::list_read_str(w, v), 0) << w;
      row.push_back(v);
    }
    rows.push_back(row);
  }
  return rows;
}

// The tolerance is relative above magnitude 1 and absolute below it: with rel 1e-12, want = 100
// allows 1e-10 and want = 0.01 allows 1e-12. This keeps values near zero from needing an
// impossible precision.
void expect_rel(double got, double want, double rel) {
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want)));
}

// The switches that silence the zero-variance lines outlive a call, so they are reset on both
// sides of a test; otherwise one test could mute the lines another expects.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_stats_switches_state(); }
  void TearDown() override { reset_stats_switches_state(); }
};

TEST_F(StatisticsTest, VectorCases) {
  const V x{1, 2, 3, 4};
  EXPECT_EQ(mean(x), 2.5);
  EXPECT_EQ(variance(x), 1.6666666666666667);
  EXPECT_TRUE(std::isnan(variance(V{5})));
  EXPECT_EQ(variance(V{}), 0.0);
  EXPECT_EQ(mean(V{}), 0.0);
  const V a{1, 2, 3}, b{2, 4, 6}, c{6, 4, 2};
  EXPECT_EQ(covariance(a, b), 2.0);
  EXPECT_EQ(correlation(a, b), 1.0);
  EXPECT_EQ(correlation(a, c), -1.0);
  EXPECT_EQ(correlation_by_sums(a, c), -1.0);
  // The optional 4 and 1 match the variances of b and a, and the covariance 2 over sqrt(4 * 1)
  // gives 1.
  EXPECT_EQ(correlation(a, b, std::nullopt, 4.0, 1.0), 1.0);
  // With no elements the covariance is NaN, whereas the variance and mean of an empty vector are
  // 0.
  EXPECT_TRUE(std::isnan(covariance(V{}, V{})));
  // A strided view: every second element of a longer array.
  const V wide{1, 99, 2, 99, 3, 99, 4, 99};
  EXPECT_EQ(mean(StatsVector(wide.data(), 4, 2)), 2.5);
}

// The third argument of correlation turns its zero-variance lines on or off, and the choice stays
// for later calls that leave it out. The calls below therefore depend on their order: false at one
// call silences the next one, and true brings the lines back.
TEST_F(StatisticsTest, ZeroVarianceLinesAndStickySwitches) {
  const V k{2, 2, 2}, a{1, 2, 3};
  std::string out = test::capture_stdout([&] { EXPECT_EQ(correlation(k, a), 0.0); });
  EXPECT_EQ(out, line(kStatsMsgVarFirstZero));
  out = test::capture_stdout([&] { EXPECT_EQ(correlation(k, k), 0.0); });
  EXPECT_EQ(out, line(kStatsMsgVarFirstZero) + line(kStatsMsgVarSecondZero));
  out = test::capture_stdout([&] { EXPECT_EQ(correlation(a, k, false), 0.0); });
  EXPECT_EQ(out, "");
  out = test::capture_stdout([&] { correlation(k, k); });
  EXPECT_EQ(out, "");
  // The other routine keeps its own switch.
  out = test::capture_stdout([&] { EXPECT_EQ(correlation_by_sums(k, a), 0.0); });
  EXPECT_EQ(out, line(kStatsMsgVarFirstZero));
  out = test::capture_stdout([&] { correlation_by_sums(k, k, false); });
  EXPECT_EQ(out, "");
  out = test::capture_stdout([&] { correlation(k, k, true); });
  EXPECT_EQ(out, line(kStatsMsgVarFirstZero) + line(kStatsMsgVarSecondZero));
  // Length-1 pairs: NaN from the variances, 0 from the sums.
  EXPECT_TRUE(std::isnan(correlation(V{1}, V{2})));
  // correlation_by_sums was silenced above, so without this reset the two lines expected next
  // would not appear.
  reset_stats_switches_state();
  out = test::capture_stdout([&] { EXPECT_EQ(correlation_by_sums(V{1}, V{2}), 0.0); });
  EXPECT_EQ(out, line(kStatsMsgVarFirstZero) + line(kStatsMsgVarSecondZero));
  // An empty x: 0 and the line for the first vector.
  out = test::capture_stdout([&] { EXPECT_EQ(correlation(V{}, a), 0.0); });
  // The order of the lines shows the path: correlation reports the lengths, then covariance does
  // so again, and last the variance of the empty x, which is 0, is reported.
  EXPECT_EQ(out, line(kStatsMsgLengthsCorr) + line(kStatsMsgLengthsCovar) + line(kStatsMsgVarFirstZero));
}

// Covariance takes n from its first argument and the two plain sums over whole vectors, while the
// products stop at the shorter one. With x first this is (50 - 10 * 30 / 4) / 3, with y first (50
// - 30 * 10 / 2) / 1, so swapping the arguments changes the result.
TEST_F(StatisticsTest, LengthsThatDifferReadNothingOutside) {
  // The shorter vector sits at the end of its allocation; the product sums pair 2 elements.
  const V x{1, 2, 3, 4};
  const V y{10, 20};
  std::string out = test::capture_stdout([&] {
    EXPECT_EQ(covariance(x, y), (1 * 10 + 2 * 20 - 10.0 * 30.0 / 4.0) / 3.0);
    EXPECT_EQ(covariance(y, x), (1 * 10 + 2 * 20 - 30.0 * 10.0 / 2.0) / 1.0);
  });
  EXPECT_EQ(out, line(kStatsMsgLengthsCovar) + line(kStatsMsgLengthsCovar));
  out = test::capture_stdout([&] { correlation_by_sums(x, y); });
  EXPECT_EQ(out, line(kStatsMsgLengthsCorr));
}

TEST_F(StatisticsTest, SortCases) {
  V v{3, 1, 2};
  quicksort_descending(v);
  EXPECT_EQ(v, (V{3, 2, 1}));
  v = {1, 2, 3};
  // The bounds are 1-based and inclusive, so positions 2 and 3 are sorted and the first element
  // stays. Bounds in reverse order, as in the next case, mean an empty range.
  quicksort_descending(v, 2, 3);
  EXPECT_EQ(v, (V{1, 3, 2}));
  v = {1, 2, 3};
  quicksort_descending(v, 3, 2);
  EXPECT_EQ(v, (V{1, 2, 3}));
  // 10^6 random and constant values against std::sort, without a deep stack.
  std::mt19937_64 rng(5);
  V r(1000000);
  // About ten copies of each value, so runs of equal elements are covered as well.
  for (double& d : r) d = static_cast<double>(rng() % 100000);
  V want = r;
  std::sort(want.begin(), want.end(), std::greater<double>());
  quicksort_descending(r);
  EXPECT_EQ(r, want);
  V same(1000000, 3.5);
  quicksort_descending(same);
  EXPECT_EQ(same, V(1000000, 3.5));
  // Input already in the opposite order is a classic bad case for a quicksort, in time as well as
  // in recursion depth.
  V ascending(1000000);
  for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<double>(i);
  quicksort_descending(ascending);
  EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end(), std::greater<double>()));
}

// percentile takes the element at position n * p, cut to a whole number, in descending order, and
// needs at least 100 values. For the values 1 to 100, p = 0.05 is the 5th largest, 96, and p =
// 0.999 gives position 99, which holds 2.
TEST_F(StatisticsTest, PercentileAndMedian) {
  V v99(99, 1.0);
  std::string out = test::capture_stdout([&] { EXPECT_EQ(percentile(v99, 0.5), 0.0); });
  EXPECT_EQ(out, line(kStatsMsgPercentile));
  V v100(100);
  for (int i = 0; i < 100; ++i) v100[static_cast<size_t>(i)] = 100 - i;  // any order
  std::shuffle(v100.begin(), v100.end(), std::mt19937(3));
  EXPECT_EQ(percentile(v100, 0.05), 96);
  EXPECT_EQ(percentile(v100, 0.999), 2);
  // Positions outside 1..n are taken as the ends.
  EXPECT_EQ(percentile(v100, 0.0), 100);
  EXPECT_EQ(percentile(v100, 2.0), 1);
  EXPECT_EQ(percentile(v100, -1.0), 100);
  EXPECT_EQ(median(V{5, 1, 3}), 3);
  EXPECT_EQ(median(V{4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(median(V{})));
  // With a NaN present the sort decides, as it always did.
  const V with_nan{4, kNaN, 1, 3, 2};
  V sorted = with_nan;
  quicksort_descending(sorted);
  // NaN has no place in the order, so the test does not fix a number; it asks for whatever the
  // sort leaves in the middle.
  const double m = median(with_nan);
  EXPECT_TRUE(m == sorted[2] || (std::isnan(m) && std::isnan(sorted[2])));
  // The four entries are minimum, median, mean and maximum. For an empty vector the ends keep
  // their starting values, so the minimum is larger than the maximum.
  const auto s = vector_summary(V{2, 9, 4});
  EXPECT_EQ(s, (std::array<double, 4>{2, 4, 5, 9}));
  const auto e = vector_summary(V{});
  EXPECT_EQ(e[0], kStatsHuge);
  EXPECT_TRUE(std::isnan(e[1]));
  EXPECT_EQ(e[2], 0.0);
  EXPECT_EQ(e[3], -kStatsHuge);
}

TEST_F(StatisticsTest, MatrixSummaries) {
  const auto m = dense::Matrix<double>::from_rows({{4, 1, 2}, {1, 9, 3}, {2, 3, 5}});
  auto s = diag_offdiag_summary(m);
  EXPECT_EQ(s[0], (std::array<double, 4>{4, 5, 6, 9}));
  EXPECT_EQ(s[1], (std::array<double, 4>{1, 2, 2, 3}));
  const std::string out = test::capture_stdout([&] { print_diag_offdiag_stats(m); });
  const std::string expected =
      line(kStatsDiagonalHeading) +
      "        4.0000000000        5.0000000000        6.0000000000        9.0000000000\n" +
      line(kStatsOffDiagonalHeading) +
      "        1.0000000000        2.0000000000        2.0000000000        3.0000000000\n";
  EXPECT_EQ(out, expected);
  // Only the upper triangle counts.
  auto u = m;
  u(2, 0) = 100;
  EXPECT_EQ(diag_offdiag_summary(u), s);
  // Order 2: the one off-diagonal element; order 1: the empty-vector values.
  const auto two = dense::Matrix<double>::from_rows({{1, 7}, {8, 2}});
  // The 7 above the diagonal is used and the 8 below it is not.
  EXPECT_EQ(diag_offdiag_summary(two)[1], (std::array<double, 4>{7, 7, 7, 7}));
  const auto one = dense::Matrix<double>::from_rows({{3}});
  const std::string out1 = test::capture_stdout([&] { print_diag_offdiag_stats(one); });
  // An order-1 matrix has no off-diagonal elements, and the huge minimum and maximum do not fit a
  // 20-character field, which is then filled with stars. The search below starts before the final
  // newline to cut out the last line.
  const std::string stars(20, '*');
  EXPECT_EQ(out1.substr(out1.rfind('\n', out1.size() - 2) + 1),
            stars + "                 NaN        0.0000000000" + stars + "\n");
}

// A row holds n, mean, variance, covariance, correlation, median, minimum, maximum and, used from
// n = 100 on, the 0.05 percentile. One generator runs through all rows, so the row order and
// drawing x before y must stay as they are, or the vectors no longer belong to the reference
// values.
TEST_F(StatisticsTest, RandomVectorsAgainstPythonStatistics) {
  const auto rows = read_rows("statistics_vectors.txt");
  ASSERT_EQ(rows.size(), 5u);
  SplitMix rng{42};
  for (const V& r : rows) {
    const size_t n = static_cast<size_t>(r[0]);
    SCOPED_TRACE(n);
    V x(n), y(n);
    for (double& v : x) v = rng.value();
    for (double& v : y) v = rng.value();
    expect_rel(mean(x), r[1], 1e-12);
    expect_rel(variance(x), r[2], 1e-12);
    expect_rel(covariance(x, y), r[3], 1e-11);
    expect_rel(correlation(x, y), r[4], 1e-11);
    expect_rel(correlation_by_sums(x, y), r[4], 1e-11);
    EXPECT_EQ(median(x), r[5]);
    const auto s = vector_summary(x);
    EXPECT_EQ(s[0], r[6]);
    EXPECT_EQ(s[3], r[7]);
    if (n >= 100) {
      EXPECT_EQ(percentile(x, 0.05), r[8]);
      V sorted = x;
      quicksort_descending(sorted);
      EXPECT_EQ(percentile(x, 0.05), sorted[static_cast<size_t>(static_cast<double>(n) * 0.05) - 1]);
    }
  }
}

// Long vectors take the sampled band; each case against the middle of a full
// sort: random odd and even counts, strided, few distinct values, a constant
// vector (the band overflows), a NaN the sample misses, and a layout whose
// sampled positions all hold large values (the ranks fall outside the band).
TEST(Median, LongVectorsAgainstTheSortedMiddle) {
  // Even counts average the two middle values in the form (a + b) * 0.5, because the results are
  // compared exactly.
  auto sorted_middle = [](V v) {
    std::sort(v.begin(), v.end(), std::greater<double>());
    const size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) * 0.5;
  };
  SplitMix g{9};
  std::vector<V> cases;
  for (const size_t n : {100001u, 100000u, 70000u}) {
    V v(n);
    for (auto& x : v) x = g.value();
    cases.push_back(v);
  }
  V few(90000);
  for (auto& x : few) x = std::floor(g.value());
  cases.push_back(few);
  cases.push_back(V(80000, 1.5));
  V skewed(100000);
  for (size_t i = 0; i < skewed.size(); ++i) skewed[i] = static_cast<double>(i % 997);
  // Places 0, 24, 48 and so on get values above 1e6 while the rest lie in 0 .. 996, so a sample of
  // these places says nothing about the true middle.
  for (int64_t k = 0; k < 4096; ++k) skewed[static_cast<size_t>(k * 100000 / 4096)] = 1e6 + static_cast<double>(k);
  cases.push_back(skewed);
  for (const V& v : cases) EXPECT_EQ(median(v), sorted_middle(v)) << v.size();
  // Strided: every third value of a longer array.
  V wide(3 * 100001);
  for (auto& x : wide) x = g.value();
  V picked;
  for (size_t i = 0; i < wide.size(); i += 3) picked.push_back(wide[i]);
  EXPECT_EQ(median(StatsVector(wide.data(), 100001, 3)), sorted_middle(picked));
  // A NaN between the sampled positions: the sort decides, as above.
  V with_nan = cases[0];
  // With 100001 values the sampled positions start at 0 and 24, so index 5 is missed by the sample
  // and the NaN must be found in another way.
  with_nan[5] = kNaN;
  V sorted = with_nan;
  quicksort_descending(sorted);
  const double m = median(with_nan);
  EXPECT_TRUE(m == sorted[50000] || (std::isnan(m) && std::isnan(sorted[50000])));
}

TEST(RunningStats, HandCases) {
  running_stats s;
  running_stats_init(s, 2);
  for (double k : {1.0, 2.0, 3.0, 4.0}) running_stats_add(V{k, 2 * k}, s);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.mean, (V{2.5, 5}));
  EXPECT_DOUBLE_EQ(s.variance[0], 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.variance[1], 20.0 / 3.0);
  // The covariance is a full n x n array, so for two variables entries 1 and 2 are the same pair
  // and must agree.
  EXPECT_DOUBLE_EQ(s.covariance[1], 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.covariance[2], 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.m2[0], 5);
  EXPECT_DOUBLE_EQ(s.m2[1], 20);
  EXPECT_NEAR(s.m3[0], 0, 1e-14);
  // m2 and m4 are sums of powers of the deviations, not means: 2 * (1.5^4 + 0.5^4) = 10.25.
  // Doubling the data multiplies it by 16, giving 164, while the kurtosis 4 * 10.25 / 25 - 3 =
  // -1.36 does not change.
  EXPECT_DOUBLE_EQ(s.m4[0], 10.25);
  EXPECT_DOUBLE_EQ(s.m4[1], 164);
  EXPECT_NEAR(s.skewness[1], 0, 1e-14);
  EXPECT_DOUBLE_EQ(s.kurtosis[0], -1.36);
  EXPECT_DOUBLE_EQ(s.kurtosis[1], -1.36);
  EXPECT_EQ(s.minimum, (V{1, 2}));
  EXPECT_EQ(s.maximum, (V{4, 8}));
  // Length that differs: a line, nothing changes.
  const std::string out = test::capture_stdout([&] { running_stats_add(V{1, 2, 3}, s); });
  EXPECT_EQ(out, runtime::list_fmt(kRunningStatsMsgLength, 3L, 2L) + "\n");
  EXPECT_EQ(s.count, 4);
  // Init with n = 0 keeps everything; n = 3 restarts.
  running_stats_init(s, 0);
  EXPECT_EQ(s.count, 4);
  running_stats_init(s, 3);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.covariance.size(), 9u);
  EXPECT_EQ(s.minimum, V(3, kStatsHuge));
  EXPECT_EQ(s.maximum, V(3, -kStatsHuge));
  // One observation; all negative values.
  running_stats one;
  running_stats_init(one, 1);
  running_stats_add(V{5}, one);
  EXPECT_EQ(one.mean[0], 5);
  // After one observation the variance is 0, but skewness and kurtosis divide 0 by 0 and become
  // NaN.
  EXPECT_EQ(one.variance[0], 0);
  EXPECT_EQ(one.m4[0], 0);
  EXPECT_TRUE(std::isnan(one.skewness[0]));
  EXPECT_TRUE(std::isnan(one.kurtosis[0]));
  running_stats_add(V{-1}, one);
  running_stats_init(one, 1);
  // All values are negative so that a maximum wrongly started at 0 would show. The init before
  // this also has to drop the 5 and the -1 added earlier.
  for (double k : {-1.0, -3.0, -2.0}) running_stats_add(V{k}, one);
  EXPECT_EQ(one.minimum[0], -3);
  EXPECT_EQ(one.maximum[0], -1);
  // A freed record takes nothing.
  running_stats_free(one);
  running_stats_add(V{1}, one);
  EXPECT_EQ(one.count, 0);
  EXPECT_EQ(one.n, 0);
}

// The update written one variable at a time, each quantity formed where it is
// used: the paired and restructured update must give the same bits.
void plain_running_add(const double* x, int64_t stride, running_stats& s) {
  const int64_t n = s.n;
  const int64_t n0 = s.count;
  s.count = n0 + 1;
  const double big_n = static_cast<double>(s.count);
  const double big_n0 = static_cast<double>(n0);
  if (n0 > 0)
    for (int64_t j = 0; j < n; ++j) {
      const double dj = x[j * stride] - s.mean[j];
      // One factor is the deviation from the new mean, the other from the old mean. Exchanging
      // them is equal in exact arithmetic but can change the last bits, which the comparison would
      // notice.
      const double ej = x[j * stride] - (s.mean[j] + dj / big_n);
      for (int64_t i = 0; i < n; ++i) {
        double& c = s.covariance[static_cast<size_t>(j * n + i)];
        c += ((x[i * stride] - s.mean[i]) * ej - c) / big_n0;
      }
    }
  for (int64_t i = 0; i < n; ++i) {
    const double xi = x[i * stride];
    const double di = xi - s.mean[i];
    const double dn = di / big_n;
    s.mean[i] += dn;
    const double ei = xi - s.mean[i];
    if (n0 > 0) s.variance[i] += (ei * di - s.variance[i]) / big_n0;
    if (xi < s.minimum[i]) s.minimum[i] = xi;
    if (xi > s.maximum[i]) s.maximum[i] = xi;
    const double t = di * big_n0 * dn;
    const double q = dn * dn;
    // The old m2 and m3 are kept because the m4 and m3 updates are written in terms of the values
    // before this observation.
    const double m2 = s.m2[i], m3 = s.m3[i];
    s.m4[i] += t * q * (big_n * big_n - 3.0 * big_n + 3.0) + 6.0 * q * m2 - 4.0 * dn * m3;
    s.m3[i] = m3 + (t * (big_n - 2.0) - 3.0 * m2) * dn;
    s.m2[i] = m2 + t;
    s.skewness[i] = std::sqrt(big_n) * s.m3[i] / std::sqrt(s.m2[i] * s.m2[i] * s.m2[i]);
    s.kurtosis[i] = big_n * s.m4[i] / (s.m2[i] * s.m2[i]) - 3.0;
  }
}

// A byte comparison, because == would call two NaNs different and would not tell 0.0 from -0.0.
bool same_bits(const V& a, const V& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(RunningStats, SameBitsAsThePlainUpdate) {
  SplitMix g{5};
  // Odd and even lengths, so that an update working on pairs is also tested with a variable left
  // over, and stride 3 with unrelated values in the gaps.
  for (const int32_t n : {1, 2, 3, 5, 8, 51})
    for (const int64_t stride : {1, 3}) {
      running_stats fast, plain;
      running_stats_init(fast, n);
      running_stats_init(plain, n);
      V x(static_cast<size_t>(n * stride));
      for (int k = 0; k < 300; ++k) {
        for (auto& v : x) v = g.value() * (k % 7 == 0 ? 1e6 : 1.0);
        // From here on the mean of the first variable stays NaN, while the others go on with
        // finite numbers; both updates must carry the NaN in the same way.
        if (k == 40) x[0] = kNaN;
        running_stats_add(dense::VectorRef<const double>(x.data(), n, stride), fast);
        plain_running_add(x.data(), stride, plain);
      }
      for (const auto& [a, b] : {std::pair{&fast.mean, &plain.mean},
                                 {&fast.variance, &plain.variance},
                                 {&fast.skewness, &plain.skewness},
                                 {&fast.kurtosis, &plain.kurtosis},
                                 {&fast.minimum, &plain.minimum},
                                 {&fast.maximum, &plain.maximum},
                                 {&fast.m2, &plain.m2},
                                 {&fast.m3, &plain.m3},
                                 {&fast.m4, &plain.m4},
                                 {&fast.covariance, &plain.covariance}})
        EXPECT_TRUE(same_bits(*a, *b)) << "n " << n << ", stride " << stride;
    }
}

TEST(RunningStats, TenThousandStridedVectorsAgainstNumpy) {
  const auto rows = read_rows("running_stats.txt");
  ASSERT_EQ(rows.size(), 7u);
  // Observations as rows of a column-major 10000 x 5 array: each is a strided view.
  const int64_t count = 10000;
  SplitMix rng{7};
  std::vector<double> data(static_cast<size_t>(count * 5));
  // Values are drawn observation by observation although storage runs by column; drawing in
  // storage order would give other observations than the reference has.
  for (int64_t i = 0; i < count; ++i)
    for (int64_t j = 0; j < 5; ++j) data[static_cast<size_t>(i + j * count)] = rng.value();
  for (int64_t i = 0; i < count; ++i) {
    double& v = data[static_cast<size_t>(i + 2 * count)];
    v = v * v * v;
  }
  running_stats s;
  running_stats_init(s, 5);
  // Observation i starts at element i, and its next variable lies count elements further on.
  for (int64_t i = 0; i < count; ++i) running_stats_add(StatsVector(data.data() + i, 5, count), s);
  const std::vector<const V*> fields{&s.mean, &s.variance, &s.skewness, &s.kurtosis, &s.minimum, &s.maximum};
  for (size_t f = 0; f < fields.size(); ++f)
    for (size_t j = 0; j < 5; ++j) expect_rel((*fields[f])[j], rows[f][j], 1e-10);
  for (size_t k = 0; k < 25; ++k) expect_rel(s.covariance[k], rows[6][k], 1e-10);
}

TEST(ClosedFormulas, MendelianFactorsAndCountRatio) {
  std::array<double, 4> f{};
  mendelian_variance_factors(0.5, 0.1, 0.2, 0.0, f);
  EXPECT_DOUBLE_EQ(f[0], 1 / 0.425);
  EXPECT_DOUBLE_EQ(f[1], 1 / 0.725);
  EXPECT_DOUBLE_EQ(f[2], 1 / 0.7);
  EXPECT_EQ(f[3], 1.0);
  mendelian_variance_factors(0.0, 0.0, 0.0, 0.1, f);
  EXPECT_DOUBLE_EQ(f[0], 1 / 0.85);
  EXPECT_EQ(f[1], 1.0);
  EXPECT_DOUBLE_EQ(f[2], 1 / 0.75);
  EXPECT_EQ(f[3], 1.0);
  EXPECT_NEAR(half_root_count_ratio(1, 1), 0.6124, 5e-5);
  // The exact check shows the form: the ratio under the root is 12 / 8 for counts 1 and 1. It
  // falls to 1.25 for 2 and 1 and nears 1 / 3 for large equal counts.
  EXPECT_EQ(half_root_count_ratio(1, 1), 0.5 * std::sqrt(12.0 / 8.0));
  EXPECT_NEAR(half_root_count_ratio(2, 1), 0.5590, 5e-5);
  EXPECT_NEAR(half_root_count_ratio(100000, 100000), 0.5 * std::sqrt(1.0 / 3.0), 1e-4);
}

TEST(ClosedFormulas, SubclassTable) {
  std::array<double, 256> t{};
  subclass_inverse_variance_table(t);
  EXPECT_EQ(t[0], 1.0);
  // This entry and the next three fit an index read as bits, with 1/4 taken off per low bit and
  // 1/16 per high bit: 1 / (1 - 1/4), 1 / (1 - 2/4), 1 / (1 - 1/16) and 1 / (1 - 4/16).
  EXPECT_DOUBLE_EQ(t[1], 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(t[3], 2.0);
  EXPECT_DOUBLE_EQ(t[16], 16.0 / 15.0);
  EXPECT_DOUBLE_EQ(t[240], 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(t[255], 4.0);
  std::vector<int> zeros;
  for (int j = 0; j < 256; ++j)
    if (t[static_cast<size_t>(j)] == 0.0) zeros.push_back(j);
  // In bits, 7, 11, 13 and 14 have three low bits set and no high bit. The others have all four
  // low bits and at most two high bits; with three or more high bits, as in 127 or 255, the entry
  // is not zero.
  EXPECT_EQ(zeros, (std::vector<int>{7, 11, 13, 14, 15, 31, 47, 63, 79, 95, 111, 143, 159, 175, 207}));
}

// Position (b - 1) * r + a moves to (a - 1) * s + b, for rows and columns alike, with a in 1 .. r
// and b in 1 .. s. The values 10 * row + col are all different, so a misplaced element cannot go
// unnoticed.
TEST(ClosedFormulas, TwoFactorReordering) {
  // 8 x 8 array around a 6 x 6 block (r = 2, s = 3); element value = 10*row + col.
  const int64_t ld = 8;
  dense::Matrix<double> a(ld, ld);
  for (int64_t i = 0; i < ld; ++i)
    for (int64_t j = 0; j < ld; ++j) a(i, j) = 10.0 * static_cast<double>(i) + static_cast<double>(j);
  const auto start = a;
  swap_index_nesting(2, 3, a, 0);
  // Position 2 (a=2, b=1) goes to 4 and position 3 (a=1, b=2) to 2 (1-based).
  EXPECT_EQ(a(3, 3), start(1, 1));
  EXPECT_EQ(a(1, 3), start(2, 1));
  EXPECT_EQ(a(3, 1), start(1, 2));
  // Outside the leading block nothing changes.
  for (int64_t i = 0; i < ld; ++i)
    for (int64_t j = 0; j < ld; ++j)
      if (i >= 6 || j >= 6) {
        EXPECT_EQ(a(i, j), start(i, j));
      }
  // A last argument of 1 undoes the reordering made with 0, and the whole array must come back
  // exactly.
  swap_index_nesting(2, 3, a, 1);
  EXPECT_EQ(a, start);
  // Single precision, and r = 1 leaves the block as it is.
  dense::Matrix<float> f(3, 3);
  for (int64_t i = 0; i < 9; ++i) f.data()[i] = static_cast<float>(i) * 0.1f;
  const auto fstart = f;
  // With one factor of a single level both nestings number the positions alike, so nothing moves,
  // whichever of the two it is.
  swap_index_nesting_single(1, 3, f, 0);
  EXPECT_EQ(f, fstart);
  swap_index_nesting_single(3, 1, f, 0);
  EXPECT_EQ(f, fstart);
  // A 2 x 2 nesting needs order 4 and f has order 3, so the call prints a line and leaves f as it
  // was.
  const std::string out = test::capture_stdout([&] { swap_index_nesting_single(2, 2, f, 0); });
  EXPECT_EQ(out, runtime::list_fmt(kSwapNestingMsgSmall, 2, 2, 3L, 3L) + "\n");
  EXPECT_EQ(f, fstart);
}

}  // namespace
}  // namespace orvex::model
