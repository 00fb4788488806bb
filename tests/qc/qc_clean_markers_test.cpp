// The clean marker writers on small records: the re-read path with integer
// and real genotypes, header lines, every animal removed, every marker
// removed, a marker file that no longer matches, and the removed-animal line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qc/qc_clean_markers.h"
#include "qc_test_support.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

// Builds the record for the tests that read the marker file again. The leading argument is the
// number of characters before the first genotype on a line, so "A 0134" needs 2. All animal flags
// start at 0; a test that expects a removal reason has to set them afterwards.
QC_PARAMETERS reread_record(const TempDir& dir, int32_t nmarker, int32_t nanimal, int32_t leading) {
  QC_PARAMETERS p;
  p.snpfile = dir.file("g.txt");
  p.clean_snpfile = dir.file("g.txt_clean");
  p.animals_removed_file = dir.file("g.txt_Animals_removed");
  p.nmarker = nmarker;
  p.nanimal = nanimal;
  p.leading_columns = leading;
  p.id_table.keylen = 2;  // identifiers of up to 8 characters
  p.animal_flag.assign(static_cast<size_t>(nanimal), 0);
  return p;
}

// With 8 leading characters the genotypes start at character 9 even though the identifiers are
// indented differently. The blanks around an identifier are not part of it: "   A1   " is written
// as "A1" padded to 8.
TEST(CleanMarkers, RereadIntegerGenotypesSkipsHeaderAndKeepsColumns) {
  TempDir dir;
  write_file(dir.file("g.txt"), "header line\n   A1   01250\n  BB2   22220\nCCC3    10101\n");
  QC_PARAMETERS p = reread_record(dir, 5, 3, 8);
  p.snpfile_header = 1;
  p.animal_flag = {0, 1, 0};
  int64_t written = 0;
  std::string detail;
  // In both lists -1 removes the entry and 0 keeps it, so markers 2 and 5 and animal 2 leave.
  ASSERT_EQ(qc_write_clean_markers_text(p, {0, -1, 0, 0, -1}, {0, -1, 0}, 0, -1, written, detail), 0) << detail;
  EXPECT_EQ(written, 2);
  // A1 has 01250; without positions 2 and 5 this leaves 025. CCC3 has 10101 and keeps 110. One
  // blank follows the 8-character identifier.
  EXPECT_EQ(read_file(p.clean_snpfile), "A1       025\nCCC3     110\n");
  // The reason comes from animal_flag, where 1 is Call_Rate, and not from the removal list. No
  // cross-reference codes are set here, so that column shows 0.
  EXPECT_EQ(read_file(p.animals_removed_file),
            "Animal removed         2         0 BB2      Call_Rate           \n");
}

TEST(CleanMarkers, RereadCodesMatchTheStore) {
  // Codes 3 and 4 are missing (5) in the packed store, kept in the one-byte store.
  for (const char* storage : {"pack32", "int8"}) {
    TempDir dir;
    write_file(dir.file("g.txt"), "A 0134\n");
    QC_PARAMETERS p = reread_record(dir, 4, 1, 2);
    p.marker_storage = storage;
    int64_t written = 0;
    std::string detail;
    ASSERT_EQ(qc_write_clean_markers_text(p, {0, 0, 0, 0}, {0}, 0, -1, written, detail), 0) << detail;
    EXPECT_EQ(read_file(p.clean_snpfile), std::string(storage) == "int8" ? "A        0134\n" : "A        0155\n");
  }
}

TEST(CleanMarkers, RereadRealGenotypes) {
  TempDir dir;
  write_file(dir.file("g.txt"), "X1  1.500 0.000 2.000\nX2  0.250 1.000 5.000\n");
  // Three leading characters cover "X1 ", and each value then takes 6 characters including its own
  // blank, as in " 1.500".
  QC_PARAMETERS p = reread_record(dir, 3, 2, 3);
  p.real_genotypes = true;
  p.genotype_width = 6;
  p.genotype_precision = 3;
  write_file(dir.file("g.txt"), "X1  1.500 0.000 2.000\nX2  0.250 1.000 5.000\n");
  p.leading_columns = 3;
  int64_t written = 0;
  std::string detail;
  ASSERT_EQ(qc_write_clean_markers_text(p, {0, -1, 0}, {0, 0}, 0, -1, written, detail), 0) << detail;
  // The middle value of each line goes, and the rest keep width 6 with 3 decimals.
  EXPECT_EQ(read_file(p.clean_snpfile), "X1        1.500 2.000\nX2        0.250 5.000\n");
}

TEST(CleanMarkers, EdgeCases) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<int32_t> markers, animals;
    int32_t status;
    std::string clean;
  };
  // Removing everything is no error: without animals the clean file is empty, and without markers
  // each line still has its identifier and the blank. A line that is short, unreadable or absent
  // gives kCleanMarkerReread.
  const std::vector<Case> cases = {
      {"every animal removed", "A 012\nB 210\n", {0, 0, 0}, {-1, -1}, 0, ""},
      {"every marker removed", "A 012\nB 210\n", {-1, -1, -1}, {0, 0}, 0, "A        \nB        \n"},
      {"short line", "A 012\nB 21\n", {0, 0, 0}, {0, 0}, kCleanMarkerReread, ""},
      {"letter genotype", "A 012\nB 2x0\n", {0, 0, 0}, {0, 0}, kCleanMarkerReread, ""},
      {"missing line", "A 012\n", {0, 0, 0}, {0, 0}, kCleanMarkerReread, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("g.txt"), c.file);
    QC_PARAMETERS p = reread_record(dir, 3, 2, 2);
    int64_t written = -1;
    std::string detail;
    EXPECT_EQ(qc_write_clean_markers_text(p, c.markers, c.animals, 0, -1, written, detail), c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(read_file(p.clean_snpfile), c.clean) << c.name;
    } else {
      // A failed write leaves neither file under its final name.
      EXPECT_FALSE(std::filesystem::exists(p.clean_snpfile)) << c.name;
      EXPECT_FALSE(std::filesystem::exists(p.animals_removed_file)) << c.name;
      EXPECT_FALSE(detail.empty()) << c.name;
    }
  }
}

TEST(CleanMarkers, RemovedAnimalLineFieldsWidenWhenNeeded) {
  QC_PARAMETERS p;
  p.lxrefid = true;
  // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit an int
  // literal.
  p.xref_code = {7, -2147483647 - 1};
  p.animal_flag = {2, 4};
  EXPECT_EQ(qc_removed_animal_line(p, 1, "ID", 4), "Animal removed         1         7 ID   Parent-progeny_confl");
  // The code takes 11 characters in a field of 10, so the field grows and touches the animal
  // number. The identifier is cut to its 4 characters instead.
  EXPECT_EQ(qc_removed_animal_line(p, 2, "LONGID", 4),
            "Animal removed         2-2147483648 LONG Excluded_by_user    ");
  EXPECT_EQ(qc_leading_field_id("   AN01  ", 8), "AN01    ");
}

}  // namespace
}  // namespace orvex::qc::testing
