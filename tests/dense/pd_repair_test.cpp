// Positive-definite repair and eigenvalue shrinking: the worked examples, the
// cases where nothing may be reported, zero rows, and the eigenvalue prints.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dense/lapack_drivers.h"
#include "dense/pd_repair.h"
#include "dense_test_util.h"

namespace orvex::dense {
namespace {

using M = Matrix<double>;
using testing::capture_stdout;
using testing::max_abs_diff;

// Returns the eigenvalues in ascending order, so the tests below take element 0 as the smallest.
// The input is const and stays as it was; the eigenvectors are computed and dropped.
std::vector<double> eigenvalues(const M& a) {
  std::vector<double> w(static_cast<size_t>(a.rows()));
  M v(a.rows(), a.rows());
  eigen_syev_r8(a, w, v);
  return w;
}

TEST(FixPositiveDefinite, WorkedExampleDefaultThreshold) {
  M a = M::from_rows({{1, 2}, {2, 1}});
  bool fixed = false;
  int status = 0;
  const std::string out =
      capture_stdout([&] { status = fix_positive_definite(a, "repaired", std::nullopt, &fixed); });
  EXPECT_EQ(status, kRepairDone);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(out, " repaired\n");
  // Eigenvalues -1 and 3 with eigenvectors (1,-1)/sqrt2 and (1,1)/sqrt2: -1 becomes 3 * 1e-5f.
  const double low = 3.0 * static_cast<double>(1e-5f);
  // The default threshold is the float 1e-5f widened to double, not the double 1e-5. This line
  // pins that difference, which a plain 3e-5 would hide.
  EXPECT_DOUBLE_EQ(low, 2.9999999242136255e-05);
  // The repaired matrix is 3 * uu' + low * vv' with the unit eigenvectors u = (1,1)/sqrt2 and v =
  // (1,-1)/sqrt2. Each product contributes a half per element, and vv' is negative off the
  // diagonal.
  const M expect = M::from_rows({{(3 + low) / 2, (3 - low) / 2}, {(3 - low) / 2, (3 + low) / 2}});
  EXPECT_LE(max_abs_diff(a, expect), 1e-14);
  EXPECT_EQ(a(0, 1), a(1, 0));
  const auto e = eigenvalues(a);
  EXPECT_GT(e[0], 0.0);
}

TEST(FixPositiveDefinite, NothingReportedWithoutAChange) {
  // A repair needs both the smallest eigenvalue and its ratio to the largest to lie strictly below
  // the threshold. With 3e-6 and 0.1 the first holds, but the ratio is 3e-5, above 1e-5, so
  // nothing is done.
  struct Case {
    const char* name;
    M a;
    std::optional<double> threshold;
    int status;
  } cases[] = {
      {"positive definite", M::from_rows({{4, 1}, {1, 3}}), std::nullopt, kRepairNotNeeded},
      {"smallest equals threshold", M::from_rows({{0.5, 0}, {0, 2}}), 0.5, kRepairNotNeeded},
      // Smallest eigenvalue below the threshold but no ratio to the largest below it.
      {"small largest", M::from_rows({{3e-6, 0}, {0, 0.1}}), std::nullopt, kRepairNotNeeded},
      {"all zero", M(3, 3), std::nullopt, kRepairNotNeeded},
      {"empty", M(0, 0), std::nullopt, kRepairNotNeeded},
      // No positive eigenvalue: nothing to scale from; left alone and said so.
      {"negative definite", M::from_rows({{-2, 1}, {1, -3}}), std::nullopt, kRepairImpossible},
      {"largest zero", M::from_rows({{-1, 0}, {0, 0}}), std::nullopt, kRepairImpossible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M a = c.a;
    // The flag and the status start at values no case expects, so the call has to write both
    // itself, also when it leaves the matrix alone.
    bool fixed = true;
    int status = 99;
    const std::string out = capture_stdout([&] { status = fix_positive_definite(a, "msg", c.threshold, &fixed); });
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(fixed);
    EXPECT_EQ(a, c.a);  // bit for bit
    // When repair is impossible the fixed text appears in place of the caller's message; when none
    // is needed neither is written.
    if (c.status == kRepairImpossible) EXPECT_EQ(out, " " + std::string(kCannotRepairText) + "\n");
    else EXPECT_EQ(out, "");
  }
}

TEST(FixPositiveDefinite, ThresholdZeroAndNegative) {
  // Threshold 0: negative eigenvalues become 0; the result is positive semidefinite.
  M a = M::from_rows({{1, 2}, {2, 1}});
  bool fixed = false;
  // The eigenvalue -1 becomes 3 * 0 = 0, and what remains is 3 * (1,1)(1,1)' / 2, that is 1.5 in
  // every element.
  EXPECT_EQ(fix_positive_definite(a, std::nullopt, 0.0, &fixed), kRepairDone);
  EXPECT_TRUE(fixed);
  EXPECT_LE(max_abs_diff(a, M::from_rows({{1.5, 1.5}, {1.5, 1.5}})), 1e-14);
  // A negative threshold would keep a negative eigenvalue; it acts as 0.
  M b = M::from_rows({{1, 2}, {2, 1}});
  // Taken literally, -0.5 would let -1 pass, because its ratio to the largest, -1/3, is not below
  // -0.5.
  EXPECT_EQ(fix_positive_definite(b, std::nullopt, -0.5, &fixed), kRepairDone);
  EXPECT_TRUE(fixed);
  // An eigenvalue set to 0 can come back slightly negative once the matrix is rebuilt and
  // decomposed again, hence the small allowance.
  EXPECT_GE(eigenvalues(b)[0], -1e-14);
}

TEST(FixPositiveDefinite, ZeroRowsStayOutAndRepairsAreSymmetric) {
  // Row and column 2 entirely zero; the rest is the worked example; the lower
  // triangle of the live block differs from the upper one.
  M a = M::from_rows({{1, 0, 2}, {0, 0, 0}, {-7, 0, 1}});
  bool fixed = false;
  EXPECT_EQ(fix_positive_definite(a, std::nullopt, std::nullopt, &fixed), kRepairDone);
  EXPECT_TRUE(fixed);
  // The zero row and column must come back as exact zeros, with nothing put on their diagonal
  // element.
  for (int64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(a(1, k), 0.0);
    EXPECT_EQ(a(k, 1), 0.0);
  }
  const double low = 3.0 * static_cast<double>(1e-5f);
  // The live block is made of rows 0 and 2. Its upper value 2 counts and the -7 below the diagonal
  // is ignored, so the numbers are those of the worked example, and the lower element is
  // overwritten with the mirror image.
  EXPECT_NEAR(a(0, 0), (3 + low) / 2, 1e-14);
  EXPECT_NEAR(a(0, 2), (3 - low) / 2, 1e-14);
  EXPECT_EQ(a(0, 2), a(2, 0));
  // Larger random indefinite matrix: the result is positive definite, exactly symmetric.
  const int64_t n = 60;
  M r(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) r(i, j) = r(j, i) = std::sin(static_cast<double>(i * 31 + j * 17));
  // Makes sure the start matrix really is indefinite; otherwise the checks below would prove
  // nothing about the repair.
  EXPECT_LT(eigenvalues(r)[0], 0.0);
  EXPECT_EQ(fix_positive_definite(r, std::nullopt, 1e-3, &fixed), kRepairDone);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(r(i, j), r(j, i));
  EXPECT_GT(eigenvalues(r)[0], 0.0);
}

TEST(FixPositiveDefinite, EigenvaluePrintsFollowTheFlagValue) {
  // Passing false for the last argument must print as little as leaving it out: the value decides,
  // not its presence. The flag pointer may be null.
  M a = M::from_rows({{4, 0}, {0, 1}});
  EXPECT_EQ(capture_stdout([&] { fix_positive_definite(a, std::nullopt, std::nullopt, nullptr, false); }), "");
  EXPECT_EQ(capture_stdout([&] { fix_positive_definite(a, std::nullopt, std::nullopt, nullptr, true); }),
            " eigenvalues\n   1.0000       4.0000    \n");
  // Fixes the order of the output: eigenvalues found, then the message, then the eigenvalues after
  // the repair. The trailing blanks in the expected text belong to the number fields and must
  // stay.
  M b = M::from_rows({{1, 2}, {2, 1}});
  const std::string out =
      capture_stdout([&] { fix_positive_definite(b, "fixed it", std::nullopt, nullptr, true); });
  EXPECT_EQ(out,
            " eigenvalues\n  -1.0000       3.0000    \n fixed it\n eigenvalues after\n"
            "  0.30000E-04   3.0000    \n");
  // Every row is zero and so left out, which leaves no eigenvalues: the heading appears without a
  // line of values.
  M z(2, 2);
  EXPECT_EQ(capture_stdout([&] { fix_positive_definite(z, std::nullopt, std::nullopt, nullptr, true); }),
            " eigenvalues\n");
}

TEST(ShrinkEigenvalues, WorkedExamples) {
  M a = M::from_rows({{1, 0}, {0, 3}});
  EXPECT_EQ(capture_stdout([&] { shrink_eigenvalues(a); }), "");
  // The factors are floats widened to double, so the results are not exactly 1.01 and 2.99. The
  // ten-digit values below show the difference.
  const double keep = static_cast<double>(0.99f), pull = static_cast<double>(0.01f);
  // Each eigenvalue moves 1 percent of the way to the mean: the sum 4 over 2 eigenvalues is 2,
  // which adds about 0.02. So 1 becomes 0.99 + 0.02 and 3 becomes 2.97 + 0.02.
  const double c = 4.0 * pull / 2.0;
  EXPECT_NEAR(a(0, 0), 1 * keep + c, 1e-15);
  EXPECT_NEAR(a(1, 1), 3 * keep + c, 1e-15);
  EXPECT_NEAR(a(0, 0), 1.0100000091, 1e-9);
  EXPECT_NEAR(a(1, 1), 2.9900000282, 1e-9);
  EXPECT_EQ(a(0, 1), a(1, 0));

  M z(3, 3);
  const std::string out = capture_stdout([&] { shrink_eigenvalues(z); });
  EXPECT_EQ(out, " " + std::string(kAllCloseToZeroText) + "\n");
  // This is the ordinary shrinking applied as if every eigenvalue were pull: pull * keep plus pull
  // times the mean, which is pull as well.
  const double expect = pull * (keep + pull);
  for (int64_t i = 0; i < 3; ++i) EXPECT_NEAR(z(i, i), expect, 1e-16);
  EXPECT_NEAR(z(0, 1), 0.0, 1e-16);

  M empty(0, 0);
  EXPECT_EQ(capture_stdout([&] { shrink_eigenvalues(empty); }), " " + std::string(kAllCloseToZeroText) + "\n");
}

TEST(ShrinkEigenvalues, PrintsMatchTheFormat) {
  // The first record pair against gfortran's (a13/(900G13.5)) output.
  const std::string gold = testing::golden("shrink_show.txt");
  M a = M::from_rows({{2e-7, 0, 0}, {0, -1.5, 0}, {0, 0, 3.25e3}});
  const std::string out = capture_stdout([&] { shrink_eigenvalues(a, true); });
  // The inner find gives the first line end and the outer one the second; adding 1 keeps that line
  // end. So this is the golden file's first two records.
  const std::string first_two = gold.substr(0, gold.find('\n', gold.find('\n') + 1) + 1);
  EXPECT_EQ(out.substr(0, first_two.size()), first_two);
  M empty(0, 0);
  const std::string out0 = capture_stdout([&] { shrink_eigenvalues(empty, true); });
  const std::string tail = gold.substr(first_two.size());  // "  eigenvalues\n\n"
  // With no eigenvalues each of the two prints shrinks to its heading and an empty record, one
  // before the message and one after it.
  EXPECT_EQ(out0, tail + " " + std::string(kAllCloseToZeroText) + "\n" + tail);
}

}  // namespace
}  // namespace orvex::dense
