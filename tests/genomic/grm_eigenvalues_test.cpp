// The eigenvalue and singular-value reports against numpy: "snp_eigen" and
// "snp_svd" of one 6 x 4 Z byte for byte (numpy eigvalsh(Z'Z) and svd(Z)
// printed by Python's own %E and %f), the summary counts against numpy's
// cumulative sums, Z restored to the bit in the memory and file modes, the
// stop mode ending after a complete "snp_svd", and a relationship matrix with
// one negative eigenvalue (numpy built it as Q diag(3, 1.5, 0.4, -0.25) Q').
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/grm_eigenvalues.h"
#include "runtime/big_alloc.h"

namespace orvex::genomic {
namespace {

// Each column sums to zero, and the squares of all 24 elements sum to 15.68. That total is the
// trace of Z'Z, and so the sum of its four eigenvalues, and the percentages below are taken from
// it: 6.89767 / 15.68 = 43.990 %. A change to any element here invalidates kValueReport, the
// summary counts and the singular values expected on stdout.
runtime::Matrix<double> six_by_four() {
  return runtime::Matrix<double>::from_rows({{1.2, -0.8, 0.4, 0.0},
                                             {-0.2, 1.2, -0.6, 0.8},
                                             {0.8, 0.2, -1.6, -1.0},
                                             {-1.2, -0.8, 0.4, 1.0},
                                             {0.2, 0.6, 1.4, -0.4},
                                             {-0.8, -0.4, 0.0, -0.4}});
}

// numpy: eigvalsh(Z'Z) descending 6.897674304706527, 4.259120987037558,
// 2.987511159548203, 1.5356935487077124; svd(Z) their square roots.
const std::string kValueReport =
    " Number  singular_val        eigZ'Z   eigZ'Z% cum_eigZ'Z% excluding_zero_eigenvalues\n"
    "      1   2.62634E+00   6.89767E+00  4.40E+01    43.99027  4.40E+01    43.99027\n"
    "      2   2.06376E+00   4.25912E+00  2.72E+01    71.15303  2.72E+01    71.15303\n"
    "      3   1.72844E+00   2.98751E+00  1.91E+01    90.20604  1.91E+01    90.20604\n"
    "      4   1.23923E+00   1.53569E+00  9.79E+00   100.00000  9.79E+00   100.00000\n";

// numpy cumsum of the shares: 43.99, 71.15, 90.21, 100 gives 3, 4, 4, 4.
const std::string kSummaryTable =
    "\n"
    "                  All EVs incl.zero Positive EVs excl.zero\n"
    "    EIG 90%                       3                      3\n"
    "    EIG 95%                       4                      4\n"
    "    EIG 98%                       4                      4\n"
    "    EIG 99%                       4                      4\n";

// Kept apart from kSummaryTable because the singular-value report puts a NOTE line between this
// heading and the table, while the eigenvalue report prints the two back to back.
const std::string kSummaryHead =
    "    Number of the largest eigenvalues [EVs] of Z'Z explaining xx% of variation:\n";

// Cuts the output at the first occurrence of the marker, so a test can pin down the end of a
// report exactly without fixing what was printed before it. A missing marker gives an empty
// string, which makes the comparison with a non-empty expected text fail rather than throw.
std::string tail_from(const std::string& out, const std::string& marker) {
  const size_t at = out.find(marker);
  return at == std::string::npos ? std::string() : out.substr(at);
}

using GrmEigenvalues = test::InTempFolderResetting<reset_genomic_options_state>;

// Z goes in once as animals by markers and once as its transpose with the flag set. Both calls
// must form the same 4 x 4 Z'Z, so one expected file and one expected summary serve both passes.
TEST_F(GrmEigenvalues, ZtzBothLayoutsAgainstNumpy) {
  const runtime::Matrix<double> z = six_by_four();
  runtime::Matrix<double> zt(4, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) zt(j, i) = z(i, j);
  for (bool transposed : {false, true}) {
    // Without this, the second pass could succeed on the file left by the first one even if it
    // wrote nothing itself.
    std::filesystem::remove("snp_eigen");
    const std::string out = test::capture_stdout([&] { eigen_ztz(transposed ? zt.ref() : z.ref(), transposed); });
    // The expected note is exactly 52 characters long, both newlines included. Z'Z takes 8 * 4 * 4
    // = 128 bytes here, which rounds to 0.0 GB.
    EXPECT_EQ(out.substr(0, 52), "\n Calculating Z'Z; extra memory requiment=   0.0 GB\n");
    EXPECT_EQ(tail_from(out, "    Number of positive"),
              "    Number of positive eigenvalues: 4 out of 4\n"
              " Saving eigenvalues to \"snp_eigen\"\n" +
                  kSummaryHead + kSummaryTable);
    EXPECT_EQ(test::read_file("snp_eigen"), kValueReport);
  }
}

TEST_F(GrmEigenvalues, SvdRestoresZInMemoryAndFileModes) {
  for (int32_t mode : {1, 2}) {
    genomic_options_state().snp_svd_mode = mode;
    runtime::Matrix<double> z = six_by_four();
    const runtime::Matrix<double> before = z;
    const std::string out = test::capture_stdout([&] { svd_z(z.ref()); });
    // Comparing bytes is stricter than comparing values: it would also notice a 0.0 that came back
    // as -0.0, and Z holds two zeros. The 24 is 6 animals times 4 markers.
    EXPECT_EQ(std::memcmp(z.data(), before.data(), 24 * sizeof(double)), 0) << mode;
    EXPECT_EQ(test::read_file("snp_svd"), kValueReport);
    // Holds for both modes: mode 1 has no use for the file, and mode 2 has to delete it once Z is
    // read back.
    EXPECT_FALSE(std::filesystem::exists("svdZ.tmp"));
    const std::string saved = mode == 1
                                  ? "    Evacuating Z to temporary memory; extra memory requiment =   0.0 GB\n"
                                  : "    Evacuating Z to a temporary file; extra disk requiment =   0.0 GB\n";
    EXPECT_NE(out.find(" Computing singular values of Z\n" + saved), std::string::npos) << out;
    const std::string recovered = mode == 1 ? " Recovering the original Z from memory.\n"
                                            : " Recovering the original Z from a file; the file will be removed.\n";
    // The marker is the largest singular value in its stdout form, with three decimals instead of
    // the file's five. From there on the text is fixed to the last character, which also fixes the
    // order: the recovery message comes after the report and its summary.
    EXPECT_EQ(tail_from(out, "   2.626E+00"),
              "   2.626E+00   2.064E+00   1.728E+00   1.239E+00\n"
              "    Number of positive singular values: 4 out of 4\n"
              " Saving singular values to \"snp_svd\"\n" +
                  kSummaryHead + "    NOTE: The eigenvalues are calculated as the squared singlar values.\n" +
                  kSummaryTable + "\n" + recovered);
  }
}

// Mode 0 keeps no copy of Z, so svd_z must not return to a caller that would go on using it. It
// ends the program instead, and the test checks that this happens only after the report file and
// the summary are complete.
TEST_F(GrmEigenvalues, StopModeEndsNormallyAfterACompleteReport) {
  genomic_options_state().snp_svd_mode = 0;
  runtime::Matrix<double> z = six_by_four();
  // Turns the program stop into a StopCalled exception, so that the test process survives and can
  // read the status. It has to be switched off again below, because the setting would otherwise
  // carry over to later tests.
  runtime::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  // The start value differs from the expected 0, so a svd_z that simply returned would be noticed.
  int status = -1;
  try {
    svd_z(z.ref());
  } catch (const runtime::StopCalled& s) {
    status = s.status;
  }
  const std::string out = test::captured_stdout();
  runtime::set_stop_throws(false);
  // Status 0 marks this as a normal end, not an error stop.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::read_file("snp_svd"), kValueReport);
  EXPECT_EQ(tail_from(out, "    EIG 99%"),
            "    EIG 99%                       4                      4\n\n"
            "Program stops; The Z matrix was destroyed with the svd computations.\n"
            "This is the intended stop.\n");
}

// Calls threshold_counts directly, with no files or options involved. It takes the values and
// their separate percentages, adds the percentages up, and gives for the 90, 95, 98 and 99 % marks
// the position at which the running sum first reaches each of them. The second set of counts
// accepts a position only if the value there is positive.
TEST(GrmThresholdCounts, NegativeValuesTakeNoPositiveCount) {
  // Shares of the sum of all values (which the negative one lowers): the 99 %
  // mark is first reached at the negative fourth value.
  const std::vector<double> values = {50.0, 30.0, 19.5, -0.5, -0.0};
  std::vector<double> percent;
  for (double v : values) percent.push_back(100.0 * v / 99.0);
  const ThresholdCounts c = threshold_counts(values, percent);
  // The shares are about 50.5, 30.3, 19.7 and -0.5, so the running sum goes 50.5, 80.8, 100.5. All
  // four marks are passed together at the third value, which is positive, and the later fall back
  // to 100 changes nothing.
  EXPECT_EQ(c.all, (std::array<int32_t, 4>{3, 3, 3, 3}));
  EXPECT_EQ(c.positive, (std::array<int32_t, 4>{3, 3, 3, 3}));
  const std::vector<double> late = {60.0, 30.0, 8.5, 1.0, 0.5, -0.0};
  percent.clear();
  for (double v : late) percent.push_back(v);
  const ThresholdCounts d = threshold_counts(late, percent);
  // Running sums 60, 90, 98.5, 99.5, 100. A sum equal to the mark counts as reaching it, so 90 %
  // is met at the second value; 95 and 98 % follow at the third and 99 % at the fourth.
  EXPECT_EQ(d.all, (std::array<int32_t, 4>{2, 3, 3, 4}));
  EXPECT_EQ(d.positive, (std::array<int32_t, 4>{2, 3, 3, 4}));
  const std::vector<double> tiny = {90.0, 8.0, -1e-14, 2.0};
  const ThresholdCounts e = threshold_counts(tiny, tiny);
  EXPECT_EQ(e.all, (std::array<int32_t, 4>{1, 2, 2, 4}));
  // Running sums 90, 98, just under 98, then 100. The 99 % mark falls on the fourth value, and the
  // positive count is also 4, not 3: it is a position in the whole list, with the negative value
  // before it included.
  EXPECT_EQ(e.positive, (std::array<int32_t, 4>{1, 2, 2, 4}));
  const std::vector<double> stuck = {90.0, 8.5, -1e-14};
  const std::vector<double> shares = {90.0, 8.5, 1.0};
  const ThresholdCounts f = threshold_counts(stuck, shares);
  EXPECT_EQ(f.all, (std::array<int32_t, 4>{1, 2, 2, 3}));
  // The shares are set by hand so that the 99 % mark is crossed, 98.5 to 99.5, exactly on the
  // negative value. The count over all values is then 3, while the positive one finds no positive
  // value at or after the crossing and stays 0.
  EXPECT_EQ(f.positive, (std::array<int32_t, 4>{1, 2, 2, 0}));
}

// The negative eigenvalue is listed in the file and counted, but left out of the statistics. The
// running shares are 3 / 4.9 = 0.6122, 4.5 / 4.9 = 0.9184 and 4.9 / 4.9 = 1, and the last line
// repeats 1.0000. Hence two eigenvalues reach 90 %, and three are needed for both 95 and 99 %.
TEST_F(GrmEigenvalues, RelationshipMatrixWithANegativeEigenvalue) {
  sparse::densem a;
  a.n = 4;
  a.a = runtime::Matrix<double>::from_rows(
      {{1.3091324200913248, 0.3221461187214611, 0.4406392694063933, 0.8095890410958907},
       {0.3221461187214611, 0.6177321156773208, -0.2800608828006086, 0.23797564687975634},
       {0.4406392694063933, -0.2800608828006086, 2.330289193302892, 0.8987823439878239},
       {0.8095890410958907, 0.23797564687975634, 0.8987823439878239, 0.3928462709284627}});
  // The solver has to work on a duplicate, as the NOTE line in the output announces, so the
  // caller's matrix must come back unchanged.
  const runtime::Matrix<double> before = a.a;
  matrix_info info;
  info.name = "GmA22";
  info.title = "Genomic - A22 Matrix";
  const std::string out = test::capture_stdout([&] { eigen_matrix(a, info); });
  EXPECT_EQ(a.a, before);
  // Running sums of the non-negative eigenvalues over their sum 4.9.
  EXPECT_EQ(test::read_file("GmA22_eigenvalues"),
            "       1  3.0000E+00    0.6122\n"
            "       2  1.5000E+00    0.9184\n"
            "       3  4.0000E-01    1.0000\n"
            "       4 -2.5000E-01    1.0000\n");
  // The title appears in the heading, while the name appears in the note, in the output file's
  // name and in the closing statistics.
  const std::string head =
      "\n Calculating eigenvalues for Genomic - A22 Matrix\n"
      " NOTE: the matrix GmA22 is duplicated; this would consume a lot of memory.\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(tail_from(out, " Eigenvalues stored in"),
            " Eigenvalues stored in \"GmA22_eigenvalues\"\n"
            "   Total number of eigenvalues       =         4\n"
            "   Number of negative eigenvalues    =         1\n"
            "   Nonnegative number of eigenvalues =         3\n"
            "   the maximum eigenvalue            =  3.0000E+00\n"
            "   the minimum eigenvalue            = -2.5000E-01\n"
            "\n"
            "   Statistics based on the nonnegative eigenvalues:\n"
            "   The first         2 eigenvalues accounted for 90% of variation in GmA22\n"
            "   The first         3 eigenvalues accounted for 95% of variation in GmA22\n"
            "   The first         3 eigenvalues accounted for 99% of variation in GmA22\n"
            "\n");
}

// Field k (1..7) of a "snp_eigen" or "snp_svd" line, by the fixed widths.
std::string value_field(const std::string& line, int k) {
  // Entry 0 is a filler so that k can count from 1. Each start is the sum of the widths before it,
  // as in 0 + 7 + 14 = 21 for field 3. A field keeps its leading blanks, so expected texts must be
  // padded to the full width, and a line shorter than the field's start makes substr throw.
  static constexpr std::array<size_t, 8> kStart = {0, 0, 7, 21, 35, 45, 57, 67};
  static constexpr std::array<size_t, 8> kWidth = {0, 7, 14, 14, 10, 12, 10, 12};
  return line.substr(kStart[static_cast<size_t>(k)], kWidth[static_cast<size_t>(k)]);
}

// A final newline ends the last line and does not open an empty one, so a report with a header and
// twelve values gives 13 lines. Text after the last newline is still returned as a line, because
// substr clips the oversized length that npos produces.
std::vector<std::string> report_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Only the three leading lines can be compared as text. The nine others are rounding noise whose
// signs and digits depend on the BLAS, so they are tested by rules, and the expected number of
// positive eigenvalues is counted from the file itself.
TEST_F(GrmEigenvalues, TinyEigenvaluesOfARankThreeZtz) {
  // Three animals by twelve markers: Z'Z has nine eigenvalues of rounding
  // size, of either sign. numpy eigvalsh(Z'Z): 10.38202870, 7.841643570,
  // 4.776327770 and nine between -3e-15 and 1e-15; the leading lines printed
  // by Python.
  const runtime::Matrix<double> z =
      runtime::Matrix<double>::from_rows({{1.2, -0.8, 0.4, 0.0, 0.6, -1.4, 0.2, 1.0, -0.4, 0.8, -1.2, 0.6},
                                          {-0.2, 1.2, -0.6, 0.8, 0.4, 0.2, -1.0, 0.6, 1.4, -0.6, 0.0, -0.8},
                                          {0.8, 0.2, -1.6, -1.0, -0.6, 1.2, 0.4, -0.2, 0.6, 1.0, -0.4, 0.2}});
  const std::string out = test::capture_stdout([&] { eigen_ztz(z.ref()); });
  const std::vector<std::string> lines = report_lines(test::read_file("snp_eigen"));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[1], "      1   3.22212E+00   1.03820E+01  4.51E+01    45.13926  4.51E+01    45.13926");
  EXPECT_EQ(lines[2], "      2   2.80029E+00   7.84164E+00  3.41E+01    79.23336  3.41E+01    79.23336");
  EXPECT_EQ(lines[3], "      3   2.18548E+00   4.77633E+00  2.08E+01   100.00000  2.08E+01   100.00000");
  // Starts at 3 for the leading eigenvalues already compared above; the loop adds those noise
  // values that happen to be above zero.
  int32_t positive = 3, non_positive = 0;
  for (size_t k = 4; k <= 12; ++k) {
    const std::string& line = lines[k];
    const double e = std::stod(value_field(line, 3));
    EXPECT_LT(std::abs(e), 1e-13) << line;
    // Values this small cannot move the cumulative share in its five printed decimals, whichever
    // sign they have.
    EXPECT_EQ(value_field(line, 5), "   100.00000") << line;
    if (e > 0.0) {
      ++positive;
      continue;
    }
    ++non_positive;
    // No root of a negative value, and the positive-only columns stand still.
    EXPECT_EQ(value_field(line, 2), "   0.00000E+00") << line;
    EXPECT_EQ(value_field(line, 6), value_field(lines[k - 1], 6)) << line;
    EXPECT_EQ(value_field(line, 7), value_field(lines[k - 1], 7)) << line;
  }
  // Nine values of rounding size from this BLAS are not all above 0.
  EXPECT_GT(non_positive, 0) << test::read_file("snp_eigen");
  EXPECT_EQ(tail_from(out, "    Number of positive"),
            "    Number of positive eigenvalues: " + std::to_string(positive) +
                " out of 12\n"
                " Saving eigenvalues to \"snp_eigen\"\n" +
                kSummaryHead +
                "\n"
                "                  All EVs incl.zero Positive EVs excl.zero\n"
                "    EIG 90%                       3                      3\n"
                "    EIG 95%                       3                      3\n"
                "    EIG 98%                       3                      3\n"
                "    EIG 99%                       3                      3\n");
}

