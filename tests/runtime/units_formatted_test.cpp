// Tests of formatted and list-directed transfers on units: records go to and
// come from the file one line each, and format faults are statuses.
#include <gtest/gtest.h>

#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class UnitFormatted : public ::testing::Test {
 protected:
  void SetUp() override { reset_units_state(); }
  void TearDown() override { reset_units_state(); }
  int open_text(int unit, const std::string& f, OpenStatus status) {
    OpenOptions o;
    o.file = f;
    o.status = status;
    return open_unit(unit, o);
  }
  TempDir dir;
};

TEST_F(UnitFormatted, WriteThroughFormatGivesOneLinePerRecord) {
  const std::string f = dir.file("out.txt");
  ASSERT_EQ(open_text(70, f, OpenStatus::replace), 0);
  ASSERT_EQ(write_fmt(70, "(A,I5)", "n=", 42), 0);
  ASSERT_EQ(write_fmt(70, "(I3/I3)", 1, 2), 0);
  ASSERT_EQ(write_fmt(70, "(2I2)", std::vector<int>{1, 2, 3}), 0);  // reversion: a second record
  EXPECT_EQ(write_fmt(70, "(I5", 1), kIostatFormat);                // malformed format text
  EXPECT_EQ(write_fmt(70, "(I5)", "text"), kIostatFormat);          // item that does not suit
  ASSERT_EQ(close_unit(70), 0);
  EXPECT_EQ(read_file(f), "n=   42\n  1\n  2\n 1 2\n 3\n");
}

TEST_F(UnitFormatted, NonAdvancingWriteLeavesTheLineOpen) {
  const std::string f = dir.file("open.txt");
  ASSERT_EQ(open_text(72, f, OpenStatus::replace), 0);
  ASSERT_EQ(write_nonadvancing(72, "1,"), 0);
  ASSERT_EQ(write_nonadvancing(72, "2,"), 0);
  ASSERT_EQ(write_line(72, "3"), 0);
  ASSERT_EQ(write_nonadvancing(72, "x"), 0);
  ASSERT_EQ(write_line(72, ""), 0);
  ASSERT_EQ(close_unit(72), 0);
  EXPECT_EQ(read_file(f), "1,2,3\nx\n");
}

// A reader that scans records in place sees the read-ahead bytes and hands
// back what it took; line reads go on from there. Nothing is read ahead
// before the first read, and a unit that cannot be read gives its status.
TEST_F(UnitFormatted, ReadAheadBytesAndConsumption) {
  const std::string f = dir.file("ahead.txt");
  write_file(f, "first\nsecond line\nthird\n");
  ASSERT_EQ(open_text(73, f, OpenStatus::old), 0);
  std::string line;
  ReadAhead ahead;
  ASSERT_EQ(read_ahead(73, ahead), kIostatOk);
  EXPECT_TRUE(ahead.bytes.empty());
  ahead.consume(3);  // a view of nothing takes nothing
  ASSERT_EQ(read_line(73, line), kIostatOk);
  EXPECT_EQ(line, "first");
  ASSERT_EQ(read_ahead(73, ahead), kIostatOk);
  EXPECT_EQ(std::string(ahead.bytes.data(), ahead.bytes.size()), "second line\nthird\n");
  ahead.consume(7);
  ahead.consume(5);
  EXPECT_EQ(std::string(ahead.bytes.data(), ahead.bytes.size()), "third\n");
  ahead.consume(100);  // no further than the view
  EXPECT_TRUE(ahead.bytes.empty());
  EXPECT_EQ(read_line(73, line), kIostatEnd);
  ASSERT_EQ(close_unit(73), 0);
  // Line reads go on after what was taken.
  ASSERT_EQ(open_text(73, f, OpenStatus::old), 0);
  ASSERT_EQ(read_line(73, line), kIostatOk);
  ASSERT_EQ(read_ahead(73, ahead), kIostatOk);
  ahead.consume(12);
  ASSERT_EQ(read_line(73, line), kIostatOk);
  EXPECT_EQ(line, "third");
  ASSERT_EQ(read_ahead(73, ahead), kIostatOk);
  EXPECT_TRUE(ahead.bytes.empty());
  EXPECT_EQ(read_line(73, line), kIostatEnd);
  ASSERT_EQ(close_unit(73), 0);
  // A unit on no file that exists, and an unformatted one.
  EXPECT_NE(read_ahead(74, ahead), kIostatOk);
  OpenOptions o;
  o.file = f;
  o.status = OpenStatus::old;
  o.form = OpenForm::unformatted;
  ASSERT_EQ(open_unit(75, o), 0);
  EXPECT_EQ(read_ahead(75, ahead), kIostatOptionConflict);
}

TEST_F(UnitFormatted, ReadsTakeWholeRecords) {
  const std::string f = dir.file("in.txt");
  write_file(f, "  12  3.5 rest ignored\n7\n8 9\n10 11 12\n");
  ASSERT_EQ(open_text(71, f, OpenStatus::old), 0);
  int32_t i = 0, j = 0, k = 0;
  double x = 0;
  ASSERT_EQ(read_fmt_unit(71, "(I4,F5.1)", i, x), 0);
  EXPECT_EQ(i, 12);
  EXPECT_DOUBLE_EQ(x, 3.5);
  ASSERT_EQ(read_fmt_unit(71, "(I1/I1)", i, j), 0);  // two records
  EXPECT_EQ(i, 7);
  EXPECT_EQ(j, 8);
  ASSERT_EQ(read_list(71, i, j, k), 0);  // list-directed input continues over records
  EXPECT_EQ(i, 10);
  EXPECT_EQ(j, 11);
  EXPECT_EQ(k, 12);
  EXPECT_EQ(read_list(71, i), kIostatEnd);
  EXPECT_EQ(read_fmt_unit(71, "(I4)", i), kIostatEnd);
  EXPECT_EQ(read_fmt_unit(71, "(I4", i), kIostatFormat);
}

TEST_F(UnitFormatted, ListWriteReadsBack) {
  const std::string f = dir.file("list.txt");
  ASSERT_EQ(open_text(72, f, OpenStatus::replace), 0);
  ASSERT_EQ(write_list(72, 5, 2.5, int64_t{-9}), 0);
  ASSERT_EQ(write_list(72), 0);
  ASSERT_EQ(rewind_unit(72), 0);
  int32_t a = 0;
  double b = 0;
  int64_t c = 0;
  ASSERT_EQ(read_list(72, a, b, c), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 2.5);
  EXPECT_EQ(c, -9);
  std::string line;
  ASSERT_EQ(read_line(72, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(read_line(72, line), kIostatEnd);
}

}  // namespace
}  // namespace orvex::runtime
