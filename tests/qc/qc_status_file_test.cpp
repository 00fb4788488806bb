// Status file pieces: exact header and block layouts on a small record,
// numbers wider than their fields written in full and read back, and the
// reader's checks on small files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qc/qc_histogram.h"
#include "qc/qc_hwe_table.h"
#include "qc/qc_status_file.h"
#include "qc_test_support.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;

// Fields grow instead of cutting a number: 10000000 needs eight columns in a field of seven, and
// the line just becomes one longer. Reading back therefore cannot rely on fixed columns.
TEST(StatusFile, FieldsWiderThanTheirWidthAreWrittenInFullAndReadBack) {
  struct Case {
    int64_t i;
    int32_t flag;
    const char* line;
  };
  // Index 2147483647 is the largest that the reader's 32-bit result can hold. Flag 11 is the skip
  // code: it is written as 0 with the remark Skipped, without padding, and so reads back as 0.
  const Case cases[] = {
      {1, 0, "      1  0 OK                  "},
      {9999999, 10, "9999999 10 H2_Gene_Content_Test"},
      {10000000, 1, "10000000  1 Call_Rate           "},
      {2147483647, 2, "2147483647  2 MAF                 "},
      {12, 11, "     12  0 Skipped"},
  };
  for (const Case& c : cases) {
    const std::string line = qc_marker_status_line(c.i, c.flag);
    EXPECT_EQ(line, c.line);
    int32_t i = 0;
    int32_t f = -1;
    ASSERT_TRUE(qc_status_line_numbers(line, i, f)) << line;
    EXPECT_EQ(i, c.i);
    EXPECT_EQ(f, c.flag == 11 ? 0 : c.flag);
  }
  EXPECT_EQ(qc_int_field(123, 7), "    123");
  EXPECT_EQ(qc_int_field(12345678901LL, 10), "12345678901");
  int32_t i = 0;
  int32_t f = 0;
  // A comment line, a line without a flag and an index beyond 32 bits are each refused through the
  // return value.
  EXPECT_FALSE(qc_status_line_numbers("# animal flag ID description", i, f));
  EXPECT_FALSE(qc_status_line_numbers("      7", i, f));
  EXPECT_FALSE(qc_status_line_numbers("99999999999 1", i, f));
}

TEST(StatusFile, DateAndHintTexts) {
  EXPECT_EQ(qc_status_date_text({2026, 3, 4, 5, 6, 7, 0}), "Mar 4, 2026 05:06:07");
  EXPECT_EQ(qc_status_date_text({2026, 12, 14, 23, 59, 0, 0}), "Dec 14, 2026 23:59:00");
  QC_PARAMETERS p;
  p.status_file = "run.status";
  p.snpfile = "g.txt";
  p.pedfile = "p.txt";
  p.xrefid = "x.txt";
  p.mapfile = "m.txt";
  p.lpedfile = p.lxrefid = p.lmapfile = true;
  EXPECT_EQ(
      qc_status_command_hint(p),
      "#   --statfile run.status --save-clean --snpfile g.txt --pedfile p.txt --xrefid x.txt --mapfile m.txt");
  // Long names are kept whole, so the hint stays a usable command.
  p.snpfile = std::string(200, 'g');
  EXPECT_NE(qc_status_command_hint(p).find(" --mapfile m.txt"), std::string::npos);
  // Both remarks are 14 characters long, which keeps the ends of the header lines in one column.
  EXPECT_EQ(qc_checked_remark(true), " (checked)    ");
  EXPECT_EQ(qc_checked_remark(false), " (not checked)");
}

// Both helpers work on the same s.status, so a test can send a record through writer and reader or
// put its own text before the reader. They use EXPECT because gtest's ASSERT macros need a
// function that returns void.
class StatusIo : public ::testing::Test {
 protected:
  int write_status(const QC_PARAMETERS& p) {
    rt::OpenOptions o;
    o.file = dir.file("s.status");
    o.status = rt::OpenStatus::replace;
    int u = -1;
    EXPECT_EQ(rt::open_first_free_unit(o, u), 0);
    // The fixed time stamp makes the header comparable character by character. The result is held
    // until the unit is closed, so the unit is released after a failed write too and the file is
    // complete before a test reads it.
    const int st = qc_write_status_lines(p, u, {2026, 1, 2, 3, 4, 5, 0});
    rt::close_unit(u);
    return st;
  }
  int32_t read_status(QC_PARAMETERS& p, std::string& detail) {
    rt::OpenOptions o;
    o.file = dir.file("s.status");
    o.status = rt::OpenStatus::old;
    int u = -1;
    EXPECT_EQ(rt::open_first_free_unit(o, u), 0);
    const int32_t st = qc_read_status_lines(p, u, detail);
    rt::close_unit(u);
    return st;
  }
  TempDir dir;
};

