// Regressions and correlations of G on A22, and the guard, byte for byte on
// a six-animal pedigree with inbred animals; coefficients against numpy's
// least-squares sums; the guard's boxes at built correlations of 0.45 and
// 0.25; the inbreeding correlation and the off-diagonal difference examples;
// the sums of larger orders (lengths off the four-wide blocks) against
// long-double sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/genomic_options.h"
#include "genomic/grm_regressions.h"
#include "grm_test_util.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {
namespace {

// A22 + t·M for a fixed symmetric M with a zero diagonal.
sparse::densem regression_mix(double t) {
  const runtime::Matrix<double> m = runtime::Matrix<double>::from_rows({{0, 3, -2, 1, -4, 2},
                                                                        {3, 0, 1, -3, 2, -1},
                                                                        {-2, 1, 0, 4, -1, 3},
                                                                        {1, -3, 4, 0, 2, -2},
                                                                        {-4, 2, -1, 2, 0, 1},
                                                                        {2, -1, 3, -2, 1, 0}});
  sparse::densem g = testing::six_animal_a22();
  for (int64_t j = 0; j < 6; ++j)
    for (int64_t i = 0; i < 6; ++i) g.a(i, j) += t * m(i, j);
  return g;
}

std::string regression_report(const char* title, const char* label, const char* b0b1, const char* r) {
  return std::string(" \n") + title + "\n \n    Estimating Regression Coefficients G = b0 11' + b1 A + e\n" +
         "    Regression coefficients b0 b1 = " + b0b1 + "\n \n" + label + r + "\n";
}

const char* const kAllLabel = "    Correlation all elements G & A";
const char* const kDiagLabel = "    Correlation diagonal elements G & A";
const char* const kOffLabel = "    Correlation Off-Diagonal elements G & A";

std::string off_report(const char* using_line, const char* b0b1, const char* r) {
  return std::string(" \n Off-Diagonal\n") + using_line + "\n \n" +
         "    Estimating Regression Coefficients G = b0 11' + b1 A + e\n" +
         "    Regression coefficients b0 b1 = " + b0b1 + "\n \n" + kOffLabel + r + "\n \n";
}

const std::string kFrame = " " + std::string(71, '*') + "\n";
const std::string kWarnBox = kFrame + " * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.50  !!!!!  *\n" +
                             " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *\n" + kFrame;
const std::string kStopBox = kFrame +
                             " * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.30  !!!!!  *\n" +
                             " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *\n" + kFrame;

class GrmRegressions : public ::testing::Test {
 protected:
  void SetUp() override { reset_genomic_options_state(); }
  void TearDown() override { reset_genomic_options_state(); }
};

TEST_F(GrmRegressions, GEqualToA22GivesZeroOneOne) {
  sparse::densem g = testing::six_animal_a22();
  const sparse::densem a = testing::six_animal_a22();
  const std::string out = test::capture_stdout([&] {
    RegGonA(g, a, false);
    RegGonADiag(g, a);
    COR_OFFDIAG(g, a);
  });
  EXPECT_EQ(out, regression_report(" All elements - Diagonal / Off-Diagonal", kAllLabel, "     0.000     1.000",
                                   "     1.000") +
                     regression_report(" Diagonal elements", kDiagLabel, "     0.000     1.000", "     1.000") +
                     off_report("    Using 26 elements from A22 >= .02000", "     0.000     1.000", "     1.000"));
}

TEST_F(GrmRegressions, AdjustingAnAffineGReturnsA22) {
  const sparse::densem a = testing::six_animal_a22();
  sparse::densem g = a;
  for (int64_t j = 0; j < 6; ++j)
    for (int64_t i = 0; i < 6; ++i) g.a(i, j) = 0.1 + 2.0 * a.a(i, j);
  const std::string out = test::capture_stdout([&] { RegGonA(g, a, true); });
  EXPECT_NE(out.find("    Regression coefficients b0 b1 =      0.100     2.000\n"), std::string::npos) << out;
  for (int64_t j = 0; j < 6; ++j)
    for (int64_t i = 0; i < 6; ++i) EXPECT_NEAR(g.a(i, j), a.a(i, j), 1e-13);
}

TEST_F(GrmRegressions, CoefficientsAgainstNumpy) {
  sparse::densem g;
  g.a = runtime::Matrix<double>::from_rows({{1.32, -0.04, 0.614, 0.956, 0.768, -0.028},
                                            {-0.04, 1.206, 0.564, 0.259, 0.42, 0.629},
                                            {0.614, 0.564, 1.248, 0.95, 1.057, 0.298},
                                            {0.956, 0.259, 0.95, 1.543, 1.237, 0.094},
                                            {0.768, 0.42, 1.057, 1.237, 1.734, 0.194},
                                            {-0.028, 0.629, 0.298, 0.094, 0.194, 1.296}});
  g.n = 6;
  const sparse::densem a = testing::six_animal_a22();
  // numpy: all (-0.045153, 1.295826, 0.998596); diagonal (0.059, 1.206491,
  // 0.979291); off-diagonal over 26 elements (-0.052613, 1.304519, 0.997914).
  const std::string out = test::capture_stdout([&] {
    RegGonA(g, a, false);
    RegGonADiag(g, a);
    COR_OFFDIAG(g, a);
  });
  EXPECT_EQ(out, regression_report(" All elements - Diagonal / Off-Diagonal", kAllLabel, "    -0.045     1.296",
                                   "     0.999") +
                     regression_report(" Diagonal elements", kDiagLabel, "     0.059     1.206", "     0.979") +
                     off_report("    Using 26 elements from A22 >= .02000", "    -0.053     1.305", "     0.998"));
}

TEST_F(GrmRegressions, GuardBoxesAtBuiltCorrelations) {
  const sparse::densem a = testing::six_animal_a22();
  {  // numpy: r = 0.450010, b0 -0.300408, b1 1.640076: the warning only.
    const sparse::densem g = regression_mix(0.3752);
    const std::string out = test::capture_stdout([&] { COR_OFFDIAG(g, a); });
    EXPECT_EQ(out, off_report("    Using 26 elements from A22 >= .02000", "    -0.300     1.640", "     0.450") +
                       kWarnBox);
  }
  {  // numpy: r = 0.249999: warning, stop box, stop.
    const sparse::densem g = regression_mix(1.8735);
    const std::string out = test::expect_stop([&] { COR_OFFDIAG(g, a); });
    EXPECT_EQ(out, off_report("    Using 26 elements from A22 >= .02000", "    -1.500     4.196", "     0.250") +
                       kWarnBox + kStopBox);
  }
  {  // stop limit above the warning limit, a correlation between: the stop box alone.
    genomic_options_state().thrStopCorAG = 0.6;
    genomic_options_state().thrWarnCorAG = 0.4;
    const sparse::densem g = regression_mix(0.3752);
    const std::string out = test::expect_stop([&] { COR_OFFDIAG(g, a); });
    EXPECT_EQ(out.find("CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.40"), std::string::npos) << out;
    EXPECT_NE(out.find(" * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.60  !!!!!  *\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(GrmRegressions, CorrelationEqualToTheWarningLimitPassesAndOneUlpBelowWarns) {
  // G = A22 gives cov = varA = varG and r = cov/sqrt(cov·cov), exactly 1.
  const sparse::densem a = testing::six_animal_a22();
  genomic_options_state().thrWarnCorAG = 1.0;
  EXPECT_EQ(test::capture_stdout([&] { COR_OFFDIAG(a, a); }).find("LOW THAN"), std::string::npos);
  genomic_options_state().thrWarnCorAG = std::nextafter(1.0, 2.0);
  EXPECT_NE(test::capture_stdout([&] { COR_OFFDIAG(a, a); }).find("LOW THAN  1.00  !!!!!  *"), std::string::npos);
}

TEST_F(GrmRegressions, ThresholdsAndTooFewElements) {
  const sparse::densem a = testing::six_animal_a22();
  {  // above every A22 value: no elements, zeros, no box, the run goes on.
    genomic_options_state().thrCorAG = 2.0;
    const std::string out = test::capture_stdout([&] { COR_OFFDIAG(a, a); });
    EXPECT_EQ(out, std::string(" \n Off-Diagonal\n    Using 0 elements from A22 >= 2.00000\n \n") +
                       "    NO ELEMENTS to estimate statistics !!!\n" +
                       off_report("", "     0.000     0.000", "     0.000").substr(17));
  }
  {  // 0: every off-diagonal element, no count lines even with messages on.
    genomic_options_state().thrCorAG = 0.0;
    genomic_options_state().msg = 1;
    const std::string out = test::capture_stdout([&] { COR_OFFDIAG(a, a); });
    EXPECT_EQ(out.find("direct count"), std::string::npos) << out;
    EXPECT_NE(out.find("    Using 30 elements from A22 >= .00000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" sumA, sumA2, n2, varA"), std::string::npos) << out;
  }
  {  // below 0: the diagonal's zeros are counted too.
    genomic_options_state().thrCorAG = -0.5;
    const std::string out = test::capture_stdout([&] { COR_OFFDIAG(a, a); });
    EXPECT_NE(out.find(" direct count                   36\n do loop count          36\n"), std::string::npos)
        << out;
  }
}

TEST_F(GrmRegressions, NotANumberNeverPassesTheGuard) {
  const sparse::densem a = testing::six_animal_a22();
  {  // constant off-diagonal G: a correlation of 0/0 warns, G is finite so the run goes on.
    sparse::densem g = a;
    for (int64_t j = 0; j < 6; ++j)
      for (int64_t i = 0; i < 6; ++i)
        if (i != j) g.a(i, j) = 0.25;
    const std::string out = test::capture_stdout([&] { COR_OFFDIAG(g, a); });
    EXPECT_NE(out.find(kWarnBox), std::string::npos) << out;
    EXPECT_EQ(out.find("STOP"), std::string::npos) << out;
  }
  {  // a G element that is not finite: both boxes and the stop.
    sparse::densem g = a;
    g.a(2, 3) = std::numeric_limits<double>::quiet_NaN();
    const std::string out = test::expect_stop([&] { COR_OFFDIAG(g, a); });
    EXPECT_NE(out.find(kWarnBox + kStopBox), std::string::npos) << out;
  }
}

TEST_F(GrmRegressions, ZeroVarianceOrOneElementPrintsZerosWithANote) {
  const sparse::densem a = testing::six_animal_a22();
  {  // diagonal of A22 all ones: zero variance, zeros and a note.
    sparse::densem ones = a;
    for (int64_t i = 0; i < 6; ++i) ones.a(i, i) = 1.0;
    const std::string out = test::capture_stdout([&] { RegGonADiag(a, ones); });
    EXPECT_EQ(out, std::string(" \n Diagonal elements\n \n    NO VARIANCE of G or A to estimate statistics !!!\n") +
                       regression_report("", kDiagLabel, "     0.000     0.000", "     0.000").substr(3));
  }
  {  // order 1: a single element, G is not adjusted.
    sparse::densem g, one;
    g.n = one.n = 1;
    g.a = runtime::Matrix<double>(1, 1, 1.5);
    one.a = runtime::Matrix<double>(1, 1, 1.0);
    const std::string out = test::capture_stdout([&] { RegGonA(g, one, true); });
    EXPECT_NE(out.find("    NO ELEMENTS to estimate statistics !!!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("=      0.000     0.000\n"), std::string::npos) << out;
    EXPECT_EQ(g.a(0, 0), 1.5);
  }
  {  // different orders stop with the routine's message.
    sparse::densem g = a;
    g.n = 5;
    EXPECT_EQ(test::expect_stop([&] { RegGonA(g, a, false); }),
              " RegGonA: error matrix dimension not match           6           5\n");
    EXPECT_EQ(test::expect_stop([&] { RegGonADiag(g, a); }),
              " RegGonADiag: error matrix dimension not match           6           5\n");
    EXPECT_EQ(test::expect_stop([&] { COR_OFFDIAG(g, a); }),
              " RegGonA: error matrix dimension not match           6           5\n");
  }
}

TEST_F(GrmRegressions, InbreedingCorrelationExamples) {
  using V = std::vector<double>;
  const V x = {1.0, 1.1, 1.2}, y = {1.0, 1.05, 1.1}, c = {1.0, 1.0, 1.0};
  EXPECT_EQ(test::capture_stdout([&] { corr_inbreeding_g_a(x, y); }),
            " \n Correlation of Genomic Inbreeding and Pedigree Inbreeding\n     Correlation:     1.0000\n");
  genomic_options_state().msg = 1;
  const std::string out = test::capture_stdout([&] { corr_inbreeding_g_a(c, y); });
  EXPECT_NE(out.find("    Variance of X is Zero !!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Variance of Y"), std::string::npos) << out;
  EXPECT_NE(out.find(" Correlation \n"), std::string::npos) << out;
  EXPECT_NE(out.find("     Correlation:     0.0000\n"), std::string::npos) << out;
}

std::string regression_file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(GrmRegressions, OffDiagonalDifferenceExamples) {
  const std::string path = ::testing::TempDir() + "GmA22stat";
  const sparse::densem a = testing::six_animal_a22();
  EXPECT_EQ(test::capture_stdout([&] { avg_sq_diff_offdiag(path, a, a); }),
            " Average of [offdiag(G)-offdiag(A22)]**2:   0.00000000000000     \n");
  EXPECT_EQ(regression_file_text(path), "    0.00000000000000     \n");
  sparse::densem g2, a2;
  g2.n = a2.n = 2;
  g2.a = runtime::Matrix<double>::from_rows({{1.0, 0.6}, {0.6, 1.0}});
  a2.a = runtime::Matrix<double>::from_rows({{1.0, 0.5}, {0.5, 1.0}});
  test::capture_stdout([&] { avg_sq_diff_offdiag(path, g2, a2); });
  EXPECT_NEAR(std::stod(regression_file_text(path)), 0.01, 1e-15);
  std::remove(path.c_str());
  const std::string bad = ::testing::TempDir() + "no_such_dir/GmA22stat";
  EXPECT_EQ(test::capture_stdout([&] { avg_sq_diff_offdiag(bad + "   ", a, a); }),
            " Average of [offdiag(G)-offdiag(A22)]**2:   0.00000000000000     \n"
            "ERROR: write error; file=" +
                bad + "\n");
}

// A pseudo-random matrix of order n (not symmetric: every element is read).
sparse::densem regression_random(int32_t n, uint64_t seed, double scale, double shift) {
  return testing::pseudo_random_densem(n, seed, [&](int64_t, int64_t, double u) { return scale * u + shift; });
}

// The numbers after `label` on its line of a report.
std::vector<double> numbers_after(const std::string& out, const std::string& label) {
  std::vector<double> v;
  const size_t at = out.find(label);
  if (at == std::string::npos) return v;
  std::istringstream line(out.substr(at + label.size(), out.find('\n', at) - at - label.size()));
  for (std::string w; line >> w;) v.push_back(std::strtod(w.c_str(), nullptr));  // "NaN" too
  return v;
}

struct LongSums {
  long double sa = 0, sa2 = 0, sg = 0, sg2 = 0, sag = 0;
  int64_t n = 0;
  void add(long double a, long double g) {
    sa += a, sa2 += a * a, sg += g, sg2 += g * g, sag += a * g;
    ++n;
  }
};

void expect_relative(double got, long double want, double tol, const char* what) {
  EXPECT_NEAR(got, static_cast<double>(want), tol * std::max(1.0L, std::fabs(want))) << what;
}

// Orders around the four-wide blocks: RegGonA's adjustment (G - b0) / b1
// against the coefficients of long-double sums; the guard's printed sums and
// count against long-double sums of the elements it takes (off the diagonal,
// A22 at or above the threshold), including a G that is not a number where
// A22 is below the threshold: left out of the sums, but it stops the run.
TEST_F(GrmRegressions, LargerOrdersAgainstLongDoubleSums) {
  genomic_options_state().msg = 1;
  genomic_options_state().thrStopCorAG = -2.0;
  genomic_options_state().thrWarnCorAG = -2.0;
  for (const int32_t n : {2, 3, 5, 8, 9, 37, 70}) {
    SCOPED_TRACE(n);
    const sparse::densem a = regression_random(n, 3 + static_cast<uint64_t>(n), 0.5, -0.15);
    const sparse::densem g0 = regression_random(n, 5 + static_cast<uint64_t>(n), 0.8, -0.1);
    LongSums all;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) all.add(a.a(i, j), g0.a(i, j));
    const long double nn = static_cast<long double>(all.n);
    const long double var_a = (all.sa2 - all.sa * all.sa / nn) / (nn - 1);
    const long double b1 = (all.sag - all.sa * all.sg / nn) / (nn - 1) / var_a;
    const long double b0 = (all.sg - all.sa * b1) / nn;
    sparse::densem g = g0;
    test::capture_stdout([&] { RegGonA(g, a, true); });
    double worst = 0;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) {
        const long double want = (g0.a(i, j) - b0) / b1;
        worst = std::max(worst, static_cast<double>(std::fabs(g.a(i, j) - want) / std::max(1.0L, std::fabs(want))));
      }
    EXPECT_LT(worst, 1e-12);

    for (const double thr : {0.02, 0.3, -0.5}) {
      SCOPED_TRACE(thr);
      genomic_options_state().thrCorAG = thr;
      LongSums off;
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i)
          if (i != j && a.a(i, j) >= thr) off.add(a.a(i, j), g0.a(i, j));
      const std::string out = test::capture_stdout([&] { COR_OFFDIAG(g0, a); });
      const std::vector<double> sa = numbers_after(out, "sumA, sumA2, n2, varA");
      const std::vector<double> sg = numbers_after(out, "sumG, sumG2, n2, varG");
      const std::vector<double> sag = numbers_after(out, "sumAG,covAG");
      ASSERT_EQ(sa.size(), 4u) << out;
      ASSERT_EQ(sg.size(), 4u) << out;
      ASSERT_GE(sag.size(), 1u) << out;
      expect_relative(sa[0], off.sa, 1e-14, "sumA");
      expect_relative(sa[1], off.sa2, 1e-14, "sumA2");
      expect_relative(sg[0], off.sg, 1e-14, "sumG");
      expect_relative(sg[1], off.sg2, 1e-14, "sumG2");
      expect_relative(sag[0], off.sag, 1e-14, "sumAG");
      const int64_t count = off.n + (0.0 >= thr ? n : 0);
      EXPECT_NE(out.find(" direct count" + std::string(21 - std::to_string(count).size(), ' ') +
                         std::to_string(count) + "\n"),
                std::string::npos)
          << out;
    }
  }
  {
    const int32_t n = 37;
    genomic_options_state().thrCorAG = 0.3;
    const sparse::densem a0 = regression_random(n, 40, 0.5, -0.15);
    sparse::densem a = a0, g = regression_random(n, 41, 0.8, -0.1);
    a.a(5, 20) = 0.0;
    g.a(5, 20) = std::numeric_limits<double>::quiet_NaN();
    LongSums off;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i)
        if (i != j && a.a(i, j) >= 0.3) off.add(a.a(i, j), g.a(i, j));
    const std::string out = test::expect_stop([&] { COR_OFFDIAG(g, a); });
    const std::vector<double> sg = numbers_after(out, "sumG, sumG2, n2, varG");
    ASSERT_EQ(sg.size(), 4u) << out;
    expect_relative(sg[0], off.sg, 1e-14, "sumG");
    expect_relative(sg[1], off.sg2, 1e-14, "sumG2");
    EXPECT_NE(out.find(" * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN -2.00  !!!!!  *\n"),
              std::string::npos)
        << out;
  }
}

// The five sums of the guard as bit patterns.
std::array<uint64_t, 5> sum_bits(const OffdiagSums& x) {
  return {std::bit_cast<uint64_t>(x.s.sa), std::bit_cast<uint64_t>(x.s.sa2), std::bit_cast<uint64_t>(x.s.sg),
          std::bit_cast<uint64_t>(x.s.sg2), std::bit_cast<uint64_t>(x.s.sag)};
}

// The guard's sums on every processor build this processor runs and on teams
// of one, three and two (eight at order 203): bit for bit the same, within
// 1e-14 of long-double sums of the elements taken (off the diagonal, A22 at or above the
// threshold; an A22 of -0 counts as 0), the count exact. Orders around the
// eight-row blocks. A G that is not finite where the guard does not take it
// (the diagonal inside a block of eight rows and in the rows past the last
// one, a row whose A22 is below the threshold) leaves the sums bit for bit as
// they were and clears the finite flag; where it is taken, the sums are not a
// number.
TEST_F(GrmRegressions, GuardSumsOnEveryBuildAndTeam) {
  const double poisons[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (const int32_t n : {2, 7, 8, 9, 15, 16, 17, 23, 70, 203}) {
    SCOPED_TRACE(n);
    sparse::densem a = regression_random(n, 90 + static_cast<uint64_t>(n), 0.5, -0.15);
    const sparse::densem g = regression_random(n, 91 + static_cast<uint64_t>(n), 0.8, -0.1);
    a.a(1, 0) = -0.0;
    for (const double thr : {0.02, 0.3, -0.5, 0.0}) {
      SCOPED_TRACE(thr);
      LongSums off;
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i)
          if (i != j && a.a(i, j) >= thr) off.add(a.a(i, j), g.a(i, j));
      const OffdiagSums want = offdiag_regression_sums(g, a, thr, 1);
      EXPECT_TRUE(want.finite_g);
      EXPECT_EQ(want.s.n, off.n);
      expect_relative(want.s.sa, off.sa, 1e-14, "sumA");
      expect_relative(want.s.sa2, off.sa2, 1e-14, "sumA2");
      expect_relative(want.s.sg, off.sg, 1e-14, "sumG");
      expect_relative(want.s.sg2, off.sg2, 1e-14, "sumG2");
      expect_relative(want.s.sag, off.sag, 1e-14, "sumAG");
      for (const int cap : {0, 1, 2})
        for (const int team : {1, 3, n == 203 ? 8 : 2}) {
          runtime::cpu_state().build_cap = cap;
          const OffdiagSums got = offdiag_regression_sums(g, a, thr, team);
          runtime::reset_cpu_state();
          EXPECT_EQ(sum_bits(got), sum_bits(want)) << "build " << cap << " team " << team;
          EXPECT_EQ(got.s.n, want.s.n);
          EXPECT_TRUE(got.finite_g);
        }

      // Positions (row, column) the guard leaves out, and one it takes.
      std::vector<std::array<int64_t, 2>> left_out = {{n - 1, n - 1}};
      if (n > 3) left_out.push_back({3, 3});
      std::array<int64_t, 2> taken = {-1, -1};
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
          if (i == j) continue;
          if (!(a.a(i, j) >= thr) && left_out.size() < 4) left_out.push_back({i, j});
          if (a.a(i, j) >= thr) taken = {i, j};
        }
      for (const double poison : poisons)
        for (const int cap : {0, 2}) {
          runtime::cpu_state().build_cap = cap;
          for (const auto& [i, j] : left_out) {
            sparse::densem bad = g;
            bad.a(i, j) = poison;
            const OffdiagSums got = offdiag_regression_sums(bad, a, thr, 1);
            EXPECT_EQ(sum_bits(got), sum_bits(want)) << i << " " << j << " build " << cap;
            EXPECT_EQ(got.s.n, want.s.n);
            EXPECT_FALSE(got.finite_g) << i << " " << j << " build " << cap;
          }
          if (taken[0] >= 0) {
            sparse::densem bad = g;
            bad.a(taken[0], taken[1]) = poison;
            const OffdiagSums got = offdiag_regression_sums(bad, a, thr, 1);
            EXPECT_FALSE(std::isfinite(got.s.sg)) << "build " << cap;
            EXPECT_TRUE(std::isnan(got.s.sg2 - got.s.sg2)) << "build " << cap;
            EXPECT_FALSE(got.finite_g);
          }
          runtime::reset_cpu_state();
        }
    }
  }
}

}  // namespace
}  // namespace orvex::genomic
