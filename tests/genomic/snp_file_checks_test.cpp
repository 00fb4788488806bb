// The SNP text file's line checks and layouts: the edge cases as one table,
// each run in order on one thread and cut at every byte on three threads
// (the same outputs, stops and messages byte for byte), and the genotype
// code routines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/snp_file_checks.h"
#include "runtime/line_count.h"
#include "runtime/units.h"
#include "snp_format_texts.h"

namespace orvex::genomic {
namespace {

constexpr int kUnit = 5555;

// The options, genotype store and line-check state outlive a single test, so they are reset on
// both sides of it: before, so that leftovers cannot change the expected messages, and after, so
// that a real-value case cannot leak into other tests.
class SnpFileChecks : public test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_snp_line_check_state();
  }
  void TearDown() override {
    // The table test forces a range size in this shared state. Without the reset the last cut of 7
    // bytes would stay in force for later tests.
    runtime::reset_line_range_state();
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_snp_line_check_state();
    InTempFolder::TearDown();
  }
};

const std::string kCaution =
    "\n"
    " *--------------------------------------------------------------------*\n"
    " * CAUTION Real values for SNP content were found - Under Testing !!! *\n"
    " *--------------------------------------------------------------------*\n"
    "  Default assumption len of decimal part: 2  (Fx.2)\n"
    "  First \"dot\" and total len           6           4\n"
    "\n"
    "    QC turn off for Parent-Progeny conflicts and HWE !!!\n";

// The layout line: the layout text padded to 50 characters.
std::string format_line(const std::string& layout) {
  // "(4x,400000i1)" has 13 characters and gets 37 blanks. The layout must not exceed 50
  // characters, because the subtraction is unsigned and would wrap to a huge count.
  return "    Format to read SNP file: " + layout + std::string(50 - layout.size(), ' ') + "\n";
}

// The flag for stopping decides how a case is run and how much of it is compared. A stopping case
// is judged by its output alone, so its zeros for p, n and w and its false for real are mere
// fillers.
struct LineCase {
  const char* name;
  std::string file;
  bool stops;
  std::string output;  // of the check, then (when it passes) of the layouts
  int32_t p, n, w;     // when it passes
  bool real;
};