TEST_F(StatusIo, WrittenFileHasTheLayoutAndReadsBack) {
  QC_PARAMETERS p;
  p.snpfile = "g.txt";
  p.nmarker = 3;
  p.nanimal = 2;
  p.marker_flag = {0, 2, 11};
  // Animal code 6 means skipped: animal 1 is written with flag 0 and the remark Skipped but is not
  // counted as OK, hence 0 OK animals in the header.
  p.animal_flag = {6, 1};
  p.marker_flag_checked[0] = p.marker_flag_checked[2] = true;
  p.animal_flag_checked[0] = p.animal_flag_checked[1] = true;
  p.lskip_marker_list = true;
  p.skip_marker_ids = {0, 0, -1};
  ASSERT_EQ(write_status(p), 0);
  // Each NUMBER_OF_ line has to stand before its block, because the reader refuses a block whose
  // count it has not seen. No animal IDs are set, which leaves two blanks before the animal
  // remarks.
  const std::string want =
      "# Quality-control status\n"
      "# Jan 2, 2026 03:04:05\n"
      "#\n"
      "# marker file   = g.txt\n"
      "#\n"
      "# marker quality:\n"
      "#    flag 0 = OK                   :          1 markers (checked)    \n"
      "#    flag 1 = Call_Rate            :          0 markers (not checked)\n"
      "#    flag 2 = MAF                  :          1 markers (checked)    \n"
      "#    flag 3 = Monomorphic          :          0 markers (not checked)\n"
      "#    flag 4 = Excluded_by_user     :          0 markers (not checked)\n"
      "#    flag 5 = Mendelian_error      :          0 markers (not checked)\n"
      "#    flag 6 = HWE                  :          0 markers (not checked)\n"
      "#    flag 7 = High_Correlation     :          0 markers (not checked)\n"
      "#    flag 8 = Same_Position        :          0 markers (not checked)\n"
      "#    flag 9 = LD                   :          0 markers (not checked)\n"
      "#    flag10 = H2_Gene_Content_Test :          0 markers (not checked)\n"
      "#    flag 0 = Skipped              :          1 markers (skipped)\n"
      "# There are 1 markers skipped in QC by user request.\n"
      "# Those markers have status 0 with a \"Skipped\" remark.\n"
      "#\n"
      "# animal quality:\n"
      "#    flag 0 = OK                   :          0 animals (checked)    \n"
      "#    flag 1 = Call_Rate            :          1 animals (checked)    \n"
      "#    flag 2 = Parent-progeny_confl :          0 animals (not checked)\n"
      "#    flag 3 = Diagonal_outlier     :          0 animals (not checked)\n"
      "#    flag 4 = Excluded_by_user     :          0 animals (not checked)\n"
      "#\n"
      "#\n"
      "# If you want to create clean files by removing all unqualified markers and animals,\n"
      "# run orvex with the following options.\n"
      "#\n"
      "#   --statfile orvex.status --save-clean --snpfile g.txt\n"
      "#\n"
      "# If you want to create clean files by removing markers and animals with secific flags,\n"
      "# run orvex with the above options plus 2 more options. For example, the following options\n"
      "# will remove the markers with flags 1, 2, and 5 as well as the animals with flag 2.\n"
      "#\n"
      "#   --statfile orvex.status --save-clean --snpfile g.txt --cleanup-marker-flags 1,2,5 "
      "--cleanup-animal-flags 2\n"
      "#\n"
      "NUMBER_OF_MARKERS   3\n"
      "NUMBER_OF_GENOTYPES 2\n"
      "# marker flag description\n"
      "MARKER_STATUS\n"
      "      1  0 OK                  \n"
      "      2  2 MAF                 \n"
      "      3  0 Skipped\n"
      "# animal flag ID description\n"
      "ANIMAL_STATUS\n"
      "      1  0  Skipped\n"
      "      2  1  Call_Rate           \n";
  EXPECT_EQ(read_file(dir.file("s.status")), want);

  QC_PARAMETERS q;
  q.nmarker = 3;
  q.nanimal = 2;
  q.cleanup_marker_flags = {-1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
  std::string detail;
  ASSERT_EQ(read_status(q, detail), 0) << detail;
  // Skip codes do not survive the round trip: marker 3 and animal 1 come back with flag 0 and no
  // skip, while the flagged marker 2 and animal 2 are left out with -1.
  EXPECT_EQ(q.marker_flag, (std::vector<int32_t>{0, 2, 0}));
  EXPECT_EQ(q.marker_skip, (std::vector<int32_t>{0, -1, 0}));
  EXPECT_EQ(q.animal_flag, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(q.animal_skip, (std::vector<int32_t>{0, -1}));
  // The header remarks do not decide these values: the file calls marker flag 1 not checked and
  // flag 2 checked, and the reader's result is the reverse.
  EXPECT_TRUE(q.marker_flag_checked[1]);
  EXPECT_FALSE(q.marker_flag_checked[2]);
  EXPECT_TRUE(q.animal_flag_checked[4]);
}

TEST_F(StatusIo, ReaderStatuses) {
  struct Case {
    const char* name;
    const char* text;
    int32_t status;
  };
  const std::string head = "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\n";
  // A bad marker line gives 7 and a short marker block 8; for animals these are 4 and 5. Skip
  // codes 11 and 6 are accepted although the writer puts 0 in their place, while animal code 5
  // lies in a gap and is refused. "short animal block" has no marker part either and still wants
  // 5, so a bad block goes before a missing part. A count repeated after its block is refused even
  // with an unchanged value.
  const Case cases[] = {
      {"valid", "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\nMARKER_STATUS\n 1 0\n 2 3\nANIMAL_STATUS\n 1 1 a\n",
       0},
      {"marker block first", "MARKER_STATUS\n 1 0\n 2 3\nNUMBER_OF_MARKERS   2\n", kStatusMarkerBlockFirst},
      {"animal block first", "NUMBER_OF_MARKERS   2\nANIMAL_STATUS\n 1 1\n", kStatusAnimalBlockFirst},
      {"marker count differs", "NUMBER_OF_MARKERS   3\n", 1},
      {"marker count unreadable", "NUMBER_OF_MARKERS   x\n", 2},
      {"marker count zero", "NUMBER_OF_MARKERS   0\n", 2},
      {"animal count unreadable", "NUMBER_OF_GENOTYPES\n", 3},
      {"short marker block", "NUMBER_OF_MARKERS   2\nMARKER_STATUS\n 1 0\n", 8},
      {"index twice", "NUMBER_OF_MARKERS   2\nMARKER_STATUS\n 1 0\n 1 0\n", 7},
      {"unknown flag", "NUMBER_OF_MARKERS   2\nMARKER_STATUS\n 1 0\n 2 12\n", 7},
      {"animal index out of range", "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\nANIMAL_STATUS\n 2 0\n", 4},
      {"short animal block", "NUMBER_OF_GENOTYPES 1\nANIMAL_STATUS\n# x\n", 5},
      {"no animal part", "NUMBER_OF_MARKERS   2\nMARKER_STATUS\n 1 0\n 2 3\n", kStatusNoAnimalPart},
      {"nothing", "# only a comment\n", kStatusNoMarkerPart},
      {"marker count again after its block",
       "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\nMARKER_STATUS\n 1 3\n 2 3\nNUMBER_OF_MARKERS   2\n"
       "ANIMAL_STATUS\n 1 1 a\n",
       kStatusRepeatedCount},
      {"animal count again after its block",
       "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\nMARKER_STATUS\n 1 3\n 2 3\nANIMAL_STATUS\n 1 1 a\n"
       "NUMBER_OF_GENOTYPES 1\n",
       kStatusRepeatedCount},
      {"animal flag code 5 does not exist",
       "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\nMARKER_STATUS\n 1 0\n 2 3\nANIMAL_STATUS\n 1 5 a\n", 4},
      {"animal skip code 6",
       "NUMBER_OF_MARKERS   2\nNUMBER_OF_GENOTYPES 1\nMARKER_STATUS\n 1 0\n 2 11\n"
       "ANIMAL_STATUS\n 1 6 a\n",
       0},
  };
  for (const Case& c : cases) {
    write_file(dir.file("s.status"), c.text);
    QC_PARAMETERS q;
    // The counts and indices in the texts are held against these sizes, so 3 markers is a mismatch
    // and animal index 2 is out of range. A new record per case keeps one text's flags out of the
    // next.
    q.nmarker = 2;
    q.nanimal = 1;
    std::string detail;
    EXPECT_EQ(read_status(q, detail), c.status) << c.name;
  }
}

TEST(HweTable, Layout) {
  TempDir dir;
  QC_PARAMETERS p;
  p.hwe_file = dir.file("hwe.out");
  p.nmarker = 3;
  // The values reach both number forms: 3.2 and 0.5 print plainly, 0.0000123 and 12345 with a
  // four-digit exponent. 12345 lies exactly halfway between 0.1234E+0005 and 0.1235E+0005, and the
  // even last digit is expected.
  const std::vector<double> pv = {3.2, 0.0000123, 1.0};
  const std::vector<double> st = {0.0000123, 12345.0, 0.5};
  qc_write_hwe_pvalues(p, pv, st);
  EXPECT_EQ(read_file(p.hwe_file),
            "       SNP       p-value     statistic\n"
            "         1   3.200        0.1230E-0004\n"
            "         2  0.1230E-0004  0.1234E+0005\n"
            "         3   1.000        0.5000      \n");
  // The number of rows comes from nmarker, not from the vectors, which still hold three values;
  // the header alone must replace the earlier table.
  p.nmarker = 0;
  qc_write_hwe_pvalues(p, pv, st);
  EXPECT_EQ(read_file(p.hwe_file), "       SNP       p-value     statistic\n");
  p.hwe_file = dir.file("no/folder/hwe");
  qc_write_hwe_pvalues(p, pv, st);  // no file, no failure
  EXPECT_FALSE(std::filesystem::exists(p.hwe_file));
}

TEST(Histogram, TableFileScriptAndMissingPlotter) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  // The table histout and the script f1 land in the working folder, so that is moved to the
  // temporary one. The folder is process-wide and has to be put back for later tests.
  std::filesystem::current_path(dir.path());
  reset_histogram_state();
  // A program that cannot be started drives the fallback: table and script must still be written,
  // with a warning on the screen.
  histogram_set_plot_program("orvex-no-such-plotter");
  rt::OpenOptions o;
  o.file = dir.file("screen.txt");
  o.status = rt::OpenStatus::replace;
  // Screen output goes to unit 6, so tying that unit to a file lets the test read the text back
  // once the unit is closed.
  ASSERT_EQ(rt::open_unit(6, o), 0);
  // Two classes over 1..4 are (4 - 1) / 2 = 1.5 wide, printed as Range. Class 1 starts at 1.0 and
  // holds 1 and 2; class 2 starts at 2.5 and holds 3 and 4. The maximum counts in class 2, so the
  // closing row at 4.0 stays at 0.
  const std::vector<double> v = {1.0, 2.0, 3.0, 4.0};
  histogram_gnuplot(v, "T", true, 2);
  rt::close_unit(6);
  const std::string screen = read_file(dir.file("screen.txt"));
  const std::string hist = read_file(dir.file("histout"));
  const std::string script = read_file(dir.file("f1"));
  EXPECT_EQ(histogram_class_count(), 2);
  reset_histogram_state();
  std::filesystem::current_path(old);
  EXPECT_EQ(hist, "       1  0.1000E+01       2\n       2  0.2500E+01       2\n       3  0.4000E+01       0\n");
  // The script plots column 3 of histout, the counts, over column 2, the class starts, so a
  // changed column order in the table must be followed here.
  EXPECT_EQ(script,
            "set title 'T - Histogram '\n set nokey\n          plot 'histout' using 2:3 w boxes\npause 0\n exit\n");
  EXPECT_NE(screen.find(
                "\n Frequency - T\n    N:           4\n    Mean:        2.500\n    Min:         1.000\n"
                "    Max:         4.000\n    Range:       1.500\n    Class:      2\n   #Class       Class   Count\n"
                "       1  0.1000E+01       2\n       2  0.2500E+01       2\n       3  0.4000E+01       0\n \n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Warning: orvex-no-such-plotter could not be started"), std::string::npos) << screen;
}

}  // namespace
}  // namespace orvex::qc::testing
