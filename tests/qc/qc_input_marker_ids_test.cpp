// Identifier-only marker readers, the parent-progeny stub and the
// marker-quality section writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_marker_ids.h"
#include "qc_test_support.h"

namespace orvex::qc {
namespace {

using testing::TempDir;

TEST(QcMarkerIds, IdentifierPassCountsLinesAndRepeats) {
  TempDir dir;
  testing::write_file(dir.file("g"), "A1 012\nA2 120\nA1 000\n");
  struct C {
    std::string format;
    int32_t N, status;
  } cases[] = {{"(A3)", 3, -3}, {"", 3, -3}, {"(A3)", 2, -2}};
  // Three lines hold two identifiers, A1 twice. With N = 3 the lines run out with one entry too
  // few, which gives -3; with N = 2 the third line is one too many, which gives -2.
  for (const auto& c : cases) {
    // A new table and reader per case keep the identifiers and read position of one case out of
    // the next.
    orvex::hashing::hash_table t;
    orvex::hashing::hash_table_init(t, 1, 16, 4, "mem", false);
    orvex::runtime::LineReader r;
    ASSERT_EQ(r.open(dir.file("g")), 0);
    int32_t s = 0;
    qc_read_marker_ids(r, t, c.format, c.N, s);
    EXPECT_EQ(s, c.status) << c.format << c.N;
  }
  testing::write_file(dir.file("u"), "A1 012\nA2 120\n");
  orvex::hashing::hash_table t;
  orvex::hashing::hash_table_init(t, 1, 16, 4, "mem", false);
  orvex::runtime::LineReader r;
  ASSERT_EQ(r.open(dir.file("u")), 0);
  int32_t s = 0;
  qc_read_marker_ids(r, t, "(A3)", 2, s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(t.nfilled, 2);
}

TEST(QcMarkerIds, StrictReaderRefusesTwoWordIdentifiers) {
  TempDir dir;
  testing::write_file(dir.file("g"), "A1    012\nA B   120\nA3    000\n");
  orvex::hashing::hash_table t;
  orvex::hashing::hash_table_init(t, 2, 16, 4, "mem", false);
  int32_t s = 0;
  qc_read_marker_ids_strict(dir.file("g"), t, 5, 0, s);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(t.nfilled, 3);
  qc_read_marker_ids_strict(dir.file("none"), t, 5, 0, s);
  EXPECT_EQ(s, -1);
}

TEST(QcMarkerIds, MarkerQualitySection) {
  TempDir dir;
  testing::write_file(dir.file("q"), "old content\n");
  const std::vector<int32_t> flags{0, 3};
  const std::vector<double> a{0.5, 0.25}, b{1.0, 0.125}, c{12.5, 0.0};
  int32_t s = -9;
  qc_write_marker_quality(dir.file("q"), 2, flags, a, b, c, 0, s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(
      testing::read_file(dir.file("q")),
      "\nBEGIN marker_quality\n      1  0  0.5000  1.0000     12.5000\n      2  3  0.2500  0.1250      0.0000\n"
      "END marker_quality\n\n");
  // The writer replaces the text of an existing file but does not create a missing one, so this
  // gives -1.
  qc_write_marker_quality(dir.file("none"), 2, flags, a, b, c, 0, s);
  EXPECT_EQ(s, -1);
  // s still holds -1 from the call above, so the 0 shows that the stub sets the status itself.
  qc_check_parent_progeny_stub(0, s);
  EXPECT_EQ(s, 0);
}

}  // namespace
}  // namespace orvex::qc
