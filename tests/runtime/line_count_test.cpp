// Block line counts and the downward free-unit search.
#include "runtime/line_count.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

TEST(CountFileLines, Cases) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    int64_t lines;
  } cases[] = {{"", 0},
               {"\n", 1},
               {"a", 1},
               {"a\nb\r\nc\n", 3},
               {"a\n\nb", 3},
               {std::string(100000, 'x') + "\n" + std::string(5000, '\n'), 5001}};
  for (const Case& c : cases) {
    const std::string f = dir.file("t");
    std::ofstream(f, std::ios::binary) << c.text;
    EXPECT_EQ(count_file_lines(f), c.lines);
  }
  // Large enough to span several blocks, with line feeds at block edges.
  const std::string big = dir.file("big");
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line(4095, 'g');
    for (int k = 0; k < 3000; ++k) out << line << '\n';
  }
  EXPECT_EQ(count_file_lines(big), 3000);
  int error = 0;
  EXPECT_EQ(count_file_lines(dir.file("missing"), &error), -1);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(count_file_lines(dir.path(), &error), -1);
  EXPECT_NE(error, 0);
}

TEST(FirstFreeUnit, Downward) {
  testing::TempDir dir;
  OpenOptions o;
  o.file = dir.file("f");
  ASSERT_EQ(open_unit(1000, o), 0);
  EXPECT_EQ(first_free_unit(10, 1000, true), 999);
  EXPECT_EQ(first_free_unit(1000, 1000, true), -1);
  EXPECT_EQ(first_free_unit(20, 10, true), -1);
  reset_units();
}

}  // namespace
}  // namespace orvex::runtime

namespace orvex::runtime {
namespace {

TEST(WriteNoAdvance, LeavesTheRecordOpen) {
  testing::TempDir dir;
  OpenOptions o;
  o.file = dir.file("p");
  ASSERT_EQ(open_unit(77, o), 0);
  EXPECT_EQ(write_nonadvancing(77, " name?"), 0);
  EXPECT_EQ(write_line(77, "x"), 0);
  EXPECT_EQ(write_nonadvancing(77, "end"), 0);
  ASSERT_EQ(close_unit(77), 0);
  EXPECT_EQ(testing::read_file(dir.file("p")), " name?x\nend");
}

}  // namespace
}  // namespace orvex::runtime