// The zero singular value gets its own line with a zero share, and the positive-only columns
// repeat 2.28E+01 and 100.00000 from the line above. It is not counted as positive, hence 3 out of
// 4. The shares refer to the sum of squares 11.92, so the first is 5.82015 / 11.92 = 48.827 %.
TEST_F(GrmEigenvalues, ZeroSingularValueOfAZeroColumn) {
  // Five animals by four markers, the last marker all 0: numpy svd of the
  // first three columns 2.4124994, 1.8387756, 1.64886352, and an exact 0.
  runtime::Matrix<double> z = runtime::Matrix<double>::from_rows({{1.2, -0.8, 0.4, 0.0},
                                                                  {-0.2, 1.2, -0.6, 0.0},
                                                                  {0.8, 0.2, -1.6, 0.0},
                                                                  {-1.2, -0.8, 0.4, 0.0},
                                                                  {0.2, 0.6, 1.4, 0.0}});
  genomic_options_state().snp_svd_mode = 1;
  const std::string out = test::capture_stdout([&] { svd_z(z.ref()); });
  EXPECT_EQ(test::read_file("snp_svd"),
            " Number  singular_val        eigZ'Z   eigZ'Z% cum_eigZ'Z% excluding_zero_eigenvalues\n"
            "      1   2.41250E+00   5.82015E+00  4.88E+01    48.82679  4.88E+01    48.82679\n"
            "      2   1.83878E+00   3.38110E+00  2.84E+01    77.19169  2.84E+01    77.19169\n"
            "      3   1.64886E+00   2.71875E+00  2.28E+01   100.00000  2.28E+01   100.00000\n"
            "      4   0.00000E+00   0.00000E+00  0.00E+00   100.00000  2.28E+01   100.00000\n");
  EXPECT_EQ(tail_from(out, "   2.412E+00"),
            "   2.412E+00   1.839E+00   1.649E+00   0.000E+00\n"
            "    Number of positive singular values: 3 out of 4\n"
            " Saving singular values to \"snp_svd\"\n" +
                kSummaryHead +
                "    NOTE: The eigenvalues are calculated as the squared singlar values.\n"
                "\n"
                "                  All EVs incl.zero Positive EVs excl.zero\n"
                "    EIG 90%                       3                      3\n"
                "    EIG 95%                       3                      3\n"
                "    EIG 98%                       3                      3\n"
                "    EIG 99%                       3                      3\n"
                "\n"
                " Recovering the original Z from memory.\n");
}