TEST_F(SnpFileChecks, EdgeCasesInOrderAndInRanges) {
  // One letter and 259 blanks fill columns 1 to 260, so the four genotypes begin in column 261 and
  // the layout skips 260.
  const std::string far = "A" + std::string(259, ' ') + "0120\n";  // field from column 261
  // The expected layout skips p - 1 columns. "A1  0120" has its field in column 5 and gives 4x,
  // and the empty file has p = 1 and gives 0x. In the first case the fields begin in columns 4 and
  // 5, which is the mismatch its message reports.
  const LineCase cases[] = {
      {"identifiers of different lengths, one blank", "A1 0120\nB22 2105\n", true,
       "Genotype file with wrong format !!!\n"
       " First gentoype SNP pos is: 4 numbers of SNP: 4\n"
       " SNP pos at genotype: 2 is: 5 numbers of SNP: 4\n" +
           testing::kSnpFormatExampleTail,
       0, 0, 0, false},
      {"two blanks after the short identifier", "A1  0120\nB22 2105\n", false,
       std::string("    Column position in file for the first marker: 5\n") + format_line("(4x,400000i1)") +
           "    Number of SNPs: 4\n",
       5, 4, 0, false},
      {"tab separator", "A1\t0120\n", true,
       " Error: no delimiter spaces found at line           1\n"
       " The file must contain 2 fields and they are separated with at least one space.\n"
       " Tab character is not allowed as a separator. Replace it with a space.\n",
       0, 0, 0, false},
      {"blank line", "A1  0120\n\nB22 2105\n", true,
       " Error: no animal ID found at line           2\n"
       " The file may contain an empty line. Chack the file and remove it.\n",
       0, 0, 0, false},
      {"one character only", "A1  0120\n  x\n", true,
       " Error: no animal ID found at line           2\n"
       " The file may contain an empty line. Chack the file and remove it.\n",
       0, 0, 0, false},
      {"identifier and blanks only", "A1  0120\nB22    \nB33 2\n", true,
       " Error: no delimiter spaces found at line           2\n"
       " The file must contain 2 fields and they are separated with at least one space.\n"
       " Tab character is not allowed as a separator. Replace it with a space.\n",
       0, 0, 0, false},
      {"genotype field of one character at the end", "A1  0120\nB22 2\n", true,
       " Error: no genotypes found at line           2\n", 0, 0, 0, false},
      {"real values, two lines: the block once", "ID1 2.001.000.00\nID2 0.001.002.00\n", false,
       kCaution + std::string("    Column position in file for the first marker: 5\n") +
           format_line("(4x,400000f4.2)") + "    Number of SNPs: 3\n",
       5, 3, 4, true},
      {"one point only", "ID1 2.00\n", true,
       " Error reading SNP file. \".\" was found but not real SNPs at line           1\n", 0, 0, 0, false},
      {"empty file", "", false,
       std::string("    Column position in file for the first marker: 1\n") + format_line("(0x,400000i1)") +
           "    Number of SNPs: 0\n",
       1, 0, 0, false},
      // The blank in front of a field right of column 251 is found.
      {"genotype field from column 261", far + far, false,
       std::string("    Column position in file for the first marker: 261\n") + format_line("(260x,400000i1)") +
           "    Number of SNPs: 4\n",
       261, 4, 0, false},
      // Text after the field counts neither for the column nor the count.
      {"text after the field", "A1  0120 x\nB22 2105 yy\n", false,
       std::string("    Column position in file for the first marker: 5\n") + format_line("(4x,400000i1)") +
           "    Number of SNPs: 4\n",
       5, 4, 0, false},
      {"a fault late in the file after a good one", "A1  0120\nB2  2105\nB3  210\nB4 2105\n", true,
       "Genotype file with wrong format !!!\n"
       " First gentoype SNP pos is: 5 numbers of SNP: 4\n"
       " SNP pos at genotype: 3 is: 5 numbers of SNP: 3\n" +
           testing::kSnpFormatExampleTail,
       0, 0, 0, false},
  };
  // A thread count paired with the forced range size in bytes. With cuts of 1 and 7 bytes the
  // borders fall inside lines, since even "A1  0120" and its line end take 9 bytes.
  struct Run {
    int threads;
    int64_t cut;
  };
  for (const LineCase& c : cases) {
    // All three runs are compared with the same expected text, which is what shows that neither
    // the thread count nor the cuts change a message or a line number.
    for (const Run run : {Run{1, 0}, Run{3, 1}, Run{8, 7}}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(run.threads));
      // A real-value run switches real_genotypes on and verify_parentage to 0. Both must be back
      // at their starting values before the next run, which may expect false and 3.
      reset_genomic_options_state();
      reset_genomic_genotype_store();
      runtime::line_range_state().forced_range_bytes = run.cut;
      test::write_file("snp.txt", c.file);
      // The loop never closes the unit, so the unit table is cleared before the same number is
      // opened again on the rewritten file.
      runtime::reset_units_state();
      ASSERT_EQ(runtime::open_unit(kUnit, runtime::OpenOptions::old_for_reading("snp.txt")), 0);
      // No case expects -7, so the count of 0 for the empty file must have been set by the check
      // itself.
      int32_t n = -7, p = 1, w = 0;
      // Check and layout detection run in one lambda so that their printed lines are captured as
      // one text in order. In a stopping case the check ends the run before any layout line is
      // printed.
      const auto check = [&] {
        check_snp_file_lines(kUnit, n, &p, &w, std::nullopt, std::nullopt, run.threads);
        // The layout routine is not handed the count. It takes it from the store, so the store
        // must be filled between the two calls.
        genomic_genotype_store().n_snp = n;
        SnpReadLayouts layouts;
        detect_snp_file_format(p, layouts, w);
      };
      const std::string out = c.stops ? test::expect_stop(check) : test::capture_stdout(check);
      EXPECT_EQ(out, c.output);
      if (c.stops) continue;
      EXPECT_EQ(p, c.p);
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(genomic_genotype_store().real_genotypes, c.real);
      // Real values turn the parentage check off, from 3 to 0, in line with the last line of the
      // caution block.
      EXPECT_EQ(genomic_options_state().verify_parentage, c.real ? 0 : 3);
      // The unit is left at the start of the file.
      std::string first;
      // An empty file has no first line to read back or to split off.
      if (!c.file.empty()) {
        ASSERT_EQ(runtime::read_line(kUnit, first), 0);
        EXPECT_EQ(first + "\n", test::split_lines(c.file)[0] + "\n");
      }
    }
  }
}

// The three fields begin in columns 4, 5 and 6 and hold 4, 4 and 2 genotypes. With differences
// accepted nothing is printed, and p = 6 and n = 2 are those of the last line.
TEST_F(SnpFileChecks, AcceptedDifferencesKeepTheLastLineAndTheTwinReportsShort) {
  test::write_file("snp.txt", "A1 0120\nB22 2105\nC333 21\n");
  runtime::open_unit(kUnit, runtime::OpenOptions::old_for_reading("snp.txt"));
  int32_t n = 0, p = 0, w = 0;
  EXPECT_EQ(test::capture_stdout([&] { check_snp_file_lines(kUnit, n, &p, &w, std::nullopt, true); }), "");
  EXPECT_EQ(p, 6);
  EXPECT_EQ(n, 2);
  // One header line skipped: the two data lines left differ.
  EXPECT_EQ(test::expect_stop([&] { check_snp_file_lines_basic(kUnit, n, &p, &w, 1); }),
            "Genotype file with wrong format or different numbers of SNP !!!\n"
            " First gentoype SNP pos is: 5 numbers of SNP: 4\n"
            " SNP pos at genotype: 2 is: 6 numbers of SNP: 2\n");
}

