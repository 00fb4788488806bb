// The byte-stream reader: chunk refills, line ends, genotype rows and statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genofiles_test_util.h"
#include "genotypes/snp_markers_common.h"
#include "runtime/units.h"

namespace og = orvex::genotypes;
using genofiles_test::TempDir;
using genofiles_test::write_file;

namespace {

TEST(StreamReader, FreeUnitAndIntegerStrings) {
  // Unit numbers are shared state, so without this reset the expected 10 would depend on which
  // units were in use before.
  orvex::runtime::reset_units_state();
  EXPECT_EQ(og::free_unit(), 10);
  EXPECT_TRUE(og::is_integer_string("0120", 4));
  // A length of 0 sets no minimum, so an empty string passes, but the trailing blank still fails.
  EXPECT_FALSE(og::is_integer_string("012 ", 0));
  EXPECT_TRUE(og::is_integer_string("", 0));
  EXPECT_FALSE(og::is_integer_string("", 1));
  EXPECT_FALSE(og::is_integer_string("0123", 5));
}

TEST(StreamReader, OpenStatusesAndCharactersAcrossRefills) {
  TempDir dir;
  og::MARKER_FILE_POINTER r;
  EXPECT_EQ(og::stream_reader_open(r, dir.file("missing"), 4), og::kStreamMissing);
  write_file(dir.file("empty"), "");
  EXPECT_EQ(og::stream_reader_open(r, dir.file("empty"), 4), og::kStreamEmpty);
  write_file(dir.file("abc"), "012");
  // With a chunk of 2, the third character of "012" can only come from a second fill.
  ASSERT_EQ(og::stream_reader_open(r, dir.file("abc"), 2), 0);
  // Starting at 9 shows that a successful read writes 0 to the status.
  int st = 9;
  EXPECT_EQ(og::stream_reader_get_char(r, st), '0');
  EXPECT_EQ(st, 0);
  EXPECT_EQ(og::stream_reader_get_char(r, st), '1');
  EXPECT_EQ(og::stream_reader_get_char(r, st), '2');
  EXPECT_EQ(st, 0);
  // At the end of data the returned character is 0, which differs from the digit '0'; the status
  // of -1 marks the end.
  EXPECT_EQ(og::stream_reader_get_char(r, st), 0);
  EXPECT_EQ(st, -1);
  // Opening a missing file leaves an open reader untouched.
  EXPECT_EQ(og::stream_reader_open(r, dir.file("missing"), 2), og::kStreamMissing);
  EXPECT_GT(r.unit, 0);
  og::stream_reader_close(r);
  EXPECT_EQ(r.unit, 0);
  EXPECT_TRUE(r.buffer.empty());
}

TEST(StreamReader, SkipsWithCrLfLineEnds) {
  TempDir dir;
  // A chunk of 3 ends just after the first CR, so the CR LF pair is split across two fills.
  write_file(dir.file("f"), "AB\r\nCD\rEF\nGH");
  og::MARKER_FILE_POINTER r;
  ASSERT_EQ(og::stream_reader_open(r, dir.file("f"), 3), 0);
  EXPECT_EQ(og::stream_reader_skip_chars(r, 5), og::kStreamLineEnd);  // A, B and the CR
  int st;
  EXPECT_EQ(og::stream_reader_get_char(r, st), '\n');
  og::stream_reader_skip_line(r);  // CR does not end a line here
  EXPECT_EQ(og::stream_reader_get_char(r, st), 'G');
  // Only "H" is left, so a field of two characters runs into the end of the data.
  EXPECT_EQ(og::stream_reader_skip_field(r, 2, true), -1);
}

TEST(StreamReader, GenotypeRowsTable) {
  TempDir dir;
  // Chunk 4 forces refills inside identifiers and rows.
  write_file(dir.file("g"),
             "ID10125\nID1012\nID101x2\nID\nID1\xC8"
             "00\nID20125  \r\nID");
  og::MARKER_FILE_POINTER r;
  ASSERT_EQ(og::stream_reader_open(r, dir.file("g"), 4), 0);
  // Status 1 means the line ended early, even inside the identifier as in "ID"; 2 means a
  // character that is no genotype, such as x or the byte C8; -1 means the data ran out. Blanks and
  // a CR after a full row are accepted.
  struct Case {
    int status;
    std::vector<int8_t> row;
  } cases[] = {{0, {0, 1, 2, 5}}, {1, {0, 1, 2, 9}}, {2, {0, 1, 9, 9}}, {1, {9, 9, 9, 9}},
               {2, {9, 9, 9, 9}}, {0, {0, 1, 2, 5}}, {-1, {9, 9, 9, 9}}};
  int line = 0;
  for (const Case& c : cases) {
    // No genotype in the data is 9, so a remaining 9 marks an entry the reader never wrote.
    std::vector<int8_t> row(4, 9);
    EXPECT_EQ(og::stream_reader_read_genotypes_int8(r, 3, 4, row), c.status) << "line " << line;
    EXPECT_EQ(row, c.row) << "line " << line;
    // After status 2 the rest of the line is still unread: for "ID101x2" this drops "2" and the
    // line feed. Skipping after status 1 would lose the next row.
    if (c.status > 0 && c.status != 1) og::stream_reader_skip_line(r);
    if (c.status == 1 && line == 1) { /* the short row consumed its line feed */
    }
    ++line;
  }
}

TEST(StreamReader, RealRowsAndZeroMarkers) {
  TempDir dir;
  write_file(dir.file("g"), "A 2105\nB xyz\n");
  og::MARKER_FILE_POINTER r;
  ASSERT_EQ(og::stream_reader_open(r, dir.file("g"), 1000), 0);
  std::vector<double> v(4, -1.0);
  EXPECT_EQ(og::stream_reader_read_genotypes_real64(r, 2, 4, v), 0);
  EXPECT_EQ(v, (std::vector<double>{2.0, 1.0, 0.0, 5.0}));
  // With no markers requested, "xyz" is not checked as genotypes.
  EXPECT_EQ(og::stream_reader_read_genotypes_real64(r, 2, 0, v), 0);  // n = 0 consumes the line
  int st;
  EXPECT_EQ(og::stream_reader_get_char(r, st), 0);
  EXPECT_EQ(st, -1);
  std::vector<double> small(2);
  // Reopening returns to the first row, whose four genotypes are complete, so the status below
  // comes from the two-element vector.
  ASSERT_EQ(og::stream_reader_open(r, dir.file("g"), 1000), 0);
  EXPECT_EQ(og::stream_reader_read_genotypes_real64(r, 2, 4, small), og::kStreamShortRow);
}

}  // namespace