// The size is printed in six characters with one decimal: 9991.0 just fits, and a value from 10000
// upwards turns into asterisks. The note has to appear before the memory check stops the run, so
// that the user sees how much was asked for.
TEST_F(GrmEigenvalues, SizeNotesOfTenThousandGigabytesAndMore) {
  // 8 m^2 / 2^30 GB: 9991.0 for 1,158,000 markers, 10728.9 (six asterisks)
  // for 1,200,000; neither fits this machine, so the run stops before Z'Z.
  struct Case {
    // Held in 64 bits because the element count of Z'Z is the square of this, about 1.3E12, far
    // beyond a 32-bit integer.
    int64_t markers;
    const char* size;
  };
  for (const Case& c : {Case{1158000, "9991.0"}, Case{1200000, "******"}}) {
    // A single animal keeps Z itself at about 9 MB, so the only large request is the one for Z'Z.
    const runtime::Matrix<double> z(1, c.markers, 0.5);
    const std::string out = test::expect_stop([&] { eigen_ztz(z.ref()); });
    const std::string note = std::string("\n Calculating Z'Z; extra memory requiment=") + c.size + " GB\n";
    EXPECT_EQ(out.substr(0, note.size()), note);
    EXPECT_NE(out.find("ERROR: eigen_ztz: not enough memory for Z'Z"), std::string::npos) << out;
  }
  // The copy of Z is checked the same way, before Z is touched.
  runtime::memory_limit_state().override_bytes = 100;
  // Mode 1 is the one that copies Z to memory. The copy needs 24 * 8 = 192 bytes against the 100
  // allowed above, which gives the 1.9200E+02 in the message.
  genomic_options_state().snp_svd_mode = 1;
  runtime::Matrix<double> z = six_by_four();
  const runtime::Matrix<double> before = z;
  EXPECT_EQ(tail_from(test::expect_stop([&] { svd_z(z.ref()); }), "    Evacuating"),
            "    Evacuating Z to temporary memory; extra memory requiment =   0.0 GB\n"
            "ERROR: svd_z: not enough memory for the copy of Z  1.9200E+02 bytes needed, 100 bytes available\n");
  // The fixture is given only the reset of the genomic options, so the lowered limit has to be
  // removed here or it would hold for later tests too.
  runtime::reset_memory_limit_state();
  EXPECT_EQ(z, before);
  // The stop comes before the decomposition, so no report may have been started.
  EXPECT_FALSE(std::filesystem::exists("snp_svd"));
}