TEST_F(SnpFileChecks, LayoutsAndTheMaxsnpStop) {
  genomic_options_state().maxsnp = 400000;
  genomic_genotype_store().n_snp = 12;
  SnpReadLayouts l;
  // Position 10 leaves 9 columns in front of the field, skipped as 9x or read as a9, and width 4
  // gives f4.2. The printed text is dropped because only the layouts matter here.
  test::capture_stdout([&] { detect_snp_file_format_count(10, l, 4, true, 7); });
  // The 13 characters of the layout and 37 blanks make up the full length of 50.
  EXPECT_EQ(l.fmt_int, std::string("(9x,400000i1)") + std::string(37, ' '));
  EXPECT_EQ(l.fmt_id_int.substr(0, 13), "(a9,400000i1)");
  EXPECT_EQ(l.fmt_id.substr(0, 5), "(a9) ");
  EXPECT_EQ(l.fmt_real.substr(0, 15), "(9x,400000f4.2)");
  EXPECT_EQ(l.fmt_id_real.substr(0, 15), "(a9,400000f4.2)");
  EXPECT_EQ(l.fmt_id_2, l.fmt_id);
  EXPECT_EQ(l.fmt_real.size(), 50u);
  // A field that reaches the end of the line buffer.
  genomic_options_state().maxsnp = 12;
  // The field covers columns 5 to 12, so its end equals maxsnp. The stop comes although the 8 SNPs
  // alone are fewer than 12.
  test::write_file("snp.txt", "A1  01201201\n");
  runtime::open_unit(kUnit, runtime::OpenOptions::old_for_reading("snp.txt"));
  int32_t n = 0, p = 0, w = 0;
  EXPECT_EQ(test::expect_stop([&] {
              check_snp_file_lines(kUnit, n, &p, &w);
              genomic_genotype_store().n_snp = n;
              detect_snp_file_format(p, l, w);
            }),
            "Number of SNPs greater than \"maxsnp\": 12, or error in reading SNP file\n");
}

TEST_F(SnpFileChecks, CodeChecksAndRecodes) {
  std::vector<int32_t> ok{0, 1, 2, 5};
  EXPECT_EQ(test::capture_stdout([&] { check_genotype_codes(ok); }), "");
  // One bad code lies in the gap between 2 and 5 and the other below 0, so a plain range test from
  // 0 to 5 would not be enough.
  for (std::vector<int32_t> bad : {std::vector<int32_t>{0, 3}, std::vector<int32_t>{-1}}) {
    EXPECT_EQ(test::expect_stop([&] { check_genotype_codes(bad); }),
              "  Genotypes should only contain 0, 1, 2 and 5\n");
  }
  // Only 0 and 5 count here; 3 and 7 are passed over without a stop.
  EXPECT_EQ(count_valid_genotype_codes(std::vector<int32_t>{0, 3, 5, 7}), 2);
  int64_t missing = -1;
  check_genotype_codes_count_missing(std::vector<int32_t>{5, 0, 5}, &missing);
  EXPECT_EQ(missing, 2);
  // The count still holds 2 from the call before, so an empty vector must set it to 0 and not just
  // leave it alone.
  check_genotype_codes_count_missing(std::vector<int32_t>{}, &missing);
  EXPECT_EQ(missing, 0);
  // Every second element of a strided vector.
  std::vector<int8_t> i1{5, 9, 2, 9, 5, 9};
  // Three elements at step 2 are 5, 2 and 5, so two are missing. The 9s in between are invalid
  // codes and would show up if the step were ignored.
  check_genotype_codes_i1_count_missing(runtime::VectorRef<const int8_t>(i1.data(), 3, 2), &missing);
  EXPECT_EQ(missing, 2);
  // Both vectors start alike: 3 and 4 become 5 in one and 1 in the other, while the valid 2 stays.
  std::vector<int32_t> a{3, 4, 2}, b{3, 4, 2};
  recode_3_4_to_missing(a);
  recode_3_4_to_heterozygous(b);
  EXPECT_EQ(a, (std::vector<int32_t>{5, 5, 2}));
  EXPECT_EQ(b, (std::vector<int32_t>{1, 1, 2}));
  std::vector<int8_t> c{3, 4, 0};
  recode_3_4_to_missing_i1(c);
  EXPECT_EQ(c, (std::vector<int8_t>{5, 5, 0}));
}

}  // namespace
}  // namespace orvex::genomic
