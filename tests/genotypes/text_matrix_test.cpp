// Numeric text-matrix layout scan, readers and printer; map-file headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genofiles_test_util.h"
#include "genotypes/map_header.h"
#include "genotypes/stream_reader.h"
#include "genotypes/text_matrix.h"
#include "runtime/units.h"

namespace og = orvex::genotypes;
using namespace genofiles_test;

namespace {

TEST(TextMatrix, FirstLineAnalysisTable) {
  struct Case {
    std::string line;
    og::TextLineLayout layout;
  } cases[] = {
      {"ANIMAL1 012", {0, 8, 0, 3, 0, 11}},
      {"ID x 012", {0, 2, 3, 3, 0, 8}},
      {"  ID 01", {0, 5, 0, 2, 0, 7}},
      {"A 0.1251.0002.500", {0, 2, 0, 15, 3, 17}},
      {"A -0.5001.25", {0, 2, 0, 10, 2, 12}},
      {"A 1.25", {0, 2, 0, 4, 1, 6}},
      {"A 0.125.1", {}},
      {"A 0.1251.0", {}},
      {"A 01a2", {}},
      {"ONEWORD", {}},
      {"   ", {}},
      {"A\t012", {}},
  };
  for (const Case& c : cases) {
    const og::TextLineLayout t = og::analyse_text_line(c.line);
    EXPECT_EQ(t.first_end, c.layout.first_end) << c.line;
    EXPECT_EQ(t.gap, c.layout.gap) << c.line;
    EXPECT_EQ(t.string_length, c.layout.string_length) << c.line;
    EXPECT_EQ(t.real_fields, c.layout.real_fields) << c.line;
    EXPECT_EQ(t.trimmed_length, c.layout.trimmed_length) << c.line;
  }
  int32_t fe, P, count, w, d;
  bool real;
  // Trailing blanks change the verdict: a bare ABC is one word, while ABC followed by blanks
  // counts as a missing string. Just the status is checked, so the other outputs may stay unset.
  EXPECT_EQ(og::analyse_text_matrix_string("ABC", fe, P, count, real, w, d), og::kTextLineOneWord);
  EXPECT_EQ(og::analyse_text_matrix_string("ABC   ", fe, P, count, real, w, d), og::kTextLineNoString);
  EXPECT_EQ(og::analyse_text_matrix_string("    ", fe, P, count, real, w, d), og::kTextLineBlank);
  EXPECT_EQ(og::analyse_text_matrix_string("A 12.5x", fe, P, count, real, w, d), og::kTextLineBadChar);
}

TEST(TextMatrix, FileScanAndCounts) {
  TempDir dir;
  struct Case {
    std::string text;
    // One-digit integer fields are reported with w and d of 0, so 012 gives n = 3; three real
    // fields of 5 with 3 decimals give 5, 3 and 3.
    int32_t pw, w, d, n;
    int64_t lines;
  } cases[] = {{"ANIMAL1 012\nANIMAL2 210\n", 8, 0, 0, 3, 2},
               {"A 0.1251.0002.500\nB 0.1251.0002.500", 2, 5, 3, 3, 2},
               {"A 1.25\n", 0, 0, 0, 0, 1},  // the line was accepted before the real-field check
               {"A\t012\n", 0, 0, 0, 0, 0},
               {"", 0, 0, 0, 0, 0}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string f = dir.file("s" + std::to_string(k++));
    write_file(f, c.text);
    // Starting at -1 makes the expected zeros prove that the scan wrote its outputs. In the
    // failure labels k has already been advanced, so the first row shows as 1.
    int32_t pw = -1, w = -1, d = -1, n = -1;
    int64_t lines = -1;
    og::scan_text_matrix_file(f, pw, w, d, n, &lines);
    EXPECT_EQ(pw, c.pw) << k;
    EXPECT_EQ(w, c.w) << k;
    EXPECT_EQ(d, c.d) << k;
    EXPECT_EQ(n, c.n) << k;
    EXPECT_EQ(lines, c.lines) << k;
  }
  EXPECT_EQ(og::count_file_lines(dir.file("missing")), 0);
  write_file(dir.file("words"), " 1 2 0.5\n");
  const int unit = og::free_unit();
  orvex::runtime::OpenOptions o;
  o.file = dir.file("words");
  o.status = orvex::runtime::OpenStatus::old;
  ASSERT_EQ(orvex::runtime::open_unit(unit, o), 0);
  int32_t words = 0, chars = 0;
  EXPECT_EQ(og::count_line_words(unit, words, &chars), 8);
  EXPECT_EQ(words, 3);
  orvex::runtime::close_unit(unit);
  write_file(dir.file("cls"), " AB  12.5 X\n");
  ASSERT_EQ(orvex::runtime::open_unit(unit, {dir.file("cls"), orvex::runtime::OpenStatus::old}), 0);
  int32_t lead, first, after, run, points, taken;
  og::classify_line_chars(unit, lead, first, after, run, points, taken);
  EXPECT_EQ(lead, 1);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(after, 2);
  EXPECT_EQ(run, 4);
  EXPECT_EQ(points, 1);
  // 1 leading blank, 2 letters, 2 blanks and the 4 characters of 12.5 make 9; the blank that ends
  // the run is the tenth, and the X is not reached.
  EXPECT_EQ(taken, 10);
  orvex::runtime::close_unit(unit);
}

TEST(TextMatrix, Readers) {
  TempDir dir;
  write_file(dir.file("m"), "ANIMAL1012\nANIMAL2215\nANIMAL30\nANIMAL401x\n");
  og::Matrix<int8_t> t(3, 2, 9);
  EXPECT_EQ(og::read_text_matrix_int1(dir.file("m"), 'T', 'N', 7, 3, 2, t.ref()), 0);
  // With 'T' a line of the file fills a column, so the values read 012 and then 215.
  EXPECT_EQ(t.values(), (std::vector<int8_t>{0, 1, 2, 2, 1, 5}));
  og::Matrix<double> r(4, 3, -1.0);
  EXPECT_EQ(og::read_text_matrix_r8(dir.file("m"), 'N', 'C', 7, 3, 4, r.ref()), 3);  // short line
  EXPECT_EQ(r(1, 2), 5.0);
  EXPECT_EQ(og::read_text_matrix_r8(dir.file("m"), 'N', 'N', 7, 3, 3, r.ref()), 3);  // no silent zeros
  EXPECT_EQ(og::read_text_matrix_r8(dir.file("m"), 'X', 'Z', 7, 3, 3, r.ref()), og::kTextMatBadLayout);
  EXPECT_EQ(og::read_text_matrix_r8(dir.file("m"), 'T', 'Z', 7, 3, 3, r.ref()), og::kTextMatBadMode);
  EXPECT_EQ(og::read_text_matrix_r8(dir.file("none"), 'N', 'N', 7, 3, 1, r.ref()), og::kTextMatOpen);
  EXPECT_EQ(og::read_text_matrix_r8(dir.file("m"), 'N', 'N', 7, 3, 5, og::Matrix<double>(5, 3).ref()), 3);
  write_file(dir.file("x"), "A  1.2500.1000\nB 1 .250.1000\nC       0.1000\n");
  og::Matrix<double> x(1, 2);
  EXPECT_EQ(og::read_real_text_matrix(dir.file("x"), 'N', 'N', 2, 6, 3, 2, 1, x.ref()), 0);
  EXPECT_EQ(x(0, 0), 1.25);
  // This is 0.1 rounded to single precision and widened to double; 1.25 is exact in both.
  EXPECT_EQ(x(0, 1), 0.10000000149011612);
  EXPECT_EQ(og::read_real_text_matrix(dir.file("x"), 'N', 'C', 2, 6, 3, 2, 1, x.ref()), og::kTextMatRealC);
  og::Matrix<double> y(3, 2);
  EXPECT_EQ(og::read_real_text_matrix(dir.file("x"), 'N', 'N', 2, 6, 3, 2, 3, y.ref()), 2);  // blank inside a field
  write_file(dir.file("blank"), "C       0.1000\n");
  EXPECT_EQ(og::read_real_text_matrix(dir.file("blank"), 'N', 'N', 2, 6, 3, 2, 1, x.ref()), 1);  // blank field
  write_file(dir.file("implied"), "D  1250 -500\n");
  // Without a point the 3 decimals are implied: 1250 becomes 1.25 and -500 becomes -0.5.
  EXPECT_EQ(og::read_real_text_matrix(dir.file("implied"), 'N', 'N', 2, 5, 3, 2, 1, x.ref()), 0);
  EXPECT_EQ(x(0, 0), 1.25);
  EXPECT_EQ(x(0, 1), -0.5);
}

TEST(TextMatrix, PrintMatrix) {
  TempDir dir;
  og::Matrix<double> m(3, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) m(i, j) = i + 0.25 * j;
  const int unit = og::free_unit();
  ASSERT_EQ(orvex::runtime::open_unit(unit, {dir.file("p")}), 0);
  og::print_matrix(m.ref(), std::string_view("\nDEBUG: Matrix M"), unit);
  // No title means no title line, the blanks around the format are accepted, and 'T' prints the
  // two columns as lines of three values, 8 characters each.
  og::print_matrix(m.ref(), std::nullopt, unit, "  F8.4  ", 'T');
  orvex::runtime::close_unit(unit);
  EXPECT_EQ(read_file(dir.file("p")),
            "\nDEBUG: Matrix M\n 0.00 0.25\n 1.00 1.25\n 2.00 2.25\n"
            "  0.0000  1.0000  2.0000\n  0.2500  1.2500  2.2500\n");
}

TEST(MapHeader, DetectionAndWords) {
  TempDir dir;
  struct Case {
    std::string text;
    int status;
    // Lines are counted without the header, and a last line without a line end is included. No
    // data line gives status 1: "Location x" is a header with 0 lines, yet a lone blank line
    // counts as 1.
    int32_t lines;
    bool header;
  } cases[] = {{"snp_id chr pos\nS1 1 100\nS2 1 200\n", 0, 2, true},
               {"SNP1 1 12345\nSNP2 1 200\n", 0, 2, false},
               {"a b c d CHR\nx\n", 0, 2, false},
               {"LOCATION_BP x\n", 0, 1, false},
               {"Location x\n", 1, 0, true},
               {"", 1, 0, false},
               {"\n", 0, 1, false},
               {"CHR x\r\nS1 1\r\nS2 2", 0, 2, true},
               {"S1 1\r\n\r\n", 0, 2, false}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string f = dir.file("m" + std::to_string(k++));
    write_file(f, c.text);
    int32_t lines = -1;
    bool header = !c.header;
    EXPECT_EQ(og::detect_map_header(f, lines, header), c.status) << k;
    EXPECT_EQ(lines, c.lines) << k;
    EXPECT_EQ(header, c.header) << k;
  }
  int32_t lines;
  bool header;
  EXPECT_EQ(og::detect_map_header(dir.file("none"), lines, header), -1);
  // A folder exists but holds no lines to count.
  EXPECT_EQ(og::detect_map_header(dir.path(), lines, header), -2);
  std::vector<std::string> words(3, "old");
  int32_t count = 0;
  og::split_words("  A   BC  ", count, words, 4);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(words[0], "A   ");
  EXPECT_EQ(words[1], "BC  ");
  EXPECT_EQ(words[2], "old");
  // The doubled comma yields no empty word, hence 3 and not 4.
  og::split_words("A,B,,C", count, words, 1, ',');
  EXPECT_EQ(count, 3);
  std::vector<std::string> two(2);
  og::split_words("x y z", count, two, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(og::upper_case("abc_1x  "), "ABC_1X  ");
}

}  // namespace