// Printing needs both a small order and the message level, so the test varies them one at a time:
// order 3 at level 1 prints, order 15 does not print at either level, and order 3 at level 0 does
// not print.
TEST_F(GrmEigenvalues, SmallMatrixPrintedUnderItsFixedTitle) {
  // Order below 15 at message level 1: the copy is printed with "(10g12.4/)"
  // under "G:" whatever the matrix; G12.4 of 1 is F8.3, of 0.5 F8.4, and four
  // blanks follow each value.
  sparse::densem a;
  a.n = 3;
  a.a = runtime::Matrix<double>::from_rows({{1.0, 0.5, 0.25}, {0.5, 1.0, 0.5}, {0.25, 0.5, 1.125}});
  matrix_info info;
  info.name = "A22";
  info.title = "Rel. Matrix A22";
  genomic_options_state().msg = 1;
  const std::string out = test::capture_stdout([&] { eigen_matrix(a, info); });
  const std::string head =
      "\n Calculating eigenvalues for Rel. Matrix A22\n"
      " NOTE: the matrix A22 is duplicated; this would consume a lot of memory.\n"
      " G:\n"
      "   1.000      0.5000      0.2500    \n"
      "  0.5000       1.000      0.5000    \n"
      "  0.2500      0.5000       1.125    \n";
  // Only the start of the output is compared; the matrix must come directly after the duplication
  // note, ahead of any results.
  EXPECT_EQ(out.substr(0, head.size()), head);
  // At order 15, or at message level 0, nothing is printed before the solver.
  sparse::densem big;
  big.n = 15;
  big.a = runtime::Matrix<double>(15, 15, 0.0);
  for (int32_t i = 0; i < 15; ++i) big.a(i, i) = 1.0;
  for (int32_t level : {0, 1}) {
    genomic_options_state().msg = level;
    // Looking for "G:" is a sound test of absence because neither the title nor the name set in
    // info contains that text.
    EXPECT_EQ(test::capture_stdout([&] { eigen_matrix(big, info); }).find("G:"), std::string::npos) << level;
  }
  genomic_options_state().msg = 0;
  EXPECT_EQ(test::capture_stdout([&] { eigen_matrix(a, info); }).find("G:"), std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
